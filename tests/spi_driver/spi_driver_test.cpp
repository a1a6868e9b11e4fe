// spi_driver as its hosts see it, on the simulated board: pins, levels and
// bytes passed as 32-bit integers, pin numbers outside the block, the
// default bus with its waits, and the clock-phase failure.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "child.h"
#include "spi_driver.h"
#include "board_log.h"
#include "simboard.h"

namespace {

constexpr unsigned CS = 7;
constexpr unsigned SCLK = 11;
constexpr unsigned MOSI = 10;
constexpr unsigned MISO = 9;

constexpr uint32_t GPSET0 = SIMBOARD_GPSET0;
constexpr uint32_t GPCLR0 = SIMBOARD_GPCLR0;

void record(std::vector<unsigned> pins)
{
    ASSERT_EQ(simboard_record_start(nullptr, pins.data(), nullptr, pins.size()), 0);
}

int attach_default_slave()
{
    const simboard_spi_wiring wiring = {CS, SCLK, MOSI, MISO, 0, 0};
    const int id = simboard_spi_attach(&wiring);
    EXPECT_GE(id, 0);
    return id;
}

// Cases print as their names when a test fails.
template <typename Case>
void print_case(const Case &c, std::ostream *out)
{
    *out << c.what;
}

class SpiDriver : public ::testing::Test {
protected:
    void SetUp() override { simboard_reset(); }
    void TearDown() override
    {
        EXPECT_EQ(simboard_stray_count(), 0u);
        simboard_reset();
    }
};

// ------------------------------------------------------------ GPIO levels

struct WriteCase {
    const char *what;
    int32_t level;
    bool high;
};
void PrintTo(const WriteCase &c, std::ostream *out) { print_case(c, out); }

class SpiDriverWrite : public SpiDriver, public ::testing::WithParamInterface<WriteCase> {};

// The line starts at the other level, so a level narrowed to its low byte
// (0x100 and 0x80000000 would read as 0) shows as a line left alone.
TEST_P(SpiDriverWrite, AnyNonzeroLevelDrivesHigh)
{
    const WriteCase &c = GetParam();
    constexpr int32_t pin = 12;
    gpio_init();
    gpio_setout(pin);
    gpio_write(pin, c.high ? 0 : 1);
    ASSERT_EQ(simboard_pin_latch(pin), c.high ? 0 : 1);
    simboard_clear_accesses();

    gpio_write(pin, c.level);
    const std::vector<simboard_access> seen = board_accesses();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].offset, c.high ? GPSET0 : GPCLR0);
    EXPECT_EQ(seen[0].write, 1);
    EXPECT_EQ(seen[0].value, 1u << pin);
    EXPECT_EQ(simboard_pin_latch(pin), c.high ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, SpiDriverWrite,
    ::testing::Values(WriteCase{"one", 1, true}, WriteCase{"bit_8", 0x100, true},
                      WriteCase{"bit_16", 0x10000, true},
                      WriteCase{"bit_31", static_cast<int32_t>(0x80000000u), true},
                      WriteCase{"minus_one", -1, true}, WriteCase{"zero", 0, false}),
    CaseName());

TEST_F(SpiDriver, ReadGivesExactlyOneOrZero)
{
    gpio_init();
    simboard_drive_pin(31, 1);
    EXPECT_EQ(gpio_read(31), 1) << "not the mask 1 << 31";
    EXPECT_EQ(gpio_read(30), 0);
}

// --------------------------------------------------- pins outside bank 0

// A pin operation and what it does to the block for a pin without a
// level bit (and, below 0 or above 255, without a function field).
struct PinOperation {
    const char *name;
    int32_t (*operate)(int32_t pin);
    const char *accesses;  // as describe_accesses writes them
};

int32_t set_input(int32_t pin)
{
    gpio_setin(pin);
    return 0;
}
int32_t set_output(int32_t pin)
{
    gpio_setout(pin);
    return 0;
}
int32_t drive_high(int32_t pin)
{
    gpio_high(pin);
    return 0;
}
int32_t drive_low(int32_t pin)
{
    gpio_low(pin);
    return 0;
}
int32_t write_one(int32_t pin)
{
    gpio_write(pin, 1);
    return 0;
}
int32_t write_zero(int32_t pin)
{
    gpio_write(pin, 0);
    return 0;
}

const PinOperation setin = {"setin", set_input, ""};
const PinOperation setout = {"setout", set_output, ""};
const PinOperation high = {"high", drive_high, "store 0x1c 0x00000000\n"};
const PinOperation low = {"low", drive_low, "store 0x28 0x00000000\n"};
const PinOperation write_high = {"write_high", write_one, "store 0x1c 0x00000000\n"};
const PinOperation write_low = {"write_low", write_zero, "store 0x28 0x00000000\n"};
const PinOperation read_level = {"read", gpio_read, "load 0x34 0xffffffff\n"};

struct PinCase {
    std::string what;
    int32_t pin;
    PinOperation operation;
};
void PrintTo(const PinCase &c, std::ostream *out) { print_case(c, out); }

// The pin rows times the operations that apply to them.
std::vector<PinCase> pin_cases()
{
    const std::vector<std::pair<const char *, int32_t>> outside = {
        {"minus_1", -1},   {"minus_10", -10}, {"int32_min", INT32_MIN},
        {"256", 256},      {"1000", 1000},    {"int32_max", INT32_MAX}};
    const std::vector<std::pair<const char *, int32_t>> without_level = {
        {"32", 32}, {"40", 40}, {"255", 255}};
    std::vector<PinCase> cases;
    for (const auto &[label, pin] : outside) {
        for (const PinOperation &op : {setin, setout, high, low, write_high, write_low, read_level}) {
            cases.push_back({std::string(op.name) + "_" + label, pin, op});
        }
    }
    for (const auto &[label, pin] : without_level) {
        for (const PinOperation &op : {high, low, write_high, write_low, read_level}) {
            cases.push_back({std::string(op.name) + "_" + label, pin, op});
        }
    }
    return cases;
}

void describe_accesses()
{
    for (const simboard_access &access : board_accesses()) {
        printf("%s 0x%02x 0x%08x%s\n", access.write != 0 ? "store" : "load",
               static_cast<unsigned>(access.offset), static_cast<unsigned>(access.value),
               access.stray != 0 ? " stray" : "");
    }
    printf("strays %zu\n", simboard_stray_count());
}

class SpiDriverPin : public ::testing::TestWithParam<PinCase> {};

// In a child, so that an access far outside the block ends only the child;
// every bank-0 pin is driven high, so a read of the wrong bit shows.
TEST_P(SpiDriverPin, TouchesNothingButTheBlocksLevelRegisters)
{
    const PinCase &c = GetParam();
    const ChildOutcome child = run_in_child([&] {
        simboard_reset();
        for (unsigned pin = 0; pin < 32; ++pin) {
            simboard_drive_pin(pin, 1);
        }
        gpio_init();
        simboard_clear_accesses();
        const int32_t result = c.operation.operate(c.pin);
        describe_accesses();
        printf("result %d\n", static_cast<int>(result));
        fflush(stdout);
    });
    EXPECT_EQ(child.out, std::string(c.operation.accesses) + "strays 0\nresult 0\n");
    EXPECT_EQ(child.err, "");
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Pins, SpiDriverPin, ::testing::ValuesIn(pin_cases()), CaseName());

// ------------------------------------------------------------ wide bytes

// What one byte in its own transaction put on MOSI and got back.
struct Wire {
    std::vector<std::pair<int, int>> mosi;  // level and direction of each change
    std::vector<uint8_t> slave_in;
    int32_t result = -1;
};

Wire clock_one_byte(int32_t out, uint8_t reply)
{
    simboard_reset();
    spi_init_defaults();
    const int slave = attach_default_slave();
    simboard_spi_reply_bytes(slave, &reply, 1);
    record({MOSI});
    Wire wire;
    spi_select();
    wire.result = spi_byte(out);
    spi_deselect();
    simboard_record_stop();
    for (const simboard_pin_event &event : board_pin_events()) {
        wire.mosi.emplace_back(event.level, event.output);
    }
    wire.slave_in.resize(4);
    const long count = simboard_spi_transaction_at(slave, 0, wire.slave_in.data(), nullptr, 4);
    wire.slave_in.resize(count < 0 ? 0 : static_cast<size_t>(count));
    return wire;
}

struct ByteCase {
    const char *what;
    int32_t out;
    uint8_t sent;  // its low 8 bits
};
void PrintTo(const ByteCase &c, std::ostream *out) { print_case(c, out); }

class SpiDriverByte : public SpiDriver, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(SpiDriverByte, SendsOnlyTheLowEightBits)
{
    const ByteCase &c = GetParam();
    const Wire plain = clock_one_byte(c.sent, 0x3C);
    const Wire wide = clock_one_byte(c.out, 0x3C);
    EXPECT_EQ(wide.slave_in, std::vector<uint8_t>{c.sent});
    EXPECT_EQ(wide.mosi, plain.mosi);
    EXPECT_EQ(wide.result, 0x3C);
}

// A reply of all ones is 255, not -1 nor anything wider.
TEST_P(SpiDriverByte, ResultIsAtMost255)
{
    const ByteCase &c = GetParam();
    EXPECT_EQ(clock_one_byte(c.out, 0xFF).result, 255);
    EXPECT_EQ(clock_one_byte(c.out, 0x80).result, 128);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, SpiDriverByte,
    ::testing::Values(ByteCase{"0x1A5", 0x1A5, 0xA5}, ByteCase{"minus_one", -1, 0xFF},
                      ByteCase{"0x100", 0x100, 0x00},
                      ByteCase{"bit_31_and_0x5A", static_cast<int32_t>(0x8000005Au), 0x5A},
                      ByteCase{"0x7FFFFF00", 0x7FFFFF00, 0x00}),
    CaseName());

// -------------------------------------------------------- the default bus

// Starting from miso made an output, as another program might leave it.
TEST_F(SpiDriver, DefaultsSetUpTheLinesInOrder)
{
    simboard_set_register(SIMBOARD_GPFSEL0, 1u << (3 * MISO));
    record({CS, SCLK, MOSI, MISO});
    spi_init_defaults();
    simboard_record_stop();
    const std::vector<simboard_pin_event> events = board_pin_events();
    const std::vector<std::vector<int>> expected = {  // pin, level, output
        {SCLK, 0, 1}, {MOSI, 0, 1}, {MISO, 0, 0}, {CS, 0, 1}, {CS, 1, 1}};
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(static_cast<int>(events[i].pin), expected[i][0]);
        EXPECT_EQ(events[i].level, expected[i][1]);
        EXPECT_EQ(events[i].output, expected[i][2]);
    }
    spi_select();
    EXPECT_EQ(simboard_pin_level(CS), 0);
    spi_deselect();
    EXPECT_EQ(simboard_pin_level(CS), 1);
}

// One change on the bus, named for the waits between changes.
enum class Change { select, deselect, mosi, active, idle };

Change change_of(const simboard_pin_event &event)
{
    if (event.pin == CS) {
        return event.level == 0 ? Change::select : Change::deselect;
    }
    if (event.pin == SCLK) {
        return event.level == 1 ? Change::active : Change::idle;
    }
    return Change::mosi;
}

// The whole microseconds of default waits (1 us each) between one change
// and the next: select, then lead; mosi, then lead; the active edge, then
// sample and clock; the idle edge, then clock; deselect, then lead.
const std::map<std::pair<Change, Change>, uint64_t> least_us = {
    {{Change::select, Change::mosi}, 1},   {{Change::select, Change::active}, 2},
    {{Change::mosi, Change::active}, 1},   {{Change::active, Change::idle}, 2},
    {{Change::idle, Change::mosi}, 1},     {{Change::idle, Change::active}, 2},
    {{Change::idle, Change::deselect}, 1}, {{Change::deselect, Change::select}, 1}};

// On the fast board every clock reading is a step of board time, and
// delayus counts whole microseconds of that clock: a wait lasts its whole
// length, while the accesses between waits are a few steps. The intervals
// are compared in whole microseconds of the board's clock. 0xA5 then 0xC3 give
// every pair of the table: mosi changing or not at the first bit and
// between bits.
TEST_F(SpiDriver, DefaultWaitsAreOneMicrosecondEach)
{
    spi_init_defaults();
    record({CS, SCLK, MOSI});
    for (const int32_t byte : {0xA5, 0xC3}) {
        spi_select();
        spi_byte(byte);
        spi_deselect();
    }
    simboard_record_stop();

    const std::vector<simboard_pin_event> events = board_pin_events();
    // Select, deselect and 16 clock edges per byte; mosi changes 7 times
    // in 0xA5 (from low) and twice in 0xC3.
    ASSERT_EQ(events.size(), 2u * (2 + 16) + 7 + 2);
    std::map<std::pair<Change, Change>, size_t> seen;
    for (size_t i = 1; i < events.size(); ++i) {
        SCOPED_TRACE("change " + std::to_string(i));
        const auto pair = std::make_pair(change_of(events[i - 1]), change_of(events[i]));
        const auto bound = least_us.find(pair);
        ASSERT_NE(bound, least_us.end());
        EXPECT_GE(events[i].time_ns / 1000 - events[i - 1].time_ns / 1000, bound->second);
        ++seen[pair];
    }
    EXPECT_EQ(seen.size(), least_us.size());
}

// ------------------------------------------------------------ clock phase

class SpiDriverPhase : public ::testing::TestWithParam<uint8_t> {};

TEST_P(SpiDriverPhase, IsRefusedWithItsMessage)
{
    const ChildOutcome child = run_in_child([] {
        simboard_reset();
        spi_config config = {CS, SCLK, MOSI, MISO, 0, 0, 0, 1, 1, 1};
        config.cpha = GetParam();
        spi_init(&config);
    });
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, "error: CPHA 1 not yet supported");
    EXPECT_EQ(child.err.size(), 31u);
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.status, 255);
}

INSTANTIATE_TEST_SUITE_P(Phases, SpiDriverPhase, ::testing::Values(1, 0x80));

}  // namespace
