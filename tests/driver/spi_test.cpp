// The bit-banged SPI master on the simulated board: the waveform it makes
// (read back from the pin recorder), what it receives from scripted
// slaves, its set-up and release of the lines, and a VCD recording of it
// decoded by sigrok's SPI decoder.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "radio_driver.h"
#include "board_log.h"
#include "simboard.h"

namespace {

// Pins 7 and 9 have their function fields in GPFSEL0, pins 10 and 11 in the word after it.
// DefaultsSetUpTheDriverLines expects the same four numbers, but as literals, from
// spi_init_defaults.
constexpr unsigned CS = 7;
constexpr unsigned SCLK = 11;
constexpr unsigned MOSI = 10;
constexpr unsigned MISO = 9;

// Builds a configuration on the four pins above. The three waits are in microseconds and default
// to zero, which leaves only the order of the edges to check; the tests that need spacing pass
// their own.
spi_config bus_config(uint8_t select_level, uint8_t cpol, uint32_t lead_us = 0,
                      uint32_t sample_us = 0, uint32_t clock_us = 0)
{
    // The initialiser is positional, so it must follow the field order of spi_config. The literal
    // 0 is the clock phase; ClockPhaseOneEndsTheProcess overwrites it to reach the refusal.
    return {CS, SCLK, MOSI, MISO, select_level, cpol, 0, lead_us, sample_us, clock_us};
}

// Puts a simulated slave on the lines of config and returns the id that the reply and log calls
// take. A function returning a value cannot use ASSERT, so a failed attach is reported here and
// the negative id still goes back to the caller.
int attach_slave(const spi_config &config)
{
    // The wiring gets plain 0 or 1 while the driver is given the raw bytes, so with 0x80 in both
    // flags the slave expects active high and clock idling high.
    const simboard_spi_wiring wiring = {config.cs, config.sclk, config.mosi, config.miso,
                                        config.select_level != 0 ? 1 : 0,
                                        config.cpol != 0 ? 1 : 0};
    const int id = simboard_spi_attach(&wiring);
    EXPECT_GE(id, 0);
    return id;
}

// What a logic analyser on the four lines makes of a recording: edges
// classified by the configuration, data sampled at each active edge while
// selected, MSB first.
struct Waveform {
    // Both arrays are indexed by pin number, not by position in the recorded list. A pin outside
    // the recording keeps its starting level in end_level.
    std::array<int, SIMBOARD_PINS> start_level{};
    std::array<int, SIMBOARD_PINS> end_level{};
    // Times in nanoseconds, appended in event order and therefore sorted, which the binary search
    // in IntervalsAreAtLeastTheConfiguredWaits relies on. Clock edges are listed even while cs is
    // inactive.
    std::vector<uint64_t> selects, deselects, active_edges, idle_edges, mosi_changes;
    // Filled in pairs, one entry in each per eight active edges, so the same index in both vectors
    // is the same byte on the wire.
    std::vector<uint8_t> mosi_bytes, miso_bytes;
    // Bits clocked since the last whole byte or the last cs change, from 0 to 7.
    unsigned leftover_bits = 0;
};

// Starts recording when constructed and decodes on stop. There is no destructor to end the
// recording, so the tests call stop themselves, once the last line change they want to see has
// been made.
class Recording {
public:
    explicit Recording(const char *vcd_path = nullptr)
    {
        static const unsigned pins[] = {CS, SCLK, MOSI, MISO};
        static const char *const names[] = {"cs", "sclk", "mosi", "miso"};
        // Levels have to be read before recording starts: an event gives only the new level, and
        // without the old one the first event on a pin could not be told apart from a repeat.
        for (unsigned pin = 0; pin < SIMBOARD_PINS; ++pin) {
            start_level_[pin] = simboard_pin_level(pin);
        }
        // The names become the signal names in the VCD file, and sigrok_bytes maps its decoder
        // channels to exactly these. A constructor cannot use ASSERT, hence EXPECT.
        EXPECT_EQ(simboard_record_start(vcd_path, pins, names, 4), 0);
    }

    // Replays the events over the starting levels. The configuration only decides how edges are
    // read, so it must be the one given to spi_init; another polarity would swap active with idle
    // edges and selects with deselects.
    Waveform stop(const spi_config &config)
    {
        simboard_record_stop();
        Waveform wave;
        wave.start_level = start_level_;
        auto level = start_level_;
        const int select_active = config.select_level != 0 ? 1 : 0;
        const int clock_idle = config.cpol != 0 ? 1 : 0;
        unsigned bits = 0;
        uint8_t mosi_in = 0, miso_in = 0;
        for (const simboard_pin_event &event : board_pin_events()) {
            // An event also carries the pin's direction and may repeat the level it already had.
            // Such an event is no edge and must not be counted as one.
            const bool changed = level[event.pin] != event.level;
            level[event.pin] = event.level;
            if (!changed) {
                continue;
            }
            // Uses the level after the event, so for an event on cs itself it tells whether this
            // edge selects or deselects.
            const bool selected = level[CS] == select_active;
            if (event.pin == CS) {
                (selected ? wave.selects : wave.deselects).push_back(event.time_ns);
                // Every transaction starts on a byte boundary. The shift registers need no
                // clearing, since eight new bits push the old ones out.
                bits = 0;
            } else if (event.pin == MOSI) {
                wave.mosi_changes.push_back(event.time_ns);
            } else if (event.pin == SCLK && event.level == clock_idle) {
                wave.idle_edges.push_back(event.time_ns);
            } else if (event.pin == SCLK) {
                wave.active_edges.push_back(event.time_ns);
                if (selected) {
                    // Shifting left puts the first bit sampled at the top: 1, 1, 0, 0, 0, 1, 0, 1
                    // gives 0xC5. The cast drops what moves past bit 7.
                    mosi_in = static_cast<uint8_t>((mosi_in << 1) | level[MOSI]);
                    miso_in = static_cast<uint8_t>((miso_in << 1) | level[MISO]);
                    if (++bits == 8) {
                        wave.mosi_bytes.push_back(mosi_in);
                        wave.miso_bytes.push_back(miso_in);
                        bits = 0;
                    }
                }
            }
            wave.leftover_bits = bits;
        }
        wave.end_level = level;
        return wave;
    }

private:
    std::array<int, SIMBOARD_PINS> start_level_{};
};

// The simulated board is state shared by the whole process, so it is reset on both sides of each
// test. Tests that loop over cases and need fresh lines call simboard_reset again themselves.
class SpiBus : public ::testing::Test {
protected:
    void SetUp() override { simboard_reset(); }
    void TearDown() override { simboard_reset(); }
};

// ---------------------------------------------------------------- waveform

struct ModeCase {
    // Serves as the test name suffix and as part of the VCD file name, so it may hold only
    // letters, digits and underscores and must be unique in the list.
    const char *what;
    uint8_t select_level;
    uint8_t cpol;
};

// GoogleTest finds this by argument lookup and prints the mode by name in failure messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const ModeCase &mode, std::ostream *out) { *out << mode.what; }

class SpiMode : public SpiBus, public ::testing::WithParamInterface<ModeCase> {};

// 0xC5 and 0x1E read differently LSB first, so a reversed bit order shows.
TEST_P(SpiMode, OneByteTransactionHasTheConfiguredShape)
{
    const ModeCase mode = GetParam();
    const spi_config config = bus_config(mode.select_level, mode.cpol);
    // The slave is attached after the set-up because spi_init takes an active low cs low and then
    // high (see InitSetsLinesUpInOrder). That pulse must stay out of the slave's log, where
    // exactly one transaction is expected.
    spi_init(&config);
    const int slave = attach_slave(config);
    const uint8_t reply = 0x1E;
    simboard_spi_reply_bytes(slave, &reply, 1);

    // Recording starts with the lines already idle, so the set-up's own changes are not among the
    // edges counted below.
    Recording recording;
    spi_select();
    const uint8_t received = spi_byte(0xC5);
    spi_deselect();
    const Waveform wave = recording.stop(config);

    const int active_cs = mode.select_level != 0 ? 1 : 0;
    const int idle_clock = mode.cpol != 0 ? 1 : 0;
    EXPECT_EQ(received, 0x1E);
    EXPECT_EQ(wave.start_level[CS], 1 - active_cs);
    EXPECT_EQ(wave.end_level[CS], 1 - active_cs);
    EXPECT_EQ(wave.start_level[SCLK], idle_clock);
    EXPECT_EQ(wave.end_level[SCLK], idle_clock);
    // These sizes are ASSERTs because the code below indexes the vectors and calls front and back
    // on them.
    ASSERT_EQ(wave.selects.size(), 1u);
    ASSERT_EQ(wave.deselects.size(), 1u);
    ASSERT_EQ(wave.active_edges.size(), 8u);
    ASSERT_EQ(wave.idle_edges.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        // Together with the check against the previous bit this proves strict alternation: active
        // 0, idle 0, active 1, and so on to idle 7.
        EXPECT_LT(wave.active_edges[i], wave.idle_edges[i]) << "bit " << i;
        if (i > 0) {
            EXPECT_LT(wave.idle_edges[i - 1], wave.active_edges[i]) << "bit " << i;
        }
    }
    EXPECT_LT(wave.selects[0], wave.active_edges.front());
    EXPECT_LT(wave.idle_edges.back(), wave.deselects[0]);
    EXPECT_EQ(wave.mosi_bytes, std::vector<uint8_t>{0xC5});
    EXPECT_EQ(wave.miso_bytes, std::vector<uint8_t>{0x1E});
    EXPECT_EQ(wave.leftover_bits, 0u);

    // mosi keeps bit 0 after the byte: no change after the last active edge.
    EXPECT_EQ(wave.end_level[MOSI], 1);
    ASSERT_FALSE(wave.mosi_changes.empty());
    // 0xC5 ends in the bits 0 and 1, so mosi has to rise for the last bit, and that rise must come
    // before the eighth active edge.
    EXPECT_LT(wave.mosi_changes.back(), wave.active_edges.back());

    uint8_t slave_in = 0, slave_out = 0;
    // The slave's log is a second witness beside the pin recorder: it shows what a device on the
    // bus shifted in and out.
    ASSERT_EQ(simboard_spi_transaction_count(slave), 1u);
    EXPECT_EQ(simboard_spi_transaction_at(slave, 0, &slave_in, &slave_out, 1), 1);
    EXPECT_EQ(slave_in, 0xC5);
    EXPECT_EQ(slave_out, 0x1E);
}

// The last entry repeats active high with the clock idling high, using 0x80 for both flags. A
// driver that looked at bit 0 alone, or wrote the byte on as a level, would fail it.
INSTANTIATE_TEST_SUITE_P(
    Modes, SpiMode,
    ::testing::Values(ModeCase{"mode0_active_low", 0, 0}, ModeCase{"mode2_active_low", 0, 1},
                      ModeCase{"mode0_active_high", 1, 0}, ModeCase{"mode2_active_high", 1, 1},
                      ModeCase{"flags_0x80", 0x80, 0x80}),
    [](const auto &mode_info) { return std::string(mode_info.param.what); });

// A correct slave changes MISO at the idle edge, the faulty one at the
// active edge. A master sampling between the two reads the reply from the
// first and the reply shifted by a bit from the second; one sampling
// before the active edge would read the reply from both, one sampling
// after the idle edge the shifted reply from both.
TEST_F(SpiBus, MisoIsSampledBetweenActiveAndIdleEdge)
{
    struct Case {
        bool faulty;
        uint8_t expected;
    };
    // 0xC5 is 11000101. A slave that moves on at the active edge has already put out the second
    // bit when the master samples, so the master reads 1000101 and then the top bit of the next
    // reply, 1: 10001011, or 0x8B.
    for (const Case c : {Case{false, 0xC5}, Case{true, 0x8B}}) {
        SCOPED_TRACE(c.faulty ? "miso on active edge" : "miso on idle edge");
        simboard_reset();
        const spi_config config = bus_config(0, 0);
        spi_init(&config);
        const int slave = attach_slave(config);
        // The second byte is there for the faulty slave, whose eighth sample already comes from
        // it. Its top bit is 1, so the borrowed bit is visible in the result.
        const uint8_t replies[] = {0xC5, 0x80};
        simboard_spi_reply_bytes(slave, replies, sizeof replies);
        simboard_spi_miso_on_active_edge(slave, c.faulty ? 1 : 0);
        spi_select();
        EXPECT_EQ(spi_byte(0x00), c.expected);
        spi_deselect();
    }
}

// Every interval is at least what the configuration asks. delayus counts
// whole microseconds of the monotonic clock, so each wait may end up to
// 1 us short of its length measured in nanoseconds.
TEST_F(SpiBus, IntervalsAreAtLeastTheConfiguredWaits)
{
    constexpr uint64_t us = 1000;
    // Long against a trapped access (some 16 us), so a missing wait shows.
    const uint64_t lead = 300 * us, sample = 100 * us, clock = 500 * us;
    // The three waits differ and are all well above the access time, so the sums checked below
    // fall short if any one of them is left out.
    const spi_config config = bus_config(0, 1, 300, 100, 500);
    spi_init(&config);
    attach_slave(config);

    Recording recording;
    spi_select();
    const uint8_t sent[] = {0x5A, 0xC3};
    spi_frame(sent, nullptr, sizeof sent);
    spi_deselect();
    const Waveform wave = recording.stop(config);

    ASSERT_EQ(wave.active_edges.size(), 16u);
    ASSERT_EQ(wave.idle_edges.size(), 16u);
    ASSERT_EQ(wave.selects.size(), 1u);
    ASSERT_EQ(wave.deselects.size(), 1u);
    EXPECT_EQ(wave.mosi_bytes, std::vector<uint8_t>(sent, sent + 2));
    // Two lead waits lie between select and the first active edge. Each may lose up to 1 us, so
    // the limit is 600 - 2 = 598 us.
    EXPECT_GE(wave.active_edges[0] - wave.selects[0], 2 * lead - 2 * us);
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE("bit " + std::to_string(i));
        // The sample wait and a clock wait: 100 + 500 - 2 = 598 us. Without the sample wait only
        // some 500 us would remain.
        EXPECT_GE(wave.idle_edges[i] - wave.active_edges[i], sample + clock - 2 * us);
        if (i > 0) {
            // A clock wait and the lead for the next bit: 500 + 300 - 2 = 798 us. At i = 8 this
            // spans the two bytes, so the frame may not shorten the gap between them.
            EXPECT_GE(wave.active_edges[i] - wave.idle_edges[i - 1], clock + lead - 2 * us);
        }
    }
    for (uint64_t change : wave.mosi_changes) {
        // Finds the first active edge strictly after the change, the one that samples the new bit.
        // A change after the last active edge has none and fails the ASSERT before the iterator is
        // dereferenced.
        const auto next_edge =
            std::upper_bound(wave.active_edges.begin(), wave.active_edges.end(), change);
        ASSERT_NE(next_edge, wave.active_edges.end());
        EXPECT_GE(*next_edge - change, lead - us);
    }
    EXPECT_GE(wave.deselects[0] - wave.idle_edges.back(), clock - us);
}

// --------------------------------------------------------------- frames

// Null buffers, a zero count and one buffer for both directions, against
// a slave that answers a known sequence, so that what is stored shows.
TEST_F(SpiBus, FrameBuffersAndCounts)
{
    struct Case {
        const char *what;
        // With same_buffer set the receive flag is not consulted: the send buffer is passed for
        // both directions.
        bool send, receive, same_buffer;
        uint8_t count;
        std::vector<uint8_t> wire_in;   // what the slave shifted in
        std::vector<uint8_t> stored;    // the receive (or shared) buffer afterwards
    };
    const uint8_t replies[] = {0x5A, 0xC3, 0x81};
    // 0xEE occurs in neither the sent bytes nor the replies, so any store into the buffer shows.
    const std::vector<uint8_t> untouched = {0xEE, 0xEE, 0xEE};
    const Case cases[] = {
        {"count 0", true, true, false, 0, {}, untouched},
        {"null send", false, true, false, 3, {0, 0, 0}, {0x5A, 0xC3, 0x81}},
        {"null receive", true, false, false, 3, {1, 2, 3}, untouched},
        {"both null", false, false, false, 2, {0, 0}, untouched},
        {"same buffer", true, true, true, 3, {1, 2, 3}, {0x5A, 0xC3, 0x81}},
    };
    const spi_config config = bus_config(0, 0);
    spi_init(&config);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh slave per case starts again at the first reply and with an empty log, which is
        // why index 0 is read below and the slave is detached at the end of the pass.
        const int slave = attach_slave(config);
        simboard_spi_reply_bytes(slave, replies, sizeof replies);
        std::vector<uint8_t> send = {1, 2, 3};
        std::vector<uint8_t> receive = untouched;
        uint8_t *into = c.same_buffer ? send.data() : (c.receive ? receive.data() : nullptr);
        spi_select();
        // Cleared after spi_select so that the count covers spi_frame alone; selecting drives cs
        // and would be counted too.
        simboard_clear_accesses();
        spi_frame(c.send ? send.data() : nullptr, into, c.count);
        if (c.count == 0) {
            EXPECT_EQ(simboard_access_count(), 0u) << "no line changes, no read";
        }
        spi_deselect();
        std::vector<uint8_t> wire_in(c.count);
        // With a count of 0 the select and deselect still form a transaction, of length 0. A
        // result of -1 would mean that no such transaction exists.
        EXPECT_EQ(simboard_spi_transaction_at(slave, 0, wire_in.data(), nullptr, wire_in.size()),
                  static_cast<long>(c.count));
        EXPECT_EQ(wire_in, c.wire_in);
        EXPECT_EQ(c.same_buffer ? send : receive, c.stored);
        if (!c.same_buffer) {
            EXPECT_EQ(send, (std::vector<uint8_t>{1, 2, 3})) << "the send buffer is only read";
        }
        simboard_spi_detach(slave);
    }
}

// Random frames through a loopback slave come back unchanged, into a
// separate buffer (nothing written past the count) or in place.
TEST_F(SpiBus, RandomFramesComeBackThroughLoopback)
{
    const spi_config config = bus_config(0, 0);
    spi_init(&config);
    const int slave = attach_slave(config);
    simboard_spi_reply_loopback(slave);

    // A fixed seed repeats the same frames on each run, and the trace prints it. The distributions
    // are not specified exactly by the standard, so another library may draw other lengths and
    // bytes.
    const unsigned seed = 20240517;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length_of(1, 255), byte_of(0, 255);
    // The two ends of the range are always tried: 255 is the largest count that fits the uint8_t
    // parameter.
    std::vector<size_t> lengths = {1, 255};
    for (int i = 0; i < 8; ++i) {
        lengths.push_back(static_cast<size_t>(length_of(random)));
    }
    // Runs on over all lengths, two transactions for each, because the one slave keeps its log for
    // the whole test.
    size_t transaction = 0;
    for (const size_t length : lengths) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", length " + std::to_string(length));
        std::vector<uint8_t> sent(length);
        std::generate(sent.begin(), sent.end(), [&] { return static_cast<uint8_t>(byte_of(random)); });

        // One byte longer than the frame; the extra 0xEE at the end reveals a write past the
        // count.
        std::vector<uint8_t> received(length + 1, 0xEE);
        spi_select();
        spi_frame(sent.data(), received.data(), static_cast<uint8_t>(length));
        spi_deselect();
        EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.end() - 1), sent);
        EXPECT_EQ(received.back(), 0xEE);

        std::vector<uint8_t> in_place = sent;
        spi_select();
        spi_frame(in_place.data(), in_place.data(), static_cast<uint8_t>(length));
        spi_deselect();
        EXPECT_EQ(in_place, sent);

        std::vector<uint8_t> logged(length);
        // The separate and the in-place frame must look the same on the wire. In place, storing a
        // received byte before the sent one was used would show here.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(simboard_spi_transaction_at(slave, transaction++, logged.data(), nullptr, length),
                      static_cast<long>(length));
            EXPECT_EQ(logged, sent);
        }
    }
}

// -------------------------------------------------------- set-up, release

TEST_F(SpiBus, InitSetsLinesUpInOrder)
{
    struct Case {
        const char *what;
        spi_config config;
        std::vector<simboard_pin_event> expected;  // time ignored
    };
    // A line becomes an output at low first and is then raised if it idles high, so such a line
    // gives two events and one idling low gives one. That is why cs appears twice when active low
    // and sclk twice in mode 2.
    const Case cases[] = {
        {"mode 0, active low", bus_config(0, 0),
         {{0, SCLK, 0, 1}, {0, MOSI, 0, 1}, {0, CS, 0, 1}, {0, CS, 1, 1}}},
        {"mode 2, active high", bus_config(1, 1),
         {{0, SCLK, 0, 1}, {0, SCLK, 1, 1}, {0, MOSI, 0, 1}, {0, CS, 0, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves cs high, while the second expects it to come up low.
        simboard_reset();
        const unsigned pins[] = {CS, SCLK, MOSI, MISO};
        ASSERT_EQ(simboard_record_start(nullptr, pins, nullptr, 4), 0);
        spi_init(&c.config);
        simboard_record_stop();
        const auto events = board_pin_events();
        ASSERT_EQ(events.size(), c.expected.size());
        for (size_t i = 0; i < events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            EXPECT_EQ(events[i].pin, c.expected[i].pin);
            EXPECT_EQ(events[i].level, c.expected[i].level);
            EXPECT_EQ(events[i].output, c.expected[i].output);
            // Expected times are placeholders; the recorded ones are only required not to run
            // backwards.
            if (i > 0) {
                EXPECT_GE(events[i].time_ns, events[i - 1].time_ns);
            }
        }
    }
}

// Two fields naming one pin: the later set-up step decides.
TEST_F(SpiBus, SharedPinTakesTheLaterStep)
{
    struct Case {
        const char *what;
        spi_config config;
        unsigned pin;
        unsigned function;
        int latch;  // checked for outputs only
    };
    // Function 0 is input, 1 is output. The results follow from the order sclk, mosi, miso, cs:
    // miso turns a shared mosi or sclk into an input, mosi pulls down a clock that idled high, and
    // cs, coming last, makes a shared miso an output again.
    const Case cases[] = {
        {"miso on mosi", {7, 11, 10, 10, 0, 0, 0, 0, 0, 0}, 10, 0, 0},
        {"miso on sclk", {7, 11, 10, 11, 0, 0, 0, 0, 0, 0}, 11, 0, 0},
        {"mosi on sclk idling high", {7, 11, 11, 9, 0, 1, 0, 0, 0, 0}, 11, 1, 0},
        {"cs on sclk, active low", {11, 11, 10, 9, 0, 0, 0, 0, 0, 0}, 11, 1, 1},
        {"cs on miso, active high", {9, 11, 10, 9, 1, 0, 0, 0, 0, 0}, 9, 1, 0},
        {"cs on mosi, active low", {10, 11, 10, 9, 0, 0, 0, 0, 0, 0}, 10, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        simboard_reset();
        spi_init(&c.config);
        EXPECT_EQ(simboard_pin_function(c.pin), c.function);
        if (c.function == 1) {
            EXPECT_EQ(simboard_pin_latch(c.pin), c.latch);
        }
    }
}

TEST_F(SpiBus, DefaultsSetUpTheDriverLines)
{
    // The defaults must come out as an active low select with the clock idling low: cs is high
    // until spi_select and high again after spi_deselect.
    spi_init_defaults();
    EXPECT_EQ(simboard_pin_function(11), 1u);
    EXPECT_EQ(simboard_pin_level(11), 0);
    EXPECT_EQ(simboard_pin_function(10), 1u);
    EXPECT_EQ(simboard_pin_level(10), 0);
    EXPECT_EQ(simboard_pin_function(9), 0u);
    EXPECT_EQ(simboard_pin_function(7), 1u);
    EXPECT_EQ(simboard_pin_level(7), 1);
    spi_select();
    EXPECT_EQ(simboard_pin_level(7), 0);
    spi_deselect();
    EXPECT_EQ(simboard_pin_level(7), 1);
}

// spi_finished makes mosi, sclk and cs inputs, in that order, with one
// load and one store each that clear only that field; miso, here made an
// output by hand and sharing GPFSEL0 with cs, stays as it is, and the
// configuration still holds (select drives cs 5 high).
TEST_F(SpiBus, FinishedReleasesOutputsOnlyAndKeepsConfig)
{
    const spi_config config = {5, 11, 10, 9, 1, 0, 0, 0, 0, 0};
    spi_init(&config);
    gpio_setout(9);
    simboard_clear_accesses();
    spi_finished();

    const unsigned released[] = {10, 11, 5};
    // Three pins with a load and a store each. The loads are at even indexes, the stores at the
    // odd index after them.
    ASSERT_EQ(simboard_access_count(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("pin " + std::to_string(released[i]));
        simboard_access load{}, store{};
        ASSERT_EQ(simboard_access_at(2 * i, &load), 0);
        ASSERT_EQ(simboard_access_at(2 * i + 1, &store), 0);
        // Each function word holds ten pins of three bits. Pin 11 is in the second word at bits 3
        // to 5; pin 5 is in the first at bits 15 to 17, mask 0x38000, while miso's field there is
        // bits 27 to 29.
        const uint32_t word = SIMBOARD_GPFSEL0 + 4 * (released[i] / 10);
        const uint32_t field = 7u << (3 * (released[i] % 10));
        EXPECT_EQ(load.write, 0);
        EXPECT_EQ(load.offset, word);
        EXPECT_EQ(store.write, 1);
        EXPECT_EQ(store.offset, word);
        EXPECT_EQ(store.value, load.value & ~field);
        // The field must have been set beforehand; otherwise a store that changed nothing would
        // satisfy the comparison above.
        EXPECT_NE(load.value & field, 0u);
    }
    EXPECT_EQ(simboard_pin_function(9), 1u);

    simboard_clear_accesses();
    spi_select();
    simboard_access select{};
    // Selecting is a single store to the set register, where a 1 raises its pin and zeros leave
    // the others alone, so no load is needed first.
    ASSERT_EQ(simboard_access_count(), 1u);
    ASSERT_EQ(simboard_access_at(0, &select), 0);
    EXPECT_EQ(select.offset, SIMBOARD_GPSET0);
    EXPECT_EQ(select.value, 1u << 5);
}

TEST_F(SpiBus, ClockPhaseOneEndsTheProcess)
{
    // 0x80 has bit 0 clear, so this pair shows that any nonzero phase is refused, not just the
    // value 1. The refusal ends the process, hence the child.
    for (const uint8_t cpha : {uint8_t{1}, uint8_t{0x80}}) {
        SCOPED_TRACE("cpha " + std::to_string(cpha));
        const ChildOutcome outcome = run_in_child([cpha] {
            spi_config config = bus_config(0, 0);
            config.cpha = cpha;
            spi_init(&config);
        });
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 255);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "error: CPHA 1 not yet supported");
    }
}

// ---------------------------------------------------------- scripted slave

// Reply bytes go one per whole byte clocked, across transactions; a byte
// cut short is dropped from the log and consumes nothing; then 0x00.
TEST_F(SpiBus, ReplyBytesAreConsumedPerWholeByte)
{
    const spi_config config = bus_config(0, 0);
    spi_init(&config);
    const int slave = attach_slave(config);
    const uint8_t replies[] = {0x81, 0x42};
    simboard_spi_reply_bytes(slave, replies, sizeof replies);

    spi_select();
    // Clocks the slave directly through the pins, as spi_byte can only send whole bytes. The
    // deselect that follows cuts the byte off after three bits.
    for (int edge = 0; edge < 3; ++edge) {  // three bits by hand
        gpio_write(SCLK, 1);
        gpio_write(SCLK, 0);
    }
    spi_deselect();
    spi_select();
    // The reply starts over from its top bit although three of its bits were already clocked out
    // in the transaction before.
    EXPECT_EQ(spi_byte(0x11), 0x81);
    spi_deselect();
    spi_select();
    EXPECT_EQ(spi_byte(0x22), 0x42);
    EXPECT_EQ(spi_byte(0x33), 0x00);
    spi_deselect();
    EXPECT_EQ(simboard_pin_level(MISO), 0);

    ASSERT_EQ(simboard_spi_transaction_count(slave), 3u);
    uint8_t in[2] = {}, out[2] = {};
    // The cut-off transaction is still counted, with 0 whole bytes, which differs from the -1 for
    // index 3 below.
    EXPECT_EQ(simboard_spi_transaction_at(slave, 0, in, out, 2), 0);
    EXPECT_EQ(simboard_spi_transaction_at(slave, 1, in, out, 2), 1);
    EXPECT_EQ(in[0], 0x11);
    EXPECT_EQ(out[0], 0x81);
    EXPECT_EQ(simboard_spi_transaction_at(slave, 2, in, out, 2), 2);
    EXPECT_EQ(in[0], 0x22);
    EXPECT_EQ(in[1], 0x33);
    EXPECT_EQ(out[0], 0x42);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(simboard_spi_transaction_at(slave, 3, in, out, 2), -1);
}

TEST_F(SpiBus, StuckLevelRepliesAllOnesOrZeros)
{
    const spi_config config = bus_config(0, 0);
    spi_init(&config);
    const int slave = attach_slave(config);
    // One slave is switched between transactions. The byte sent, 0xA5, mixes ones and zeros, so an
    // echo of it could not pass for a stuck line.
    for (const int level : {1, 0}) {
        simboard_spi_reply_level(slave, level);
        spi_select();
        EXPECT_EQ(spi_byte(0xA5), level != 0 ? 0xFF : 0x00);
        spi_deselect();
    }
}

// A VCD file that cannot be created refuses the recording: nothing is
// recorded afterwards.
TEST_F(SpiBus, RecordingRefusesAnUncreatableFile)
{
    const unsigned pins[] = {CS};
    EXPECT_EQ(simboard_record_start("/nonexistent-directory/x.vcd", pins, nullptr, 1), -1);
    // This drives cs, the pin that was asked for, so a recording that had started in spite of the
    // error would hold events.
    spi_init_defaults();
    EXPECT_EQ(simboard_pin_event_count(), 0u);
}

// ---------------------------------------------------------- VCD round trip

std::string run_command(const std::string &command)
{
    // Stays empty if the pipe cannot be opened; the caller then decodes no bytes and its
    // comparison fails.
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // fread adds no terminator, so the length is passed along.
        output.append(buffer, got);
    }
    pclose(pipe);
    return output;
}

// The data bytes of one annotation class, as "spi-1: C5" lines give them.
std::vector<uint8_t> sigrok_bytes(const std::string &vcd_path, const std::string &options,
                                  const char *annotation)
{
    // options is appended to the decoder's own list, so each entry must begin with a colon.
    // Standard error is merged in so that a complaint from the tool reaches the line check below.
    const std::string command = "sigrok-cli -i '" + vcd_path +
                                "' -I vcd -P spi:clk=sclk:mosi=mosi:miso=miso:cs=cs" + options +
                                " -A spi=" + annotation + " 2>&1";
    std::istringstream lines(run_command(command));
    std::vector<uint8_t> bytes;
    std::string line;
    const std::string prefix = "spi-1: ";
    while (std::getline(lines, line)) {
        // rfind from position 0 is a "starts with" test. An unexpected line is reported and
        // skipped, so the rest of the output is still read.
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << "sigrok-cli said: " << line;
        if (line.rfind(prefix, 0) == 0) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(prefix.size()), nullptr, 16)));
        }
    }
    return bytes;
}

std::vector<uint64_t> vcd_times(const std::string &vcd_path)
{
    std::ifstream file(vcd_path);
    std::vector<uint64_t> times;
    std::string line;
    while (std::getline(file, line)) {
        // In a VCD file a time stamp is a line of '#' and a number: "#1500" gives 1500. A file
        // that cannot be opened gives no times, which the caller's size check catches.
        if (!line.empty() && line[0] == '#') {
            times.push_back(std::stoull(line.substr(1)));
        }
    }
    return times;
}

TEST_P(SpiMode, VcdRecordingDecodesWithSigrok)
{
    if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sigrok-cli is not installed";
    }
    const ModeCase mode = GetParam();
    const spi_config config = bus_config(mode.select_level, mode.cpol, 2, 2, 2);
    spi_init(&config);
    const int slave = attach_slave(config);
    const uint8_t replies[] = {0x1E, 0x82};
    simboard_spi_reply_bytes(slave, replies, sizeof replies);
    // The process id and the mode name keep parallel runs from writing to the same file.
    const std::string path = ::testing::TempDir() + "spi_test_" + std::to_string(getpid()) + "_" +
                             mode.what + ".vcd";

    {
        Recording recording(path.c_str());
        spi_select();
        const uint8_t sent[] = {0xC5, 0x0F};
        spi_frame(sent, nullptr, sizeof sent);
        spi_deselect();
        recording.stop(config);
    }

    const std::vector<uint64_t> times = vcd_times(path);
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times.front(), 0u);
    // adjacent_find looks for a neighbour pair in which the first is greater or equal, so a
    // repeated stamp such as 5, 5 is caught as well as a step back.
    EXPECT_TRUE(std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()) == times.end())
        << "time stamps must increase strictly";

    // The decoder assumes an active low cs and a clock idling low, so only deviations from that
    // are passed on.
    std::string options;
    if (mode.select_level != 0) {
        options += ":cs_polarity=active-high";
    }
    if (mode.cpol != 0) {
        options += ":cpol=1";
    }
    EXPECT_EQ(sigrok_bytes(path, options, "mosi-data"), (std::vector<uint8_t>{0xC5, 0x0F}));
    EXPECT_EQ(sigrok_bytes(path, options, "miso-data"), (std::vector<uint8_t>{0x1E, 0x82}));
    std::remove(path.c_str());
}

}  // namespace
