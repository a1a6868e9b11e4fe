// The air recording, rendered sample by sample as the transceiver reports
// each byte it sends. Only the byte going out is held, so that a stop in
// the middle of it (the mode left, a reset) cuts its remaining bits.
#include "probes/iq.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "devices/events.h"
#include "probes/output_file.h"
#include "soc/clock.h"

namespace simboard {
namespace {

constexpr double two_pi = 6.283185307179586;
// 32e6 / 524288 is about 61.04 Hz, so carriers 16 units apart lie about 977 Hz apart.
constexpr double frf_step_hz = 32e6 / 524288.0;  // RegFrf unit
// A bitrate value of 6667 gives bits of 208343.75 ns, about 4800 bit/s.
constexpr double bit_ns_per_bitrate_unit = 31.25;  // 1e9 / 32 MHz
constexpr double zero_level = 127.5;
// Swings between 27.5 and 227.5, which leaves noise some room before quantise clamps it.
constexpr double carrier_amplitude = 100.0;
constexpr unsigned noise_seed = 15;  // the same noise on every run

// As built, start and cut are both 0, so carrier_on is false at every time until a first byte
// arrives.
struct ByteOnAir {
    double start_ns = 0;
    double bit_ns = 1;
    double cut_ns = 0;  // carrier off from here on
    uint8_t value = 0;
    double offset_hz = 0;
};

class IqRecorder final : public ChipListener {
public:
    bool start(const IqSettings &settings)
    {
        if (!file_.open(settings.path)) {
            return false;
        }
        settings_ = settings;
        ns_per_sample_ = 1e9 / settings.sample_rate;
        summary_ = {};
        next_sample_ = 0;
        byte_ = {};
        phase_ = 0;
        noise_sigma_ = 0;
        random_.seed(noise_seed);
        // The distribution may hold back a spare value from its last draw; unless it is dropped, a
        // second recording could begin with different noise despite the same seed.
        gauss_.reset();
        if (settings.snr_db) {
            // Carrier power A^2 against complex noise power 2 sigma^2.
            noise_sigma_ = carrier_amplitude / std::sqrt(2.0 * std::pow(10.0, *settings.snr_db / 10.0));
        }
        chip_listeners().add(this);
        return true;
    }

    bool running() const { return file_.is_open(); }
    OutputFile &file() { return file_; }

    IqSummary stop(uint64_t last_ns)
    {
        chip_listeners().remove(this);
        const auto last_bit_ns = static_cast<uint64_t>(std::ceil(byte_.cut_ns));
        render_until(std::max(last_ns, last_bit_ns) + iq_tail_ns);
        summary_.path = file_.path();
        summary_.error = file_.commit();
        return summary_;
    }

    // Stops listening and lets go of the file as the given ending does.
    void end_without_writing(void (OutputFile::*ending)())
    {
        chip_listeners().remove(this);
        (file_.*ending)();
    }

    void sent_on_air(const AirByte &byte) override
    {
        render_until(byte.time_ns);
        if (!summary_.centre_frf) {
            summary_.centre_frf = byte.frf;
        }
        byte_.start_ns = static_cast<double>(byte.time_ns);
        byte_.bit_ns = std::max<uint16_t>(byte.bitrate, 1) * bit_ns_per_bitrate_unit;
        byte_.cut_ns = byte_.start_ns + 8 * byte_.bit_ns;
        byte_.value = byte.value;
        byte_.offset_hz = (static_cast<double>(byte.frf) - *summary_.centre_frf) * frf_step_hz +
                          settings_.offset_hz;
    }

    void transmitter_stopped(uint64_t time_ns) override
    {
        render_until(time_ns);
        byte_.cut_ns = std::min(byte_.cut_ns, static_cast<double>(time_ns));
    }

private:
    OutputFile file_;
    IqSettings settings_;
    IqSummary summary_;
    double ns_per_sample_ = 1;
    uint64_t next_sample_ = 0;
    ByteOnAir byte_;
    double phase_ = 0;
    double noise_sigma_ = 0;
    std::mt19937 random_{noise_seed};
    std::normal_distribution<double> gauss_{0.0, 1.0};

    bool carrier_on(double time_ns) const
    {
        if (time_ns < byte_.start_ns || time_ns >= byte_.cut_ns) {
            return false;
        }
        // Most significant bit first: 0xA0 is on, off, on, then off for five bits.
        const auto bit = static_cast<unsigned>((time_ns - byte_.start_ns) / byte_.bit_ns);
        return bit < 8 && ((byte_.value >> (7 - bit)) & 1) != 0;
    }

    uint8_t quantise(double level)
    {
        if (noise_sigma_ > 0) {
            level += noise_sigma_ * gauss_(random_);
        }
        return static_cast<uint8_t>(std::clamp(std::lround(level), 0L, 255L));
    }

    // Every sample before time_ns, counted in whole numbers so that the
    // length follows iq_samples_before exactly.
    void render_until(uint64_t time_ns)
    {
        for (const uint64_t end = iq_samples_before(time_ns, settings_.sample_rate); next_sample_ < end;
             ++next_sample_) {
            const double amplitude =
                carrier_on(static_cast<double>(next_sample_) * ns_per_sample_) ? carrier_amplitude : 0.0;
            const char sample[2] = {static_cast<char>(quantise(zero_level + amplitude * std::cos(phase_))),
                                    static_cast<char>(quantise(zero_level + amplitude * std::sin(phase_)))};
            file_.write(sample, sizeof sample);
            phase_ = std::fmod(phase_ + two_pi * byte_.offset_hz / settings_.sample_rate, two_pi);
        }
    }
};

// Made on first use and never destroyed, like the rest of the board.
IqRecorder &recorder()
{
    static IqRecorder *made = new IqRecorder;
    return *made;
}

}  // namespace

uint64_t iq_samples_before(uint64_t time_ns, uint32_t rate)
{
    // Whole seconds apart, so that the product stays within 64 bits.
    constexpr uint64_t ns_per_s = 1000000000u;
    const uint64_t seconds = time_ns / ns_per_s;
    const uint64_t rest_ns = time_ns % ns_per_s;
    return seconds * rate + (rest_ns * rate + ns_per_s - 1) / ns_per_s;
}

bool iq_start(const IqSettings &settings)
{
    if (recorder().running()) {
        (void)recorder().stop(clock_now_ns());
    }
    return recorder().start(settings);
}

IqSummary iq_stop(uint64_t last_ns) { return recorder().running() ? recorder().stop(last_ns) : IqSummary{}; }

void iq_abandon() { recorder().end_without_writing(&OutputFile::abandon); }

void iq_discard() { recorder().end_without_writing(&OutputFile::discard); }

bool iq_moved_aside() { return recorder().file().moved_aside(); }

}  // namespace simboard
