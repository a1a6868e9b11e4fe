// The board's settings from the SIMBOARD_ environment variables: one parser
// for each, found by its name in one table.
#include "host/settings.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "probes/iq.h"
#include "simboard.h"
#include "soc/pi_models.h"

namespace simboard {
namespace {

// ---- parsing: each returns nullptr, or what is wrong with the value

bool parse_unsigned(std::string_view text, unsigned limit, unsigned &out)
{
    // Decimal unless 0x or 0X is followed by a digit: "0x24" gives 36, "010" gives 10, and a bare
    // "0x" fails at its x.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Eight digits at most keep the sum within 32 bits even in hex, where ffffffff is the largest,
    // so the loop needs no overflow check.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    unsigned value = 0;
    for (const char c : text) {
        const char *digits = "0123456789abcdef";
        const char *found = strchr(digits, c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        // The position in the digit string is the digit's value, so "a" is found at 10 and refused
        // in base 10 but taken in base 16.
        if (found == nullptr || found - digits >= base) {
            return false;
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(found - digits);
    }
    // Written even when the value is above the limit, so a caller may use it only after a true
    // result.
    out = value;
    return value <= limit;
}

const char *parse_version(const char *value, Settings &s)
{
    unsigned version = 0;
    if (!parse_unsigned(value, 255, version)) {
        return "not a version 0..255 (decimal or 0x hex)";
    }
    s.report.version = static_cast<uint8_t>(version);
    return nullptr;
}

// The word sets the fault bits given to the chip when it is attached, and is kept as text for the
// report.
const char *parse_chip(const char *value, Settings &s)
{
    const std::string_view chip = value;
    if (chip == "present") {
        s.faults = 0;
    } else if (chip == "absent") {
        s.faults = SIMBOARD_RFM69_NO_CHIP_LOW;
    } else if (chip == "stuck-high") {
        s.faults = SIMBOARD_RFM69_NO_CHIP_HIGH;
    } else {
        return "not one of present, absent, stuck-high";
    }
    s.report.chip = value;
    return nullptr;
}

const char *parse_pace(const char *value, Settings &s)
{
    const std::string_view pace = value;
    if (pace != "fast" && pace != "realtime" && pace != "model") {
        return "not one of fast, realtime, model";
    }
    // Both flags are assigned for each word, so "fast" is the state with neither set.
    s.report.realtime = pace == "realtime";
    s.report.model = pace == "model";
    return nullptr;
}

const char *parse_path(const char *value, std::string &out)
{
    // An empty path stands for "not given" wherever these fields are tested, so an explicitly
    // empty value is refused rather than silently switching the output off.
    if (*value == '\0') {
        return "empty path";
    }
    out = value;
    return nullptr;
}

const char *parse_vcd(const char *value, Settings &s) { return parse_path(value, s.report.vcd_path); }
const char *parse_report(const char *value, Settings &s) { return parse_path(value, s.report_path); }
const char *parse_json(const char *value, Settings &s) { return parse_path(value, s.json_path); }

const char *parse_pins(const char *value, Settings &s)
{
    // Collected in a local list first: the settings change only once the whole value has been
    // accepted.
    std::vector<unsigned> pins;
    std::string_view rest = value;
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        unsigned pin = 0;
        // The digit test shuts out the hex form that parse_unsigned would take. An empty item
        // passes it but fails in parse_unsigned, so "4,,17" and "4," are refused.
        if (item.find_first_not_of("0123456789") != std::string_view::npos ||
            !parse_unsigned(item, SIMBOARD_PINS - 1, pin)) {
            return "not a comma-separated list of GPIO numbers 0..53";
        }
        for (const unsigned earlier : pins) {
            if (earlier == pin) {
                return "a GPIO number appears twice";
            }
        }
        pins.push_back(pin);
        // The last item has no comma after it. For "4,17" the first pass takes 4 and leaves "17",
        // and the second takes 17 and stops here.
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    s.record_pins = pins;
    s.record_pins_given = true;
    return nullptr;
}

// "not one of pi1, pi2, ..." for every model the board plays.
const char *unknown_soc()
{
    // Built at the first refusal and never freed, so the pointer returned stays valid after the
    // function ends.
    static const std::string *problem = [] {
        auto *text = new std::string("not one of ");
        for (size_t index = 0; index < simboard::pi_model_count(); ++index) {
            *text += (index == 0 ? "" : ", ") + std::string(simboard::pi_model_at(index).name);
        }
        return text;
    }();
    return problem->c_str();
}

const char *parse_soc(const char *value, Settings &s)
{
    const simboard::PiModel *known = simboard::pi_model(value);
    if (known == nullptr) {
        return unknown_soc();
    }
    s.soc = known->name;
    s.report.soc = known->name;
    return nullptr;
}

const char *device_path(std::string_view name)
{
    for (const DeviceName &device : device_names) {
        if (name == device.name) {
            return device.path;
        }
    }
    return nullptr;
}

// An empty value is accepted and still counts as given: the list is then empty and the board
// refuses all the devices it knows. A name given twice does no harm, since the list is only
// searched for a match.
const char *parse_devices(const char *value, Settings &s)
{
    std::vector<const char *> paths;
    std::string_view rest = value;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const char *path = device_path(rest.substr(0, comma));
        if (path == nullptr) {
            return "not a comma-separated list of mem, gpiomem, gpiomem0..gpiomem4, gpiochip";
        }
        paths.push_back(path);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    s.open_devices = paths;
    s.devices_given = true;
    return nullptr;
}

const char *parse_iq(const char *value, Settings &s) { return parse_path(value, s.report.iq.path); }

const char *parse_iq_rate(const char *value, Settings &s)
{
    unsigned rate = 0;
    // Plain digits only, as for the pins: a rate in hex is refused although parse_unsigned could
    // read it.
    if (std::string_view(value).find_first_not_of("0123456789") != std::string_view::npos ||
        !parse_unsigned(value, simboard::iq_max_rate, rate) || rate < simboard::iq_min_rate) {
        return "not a sample rate 10000..10000000 (samples per second)";
    }
    s.report.iq.sample_rate = rate;
    return nullptr;
}

// A signed decimal number of at most limit; false when it is not one.
bool parse_signed(std::string_view text, unsigned limit, long &out)
{
    // One sign is taken off before the digit test, so "+-5" fails there, and a lone "-" leaves an
    // empty text that parse_unsigned refuses.
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        text.remove_prefix(1);
    }
    unsigned magnitude = 0;
    if (text.find_first_not_of("0123456789") != std::string_view::npos ||
        !parse_unsigned(text, limit, magnitude)) {
        return false;
    }
    out = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    return true;
}

const char *parse_iq_offset(const char *value, Settings &s)
{
    long offset = 0;
    // The limit here is half the highest rate possible, because IQ_RATE may come later in the
    // environment. The test against the rate in force waits for check_iq_settings.
    if (!parse_signed(value, simboard::iq_max_rate / 2, offset)) {
        return "not a frequency offset in Hz (a whole number, below half the sample rate)";
    }
    s.report.iq.offset_hz = static_cast<int32_t>(offset);
    return nullptr;
}

const char *parse_iq_snr(const char *value, Settings &s)
{
    long snr = 0;
    // parse_signed limits the magnitude alone, so -20 gets through it and has to be refused here.
    if (!parse_signed(value, 60, snr) || snr < 0) {
        return "not a signal-to-noise ratio 0..60 (dB)";
    }
    s.report.iq.snr_db = static_cast<double>(snr);
    return nullptr;
}

const char *parse_air_in(const char *value, Settings &s)
{
    const std::string_view path = value;
    // The ending, in lower case, tells the two kinds of input apart. read_settings relies on it
    // again when it decides whether a sample rate makes sense.
    if (!path.ends_with(".cu8") && !path.ends_with(".ook")) {
        return "not an I/Q file (NAME.cu8) nor an rtl_433 pulse file (NAME.ook)";
    }
    return parse_path(value, s.air_in.path);
}

const char *parse_air_in_rate(const char *value, Settings &s)
{
    unsigned rate = 0;
    if (std::string_view(value).find_first_not_of("0123456789") != std::string_view::npos ||
        !parse_unsigned(value, simboard::iq_max_rate, rate) || rate < simboard::iq_min_rate) {
        return "not a sample rate 10000..10000000 (samples per second)";
    }
    s.air_in.rate = rate;
    return nullptr;
}

// A decimal number with at most one point, within [low, high].
bool parse_decimal(std::string_view text, double low, double high, double &out)
{
    // The sign is left out of the checks on length and digits, but strtod below reads the whole
    // text with it.
    const std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
    // strtod alone would also take exponents, hex, "inf" and "nan", and would ignore trailing
    // text. These tests leave digits with at most one point between them: "433.92" passes, ".5",
    // "5." and "1e3" do not.
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789.") != std::string_view::npos ||
        digits.find('.') != digits.rfind('.') || digits.front() == '.' || digits.back() == '.') {
        return false;
    }
    out = strtod(std::string(text).c_str(), nullptr);
    return out >= low && out <= high;
}

const char *parse_air_in_freq(const char *value, Settings &s)
{
    double mhz = 0;
    if (!parse_decimal(value, 1, 6000, mhz)) {
        return "not a frequency in MHz (1..6000, e.g. 433.92)";
    }
    // 433.92 MHz becomes 433920000 Hz.
    s.air_in.freq_hz = mhz * 1e6;
    return nullptr;
}

const char *parse_air_in_level(const char *value, Settings &s)
{
    // The field itself is the output, so it may hold a value out of range after a failure. That
    // has no effect, since the refusal ends the process.
    if (!parse_decimal(value, -127, 0, s.air_in.level_dbm)) {
        return "not a level in dBm, -127..0 (e.g. -70)";
    }
    return nullptr;
}

const char *parse_air_in_noise(const char *value, Settings &s)
{
    double noise = 0;
    if (!parse_decimal(value, -140, 0, noise)) {
        return "not a noise level in dBm, -140..0 (e.g. -100)";
    }
    s.air_in.noise_dbm = noise;
    return nullptr;
}

const char *parse_air_in_start(const char *value, Settings &s)
{
    double ms = 0;
    if (!parse_decimal(value, 0, 3600000, ms)) {
        return "not a board time in ms, 0..3600000";
    }
    // Adding 0.5 rounds to the nearest nanosecond where the cast alone would cut off: a product
    // just under 100 still gives 100. The lower bound of 0 keeps the conversion to an unsigned
    // type valid.
    s.air_in.start_ns = static_cast<uint64_t>(ms * 1e6 + 0.5);
    return nullptr;
}

const char *parse_dio2(const char *value, Settings &s)
{
    unsigned pin = 0;
    // "none" clears the pin, which differs from leaving the variable unset: that keeps the default
    // in Settings.
    if (std::string_view(value) == "none") {
        s.dio2.reset();
    } else if (std::string_view(value).find_first_not_of("0123456789") != std::string_view::npos ||
               !parse_unsigned(value, SIMBOARD_PINS - 1, pin)) {
        return "not a GPIO number 0..53, nor none (not wired)";
    } else {
        s.dio2 = pin;
    }
    return nullptr;
}

// One row of the table. The parser returns nullptr when it took the value, or a message that must
// outlive the call, because the caller prints it afterwards.
struct Variable {
    const char *name;  // without the prefix
    const char *(*parse)(const char *value, Settings &s);
};

// A new setting needs a parser and a row here, and the message for unknown names then lists it
// too. A name starting with IQ_ or AIR_IN_ also falls under the checks in read_settings that
// demand the matching file.
constexpr Variable variables[] = {
    {"RFM69_VERSION", parse_version}, {"CHIP", parse_chip},
    {"PACE", parse_pace},             {"VCD", parse_vcd},
    {"RECORD_PINS", parse_pins},      {"REPORT", parse_report},
    {"REPORT_JSON", parse_json},      {"SOC", parse_soc},
    {"IQ", parse_iq},                 {"IQ_RATE", parse_iq_rate},
    {"IQ_OFFSET", parse_iq_offset},   {"IQ_SNR", parse_iq_snr},
    {"DEVICES", parse_devices},       {"AIR_IN", parse_air_in},
    {"AIR_IN_RATE", parse_air_in_rate}, {"AIR_IN_FREQ", parse_air_in_freq},
    {"AIR_IN_LEVEL", parse_air_in_level}, {"AIR_IN_NOISE", parse_air_in_noise},
    {"AIR_IN_START", parse_air_in_start}, {"DIO2", parse_dio2},
};

// "unknown setting (known: RFM69_VERSION, CHIP, ...)", every name of the table.
const char *unknown_setting()
{
    // Kept for the life of the process, as in unknown_soc, because the caller holds a bare pointer
    // into it.
    static const std::string *problem = [] {
        auto *text = new std::string("unknown setting (known: ");
        for (const Variable &variable : variables) {
            *text += (&variable == variables ? "" : ", ") + std::string(variable.name);
        }
        return &(*text += ")");
    }();
    return problem->c_str();
}

// A name missing from the table is an error, so a misspelt setting stops the run instead of being
// ignored.
const char *apply_variable(std::string_view name, const char *value, Settings &s)
{
    for (const Variable &variable : variables) {
        if (name == variable.name) {
            return variable.parse(value, s);
        }
    }
    return unknown_setting();
}

// Settings that only mean something together.
void check_iq_settings(const Settings &s)
{
    // Empty when no IQ_ variable was given; there is then nothing to hold against the recording.
    if (s.iq_dependent.empty()) {
        return;
    }
    if (s.report.iq.path.empty()) {
        refuse_setting(s.iq_dependent.c_str(), "needs SIMBOARD_IQ, the recording it describes");
    }
    // Doubling the offset avoids the rounding of a halved odd rate, and 64 bits leave room for it.
    // At a rate of 250000 an offset of 124999 passes, while 125000 of either sign is refused.
    if (2 * static_cast<uint64_t>(std::labs(s.report.iq.offset_hz)) >= s.report.iq.sample_rate) {
        refuse_setting(s.iq_offset.c_str(), "the carrier offset must stay below half the sample rate");
    }
}

}  // namespace

// Does not return, so the callers go on as if the value were good. _exit skips the exit handlers
// and destructors and ends with status 2.
void refuse_setting(const char *assignment, const char *problem)
{
    fprintf(stderr, "simboard: %s: %s\n", assignment, problem);
    _exit(2);
}

// Applies the variables in the order of the environment, which is arbitrary. Checks that involve
// two settings therefore come after the loop, when all of them are known.
Settings read_settings(char **environment)
{
    Settings s;
    for (char **entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view assignment = *entry;
        const size_t equals = assignment.find('=');
        if (!assignment.starts_with(settings_prefix) || equals == std::string_view::npos) {
            continue;
        }
        // sizeof counts the terminating zero of the prefix, hence the - 1. In "SIMBOARD_VCD=x" the
        // prefix is 9 long and the equals sign is at 12, which leaves the 3 characters "VCD".
        const std::string_view name = assignment.substr(sizeof settings_prefix - 1, equals - (sizeof settings_prefix - 1));
        // The value starts after the first equals sign and runs to the end of the entry, so a path
        // may itself contain one.
        if (const char *problem = apply_variable(name, *entry + equals + 1, s)) {
            refuse_setting(*entry, problem);
        }
        // The first such assignment is kept whole, to be quoted if the recording it describes
        // turns out to be missing. The underscore keeps IQ itself from counting.
        if (name.starts_with("IQ_") && s.iq_dependent.empty()) {
            s.iq_dependent = *entry;
        }
        if (name.starts_with("AIR_IN_") && s.air_in_dependent.empty()) {
            s.air_in_dependent = *entry;
        }
        // Kept apart from iq_dependent, which may hold another IQ_ variable, so that the refusal
        // over half the rate quotes the offset.
        if (name == "IQ_OFFSET") {
            s.iq_offset = *entry;
        }
    }
    check_iq_settings(s);
    if (!s.air_in_dependent.empty() && s.air_in.path.empty()) {
        refuse_setting(s.air_in_dependent.c_str(), "needs SIMBOARD_AIR_IN, the input it describes");
    }
    if (s.air_in.rate && s.air_in.path.ends_with(".ook")) {
        // Put together again from the parsed number, because air_in_dependent may hold a different
        // AIR_IN_ variable.
        const std::string assignment = std::string(settings_prefix) + "AIR_IN_RATE=" + std::to_string(*s.air_in.rate);
        refuse_setting(assignment.c_str(), "an I/Q file's rate; a pulse file is timed in microseconds");
    }
    return s;
}

}  // namespace simboard
