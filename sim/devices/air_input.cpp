/*
 * Loads an I/Q recording or a pulse file into a single AirInput kept here, and gives the received
 * power at a sample number. air_input_load chooses the loader by the path's ending, settles rate,
 * carrier and noise, and replaces the kept input only when the loader returns an empty string. A
 * caller then turns board time into a sample number with first_sample_from and asks power_mw for
 * the power there. power_mw computes from the loaded data alone and keeps nothing between calls,
 * so samples can be asked for in any order, with the same result each time.
 */
#include "devices/air_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace simboard {
namespace {

// Offset binary as rtl_433 reads it: 128 is zero, so that the silence of a
// recording (128, 128) is no signal at all.
constexpr double zero_level = 128.0;
constexpr double reference_amplitude = 100.0;  // the board's own recording's carrier
constexpr double two_pi = 6.283185307179586;
constexpr size_t most_iq_bytes = size_t{1} << 30;

double mw_of(double dbm) { return std::pow(10.0, dbm / 10.0); }

// Scrambles a number into 64 well-spread bits without keeping any state, so that neighbouring
// samples get unrelated noise while a rerun gets the same noise.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// A Gaussian number of its own for each sample and part, the same on every run.
double gauss(uint64_t sample, unsigned part)
{
    const uint64_t bits = mix(sample * 2 + part);
    // The added 1 keeps u1 above zero, so that the logarithm below stays finite.
    const double u1 = (static_cast<double>(bits >> 11) + 1.0) / 9007199254740993.0;
    const double u2 = static_cast<double>(mix(bits) >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
}

bool ends_with(const std::string &text, const char *tail)
{
    const size_t length = strlen(tail);
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

// The mean phase step of the samples near the strongest: where the signal sits.
double measured_tone_hz(const std::vector<uint8_t> &iq, uint32_t rate)
{
    double strongest = 0;
    for (size_t i = 0; i + 1 < iq.size(); i += 2) {
        strongest = std::max(strongest, std::hypot(iq[i] - zero_level, iq[i + 1] - zero_level));
    }
    double re = 0;
    double im = 0;
    for (size_t i = 2; i + 1 < iq.size(); i += 2) {
        const double a_re = iq[i] - zero_level;
        const double a_im = iq[i + 1] - zero_level;
        const double b_re = iq[i - 2] - zero_level;
        const double b_im = iq[i - 1] - zero_level;
        // Both samples of a pair must exceed a third of the peak, so that gaps and background
        // noise do not pull the mean step.
        if (std::hypot(a_re, a_im) > strongest / 3 && std::hypot(b_re, b_im) > strongest / 3) {
            re += a_re * b_re + a_im * b_im;  // a times b's conjugate
            im += a_im * b_re - a_re * b_im;
        }
    }
    // The angle of the sum is the mean step, weighted by signal strength. A quarter turn per
    // sample at 250000 samples a second gives 62500 Hz; a negative result lies below the centre.
    // Without a usable pair the tone is taken to be at the centre.
    return re == 0 && im == 0 ? 0 : std::atan2(im, re) * rate / two_pi;
}

std::string load_iq(AirInput &input)
{
    std::ifstream file(input.path, std::ios::binary);
    if (!file) {
        return std::string("cannot read: ") + strerror(errno);
    }
    input.iq.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (input.iq.size() > most_iq_bytes) {
        input.iq.clear();
        return "more than 1 GiB of samples";
    }
    // An odd last byte has no partner and is not counted as a sample.
    input.samples = input.iq.size() / 2;
    input.tone_hz = measured_tone_hz(input.iq, input.rate);
    return "";
}

// Where a pulse file's first packet says its carrier is, as rtl_433 writes
// it: ";freq1" absolute beside a ";centerfreq" it knew, an offset from the
// receiver's own carrier beside ";centerfreq 0" (a file of unknown centre).
// Without ";centerfreq", a value under 1 MHz can only be an offset.
struct FileCarrier {
    std::optional<double> freq1;
    std::optional<double> centre;
    bool first_packet_done = false;

    void read(const std::string &line)
    {
        // Later packets may carry other values; only those before the first ";end" count.
        if (first_packet_done) {
            return;
        }
        if (line.rfind(";freq1", 0) == 0) {
            freq1 = std::strtod(line.c_str() + 6, nullptr);
        } else if (line.rfind(";centerfreq", 0) == 0) {
            centre = std::strtod(line.c_str() + 11, nullptr);
        } else if (line.rfind(";end", 0) == 0) {
            first_packet_done = true;
        }
    }

    // Reads freq1 without a check, so the caller must make sure that it is set. With no centre
    // given, 20000 is an offset and 433920000 is absolute.
    bool offset() const { return centre ? *centre == 0 : std::fabs(*freq1) < 1e6; }
};

// rtl_433's pulse file: ";ook N pulses" packets of "PULSE GAP" lines in us.
std::string load_pulses(AirInput &input, FileCarrier &file_carrier)
{
    std::ifstream file(input.path);
    if (!file) {
        return std::string("cannot read: ") + strerror(errno);
    }
    std::string line;
    uint64_t at_us = 0;
    bool in_packet = false;
    unsigned line_number = 0;
    while (std::getline(file, line)) {
        ++line_number;
        // Comment lines count wherever they stand, so the carrier reader sees each line before the
        // packet state is looked at.
        file_carrier.read(line);
        if (line.rfind(";ook", 0) == 0) {
            in_packet = true;
        } else if (line.rfind(";fsk", 0) == 0) {
            return "line " + std::to_string(line_number) + ": an FSK packet; only OOK is heard";
        } else if (line.rfind(";end", 0) == 0) {
            in_packet = false;
        } else if (!line.empty() && line[0] != ';' && in_packet) {
            std::istringstream fields(line);
            long long pulse = -1;
            long long gap = -1;
            if (!(fields >> pulse >> gap) || pulse < 0 || gap < 0) {
                return "line " + std::to_string(line_number) + ": not a pulse and a gap in microseconds";
            }
            // Spans are appended in time order, which the binary search in power_mw relies on.
            // Lines "500 1500" and "500 4000" give [0, 500) and [2000, 2500), and the input ends
            // at 6500 because the last gap counts too.
            input.on_spans.emplace_back(at_us, at_us + static_cast<uint64_t>(pulse));
            at_us += static_cast<uint64_t>(pulse + gap);
        }
    }
    if (input.on_spans.empty()) {
        return "no OOK pulses in it";
    }
    input.pulse_count = input.on_spans.size();
    input.samples = at_us;  // one sample a microsecond
    return "";
}

bool number_with_suffix(const std::string &token, char suffix, double &out)
{
    // Flipping bit 0x20 switches the case of an ASCII letter, so "250k" and "250K" both match. The
    // number must fill the rest of the token and be above zero.
    if (token.size() < 2 || (token.back() != suffix && token.back() != (suffix ^ 0x20))) {
        return false;
    }
    char *end = nullptr;
    const std::string digits = token.substr(0, token.size() - 1);
    out = std::strtod(digits.c_str(), &end);
    return end != digits.c_str() && *end == '\0' && out > 0;
}

AirInput *loaded = nullptr;

}  // namespace

// Leaves rate and freq_hz untouched when no token matches; when several match, the last one wins.
void air_input_from_name(const std::string &path, std::optional<uint32_t> &rate, std::optional<double> &freq_hz)
{
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    // Cuts at the last dot only, so that the one inside "433.92M" survives.
    name = name.substr(0, name.find_last_of('.'));
    std::istringstream tokens(name);
    std::string token;
    while (std::getline(tokens, token, '_')) {
        double value = 0;
        if (number_with_suffix(token, 'k', value)) {
            rate = static_cast<uint32_t>(std::lround(value * 1e3));
        } else if (number_with_suffix(token, 'M', value)) {
            freq_hz = value * 1e6;
        } else if (number_with_suffix(token, 'G', value)) {
            freq_hz = value * 1e9;
        }
    }
}

double AirInput::power_mw(uint64_t sample) const
{
    if (sample >= samples) {
        return 0;
    }
    double re = 0;
    double im = 0;
    if (kind == Kind::iq) {
        // Scales an amplitude of 100 to level_dbm: at -60 dBm (1e-6 mW) the factor is 1e-5, and
        // 100 * 1e-5 squared is 1e-6 mW again.
        const double scale = std::sqrt(mw_of(level_dbm)) / reference_amplitude;
        re = (iq[2 * sample] - zero_level) * scale;
        im = (iq[2 * sample + 1] - zero_level) * scale;
    } else {
        // The largest possible end in the search key makes this the first span that starts after
        // the sample, so the one before it is the only candidate. With [0, 500) and [2000, 2500),
        // sample 2000 is on and sample 500 is off.
        const auto after = std::upper_bound(on_spans.begin(), on_spans.end(), std::make_pair(sample, UINT64_MAX));
        const bool on = after != on_spans.begin() && sample < std::prev(after)->second;
        re = on ? std::sqrt(mw_of(level_dbm)) : 0;
    }
    if (noise_dbm) {
        // Half the noise power goes into each part, so that the two together average noise_dbm.
        const double sigma = std::sqrt(mw_of(*noise_dbm) / 2);
        re += sigma * gauss(sample, 0);
        im += sigma * gauss(sample, 1);
    }
    return re * re + im * im;
}

uint64_t AirInput::sample_ns(uint64_t sample) const { return start_ns + sample * 1000000000u / rate; }

uint64_t AirInput::first_sample_from(uint64_t ns) const
{
    if (ns <= start_ns) {
        return 0;
    }
    const uint64_t since = ns - start_ns;
    uint64_t sample = since * rate / 1000000000u;
    // Both divisions round down, so the estimate may lie before ns. At 250000 samples a second and
    // 4001 ns after the start it is sample 1, at 4000 ns; the loop moves on to sample 2, at 8000
    // ns.
    while (sample_ns(sample) < ns) {
        ++sample;
    }
    return sample;
}

std::string air_input_load(const AirInputSettings &settings)
{
    auto *input = new AirInput;
    input->path = settings.path;
    input->level_dbm = settings.level_dbm;
    input->noise_dbm = settings.noise_dbm;
    input->start_ns = settings.start_ns;
    std::string problem;
    if (ends_with(settings.path, ".cu8")) {
        std::optional<uint32_t> rate;
        std::optional<double> freq;
        air_input_from_name(settings.path, rate, freq);
        // An explicit setting wins over the file's name, and the name over the default; the centre
        // below follows the same order.
        input->rate = settings.rate.value_or(rate.value_or(air_in_default_rate));
        input->centre_hz = settings.freq_hz.value_or(freq.value_or(air_in_default_freq_hz));
        problem = load_iq(*input);
    } else if (ends_with(settings.path, ".ook")) {
        input->kind = AirInput::Kind::pulses;
        input->rate = air_in_pulse_rate;
        input->noise_dbm = settings.noise_dbm.value_or(air_in_default_noise_dbm);
        FileCarrier file_carrier;
        problem = load_pulses(*input, file_carrier);
        if (settings.freq_hz) {
            input->centre_hz = settings.freq_hz;
        } else if (file_carrier.freq1 && file_carrier.offset()) {
            // centre_hz stays empty here, which marks the input as following the receiver's
            // carrier, with only the offset kept.
            input->tone_hz = *file_carrier.freq1;  // from whatever carrier the receiver is tuned to
        } else {
            // Without a ";freq1" this copies an empty value, so the input again follows the
            // receiver's carrier.
            input->centre_hz = file_carrier.freq1;
        }
    } else {
        problem = "not an I/Q file (.cu8) nor a pulse file (.ook)";
    }
    // A failed load leaves the earlier input in place.
    if (!problem.empty()) {
        delete input;
        return problem;
    }
    delete loaded;
    loaded = input;
    return "";
}

// The pointer holds until the next successful load or reset, which deletes the object.
const AirInput *air_input() { return loaded; }

void air_input_reset()
{
    delete loaded;
    loaded = nullptr;
}

}  // namespace simboard
