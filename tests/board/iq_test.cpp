// The air recording against the chip's own logs: silence until the first
// bit, the carrier where the bits are 1 and at the bit rate, a byte cut by
// leaving transmit, the frequency offset and carrier changes as phase
// rotation, noise of the asked strength, and the length of the file.
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "default_chip.h"
#include "probes/iq.h"
#include "probes/recorder.h"
#include "radio_driver.h"
#include "simboard.h"

namespace {

using Samples = std::vector<std::complex<double>>;

constexpr double pi = 3.141592653589793;
constexpr uint32_t rate = 250000;
constexpr double zero = 127.5;

class AirRecording : public testing::Test {
protected:
    std::string path_ = "/tmp/iq_test_" + std::to_string(getpid()) + ".cu8";

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(attach_default_chip());
    }

    void TearDown() override { (void)unlink(path_.c_str()); }

    void start(int32_t offset_hz = 0, std::optional<double> snr_db = std::nullopt)
    {
        ASSERT_TRUE(simboard::iq_start({path_, rate, offset_hz, snr_db}));
    }

    // radio_init and radio_transmitter with their trace kept off the log.
    static void transmitter()
    {
        testing::internal::CaptureStdout();
        radio_init();
        radio_transmitter(MODULATION_OOK);
        (void)testing::internal::GetCapturedStdout();
    }

    static void quietly(void (*action)(const uint8_t *, uint8_t, uint8_t), const std::vector<uint8_t> &bytes,
                        uint8_t times)
    {
        testing::internal::CaptureStdout();
        action(bytes.data(), static_cast<uint8_t>(bytes.size()), times);
        (void)testing::internal::GetCapturedStdout();
    }

    static void set_bitrate(uint16_t value)
    {
        testing::internal::CaptureStdout();
        HRF_writereg(0x03, static_cast<uint8_t>(value >> 8));
        HRF_writereg(0x04, static_cast<uint8_t>(value));
        (void)testing::internal::GetCapturedStdout();
    }

    Samples stop_and_read() { return stop_and_read(simboard_now_ns()); }

    Samples stop_and_read(uint64_t last_ns)
    {
        const simboard::IqSummary summary = simboard::iq_stop(last_ns);
        EXPECT_EQ(summary.error, 0);
        EXPECT_EQ(summary.path, path_);
        Samples samples;
        FILE *file = fopen(path_.c_str(), "rb");
        EXPECT_NE(file, nullptr);
        for (int i, q; file != nullptr && (i = fgetc(file)) != EOF && (q = fgetc(file)) != EOF;) {
            samples.emplace_back(i - zero, q - zero);
        }
        if (file != nullptr) {
            fclose(file);
        }
        return samples;
    }

    // In whole numbers: a time on a sample (every 4 us) is not one sample on.
    static size_t sample_at(uint64_t time_ns)
    {
        return static_cast<size_t>((time_ns * rate + 999999999u) / 1000000000u);
    }
    static bool on(const std::complex<double> &sample) { return std::abs(sample) > 50; }
};

std::vector<simboard_rfm69_air_byte> air_log()
{
    std::vector<simboard_rfm69_air_byte> log(simboard_rfm69_air_count());
    for (size_t index = 0; index < log.size(); ++index) {
        EXPECT_EQ(simboard_rfm69_air_at(index, &log[index]), 0);
    }
    return log;
}

TEST_F(AirRecording, CarrierFollowsEveryBitFromTheMomentItIsSent)
{
    start();
    transmitter();
    const std::vector<uint8_t> payload = {0xA5, 0x0F, 0x81};
    quietly(radio_send_payload, payload, 3);
    const auto log = air_log();
    ASSERT_EQ(log.size(), 9u);
    const uint64_t bit_ns = 0x1A0B * 125 / 4;  // RegBitrate 0x1A0B: 208.3 us
    const uint64_t last_bit_end = log.back().time_ns + 8 * bit_ns;
    // The call returns with the FIFO empty, the last byte still going out.
    ASSERT_LT(simboard_now_ns(), last_bit_end);
    const Samples samples = stop_and_read();
    ASSERT_EQ(samples.size(), sample_at(last_bit_end + simboard::iq_tail_ns));
    size_t checked = 0;
    for (size_t s = 0; s < sample_at(log[0].time_ns); ++s) {
        ASSERT_EQ(samples[s], std::complex<double>(0.5, 0.5)) << "sample " << s;  // silence: 128, 128
    }
    for (const auto &byte : log) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            const bool one = ((byte.value >> (7 - bit)) & 1) != 0;
            // Every sample well inside the bit shows it.
            for (size_t s = sample_at(byte.time_ns + bit * bit_ns + 8000);
                 s < sample_at(byte.time_ns + (bit + 1) * bit_ns - 8000); ++s, ++checked) {
                ASSERT_EQ(on(samples[s]), one) << "byte at " << byte.time_ns << " bit " << bit;
            }
        }
    }
    EXPECT_GT(checked, 9u * 8 * 40);
    for (size_t s = sample_at(last_bit_end); s < samples.size(); ++s) {
        ASSERT_FALSE(on(samples[s])) << "sample " << s;
    }
}

TEST_F(AirRecording, LeavingTransmitCutsTheByteGoingOut)
{
    start();
    transmitter();
    set_bitrate(26667);  // 1.2 kbit/s: a byte lasts 6.7 ms
    // One byte straight into the FIFO: it goes out at once.
    simboard_rfm69_set_register(0x3C, 0x00);
    simboard_rfm69_set_register(0x00, 0xFF);
    const struct timespec a_while = {0, 1000000};  // board time: the byte is 1 ms out
    nanosleep(&a_while, nullptr);
    testing::internal::CaptureStdout();
    radio_standby();
    (void)testing::internal::GetCapturedStdout();
    const auto log = air_log();
    ASSERT_EQ(log.size(), 1u);
    simboard_rfm69_mode_change standby{};
    ASSERT_EQ(simboard_rfm69_mode_change_at(simboard_rfm69_mode_change_count() - 1, &standby), 0);
    const uint64_t byte_end = log[0].time_ns + 8 * 26667 * 125 / 4;
    ASSERT_LT(standby.time_ns, byte_end) << "the byte should still be going out";
    const Samples samples = stop_and_read();
    ASSERT_GT(samples.size(), sample_at(byte_end) + 10);
    EXPECT_TRUE(on(samples[sample_at(standby.time_ns) - 2]));
    for (size_t s = sample_at(standby.time_ns) + 1; s < sample_at(byte_end) + 10; ++s) {
        ASSERT_FALSE(on(samples[s])) << "sample " << s;
    }
}

TEST_F(AirRecording, EndsAtTheRunsLastMomentWhateverTheClockDidSince)
{
    start();
    transmitter();
    quietly(radio_send_payload, {0xA5}, 1);
    const struct timespec a_while = {0, 20000000};  // board time: the byte has long ended
    nanosleep(&a_while, nullptr);
    const uint64_t last_ns = simboard_now_ns();
    // Whatever reads the clock between the last moment and the writing
    // (a sanitizer's run-time, real pace) does not lengthen the recording.
    nanosleep(&a_while, nullptr);
    ASSERT_GT(simboard_now_ns(), last_ns + 19000000);
    EXPECT_EQ(stop_and_read(last_ns).size(), sample_at(last_ns + simboard::iq_tail_ns));
}

// The waveform's time stamps ("#N" lines), in ns from its start.
std::vector<uint64_t> vcd_stamps(const std::string &path)
{
    std::ifstream file(path);
    std::vector<uint64_t> stamps;
    for (std::string line; std::getline(file, line);) {
        if (line.size() > 1 && line[0] == '#' && line.find_first_not_of("0123456789", 1) == std::string::npos) {
            stamps.push_back(std::stoull(line.substr(1)));
        }
    }
    return stamps;
}

TEST_F(AirRecording, TheWaveformEndsAtTheRunsLastMomentToo)
{
    const std::string vcd = path_ + ".vcd";
    const unsigned pin = 3;
    ASSERT_EQ(simboard_record_start(vcd.c_str(), &pin, nullptr, 1), 0);
    const struct timespec a_while = {0, 1000000};
    nanosleep(&a_while, nullptr);
    const uint64_t change_ns = simboard_now_ns();
    simboard_drive_pin(pin, 1);  // takes no board time
    nanosleep(&a_while, nullptr);
    const uint64_t last_ns = simboard_now_ns();
    nanosleep(&a_while, nullptr);  // what comes after the last moment is not in it
    ASSERT_EQ(simboard::recorder_stop_at(last_ns), 0);
    const std::vector<uint64_t> stamps = vcd_stamps(vcd);
    (void)unlink(vcd.c_str());
    ASSERT_GE(stamps.size(), 2u);
    EXPECT_EQ(stamps.back() - stamps[stamps.size() - 2], last_ns - change_ns);
}

TEST(AirRecordingLength, SamplesBeforeAMomentAreCountedInWholeNumbers)
{
    struct Case {
        uint64_t time_ns;
        uint32_t rate;
        uint64_t samples;
    };
    const Case cases[] = {
        {0, 250000, 0},                          // nothing before the first sample
        {1, 250000, 1},                          // sample 0 lies at 0
        {4000, 250000, 1},                       // a moment on a sample is not before it
        {4001, 250000, 2},
        {3333, 300000, 1},                       // samples 3333.3 ns apart
        {3334, 300000, 2},
        {1000000000, 300000, 300000},            // one second
        {36000000000001, 10000000, 360000000001},  // ten hours at the highest rate
    };
    for (const Case &c : cases) {
        EXPECT_EQ(simboard::iq_samples_before(c.time_ns, c.rate), c.samples) << c.time_ns << " ns at " << c.rate;
    }
}

// The phase turns by 2 pi f / rate from one carrier sample to the next;
// taken over many samples, as each is rounded to whole steps.
double frequency_at(const Samples &samples, size_t first)
{
    std::complex<double> turn = 0;
    for (size_t s = first; s < first + 300; ++s) {
        turn += samples[s + 1] * std::conj(samples[s]);
    }
    return std::arg(turn) * rate / (2 * pi);
}

TEST_F(AirRecording, OffsetAndAnotherCarrierTurnThePhase)
{
    start(-12000);
    transmitter();
    quietly(radio_send_payload, {0xFF}, 1);
    const uint64_t first_byte = air_log()[0].time_ns;
    // RegFrf 0x6C7AE1 -> 0x6C7CE1: 512 steps of 61.035 Hz, 31.25 kHz up.
    testing::internal::CaptureStdout();
    HRF_writereg(0x08, 0x7C);
    (void)testing::internal::GetCapturedStdout();
    quietly(radio_send_payload, {0xFF}, 1);
    const uint64_t second_byte = air_log()[1].time_ns;
    const Samples samples = stop_and_read();
    ASSERT_GT(samples.size(), sample_at(second_byte) + 400);
    EXPECT_NEAR(frequency_at(samples, sample_at(first_byte) + 20), -12000.0, 10.0);
    EXPECT_NEAR(frequency_at(samples, sample_at(second_byte) + 20), 31250.0 - 12000.0, 10.0);
}

TEST_F(AirRecording, NoiseHasTheAskedStrength)
{
    start(0, 20.0);
    transmitter();
    const Samples samples = stop_and_read();  // nothing sent: noise alone
    ASSERT_GT(samples.size(), 10000u);
    double power = 0;
    for (const auto &sample : samples) {
        power += std::norm(sample);
    }
    power /= static_cast<double>(samples.size());
    // 20 dB below a carrier of amplitude 100: a power of 100 (less the
    // rounding to whole steps, 1/12 a component).
    EXPECT_NEAR(power, 100.0 + 2.0 / 12, 5.0);
}

}  // namespace
