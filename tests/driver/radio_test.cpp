// Radio control and burst transmission on the simulated board's RFM69: what
// each operation prints, what the chip receives, when the indicator lines
// move, what goes on air, and how the driver ends on bad arguments and a
// failed burst.
//
// Expected runs are written as a Script of the driver's documented steps:
// its standard output, and the bus transactions and indicator changes in
// order. A script is matched both against the chip's own transaction log
// and against the GPIO accesses the driver made, decoded back into SPI
// transactions and pin changes, so that the order of indicator changes
// against the chip's answers can be seen.
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "child.h"
#include "fresh_library.h"
#include "radio_driver.h"
#include "simboard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The board's wiring of the transceiver and its indicators.
constexpr unsigned cs_pin = 7;
constexpr unsigned miso_pin = 9;
constexpr unsigned mosi_pin = 10;
constexpr unsigned sclk_pin = 11;
constexpr unsigned reset_pin = 25;
constexpr unsigned tx_indicator = 22;
constexpr unsigned rx_indicator = 27;

// The transceiver's registers, flags and modes, as the chip defines them.
constexpr uint8_t reg_fifo = SIMBOARD_RFM69_REG_FIFO;
constexpr uint8_t reg_opmode = SIMBOARD_RFM69_REG_OPMODE;
constexpr uint8_t reg_version = SIMBOARD_RFM69_REG_VERSION;
constexpr uint8_t reg_irq_flags1 = SIMBOARD_RFM69_REG_IRQFLAGS1;
constexpr uint8_t reg_irq_flags2 = SIMBOARD_RFM69_REG_IRQFLAGS2;
constexpr uint8_t reg_fifo_thresh = SIMBOARD_RFM69_REG_FIFOTHRESH;
constexpr uint8_t write_bit = SIMBOARD_RFM69_WRITE;

constexpr uint8_t mode_ready = SIMBOARD_RFM69_IRQ1_MODE_READY;
constexpr uint8_t tx_ready = SIMBOARD_RFM69_IRQ1_TX_READY;
constexpr uint8_t fifo_not_empty = SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY;
constexpr uint8_t fifo_level = SIMBOARD_RFM69_IRQ2_FIFO_LEVEL;
constexpr uint8_t fifo_overrun = SIMBOARD_RFM69_IRQ2_FIFO_OVERRUN;
constexpr uint8_t packet_sent = SIMBOARD_RFM69_IRQ2_PACKET_SENT;

constexpr uint8_t standby = SIMBOARD_RFM69_MODE_STANDBY;
constexpr uint8_t transmit = SIMBOARD_RFM69_MODE_TRANSMIT;
constexpr uint8_t receive = SIMBOARD_RFM69_MODE_RECEIVE;

// A burst's end in transmit mode: the chip is ready, its FIFO empty.
constexpr uint8_t sent_flags1 = mode_ready | tx_ready;

// The OOK table, in the order the driver loads it.
constexpr uint8_t ook_table[13][2] = {
    {0x02, 0x08}, {0x05, 0x00}, {0x06, 0x00}, {0x07, 0x6C}, {0x08, 0x7A},
    {0x09, 0xE1}, {0x19, 0x41}, {0x03, 0x1A}, {0x04, 0x0B}, {0x2D, 0x00},
    {0x2E, 0x00}, {0x37, 0x80}, {0x38, 0x00},
};

// Long enough that several polls see the chip not yet ready.
constexpr uint32_t slow_ready_us = 10000;

std::string hex(const Bytes &bytes)
{
    std::string text;
    char cell[8];
    for (const uint8_t byte : bytes) {
        std::snprintf(cell, sizeof cell, "%s0x%02X", text.empty() ? "" : " ", byte);
        text += cell;
    }
    return text;
}

Bytes counting(size_t count, uint8_t first, uint8_t step)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i * step);
    }
    return bytes;
}

Bytes repeated(const Bytes &copy, size_t times)
{
    Bytes all;
    for (size_t i = 0; i < times; ++i) {
        all.insert(all.end(), copy.begin(), copy.end());
    }
    return all;
}

// How the driver's burst of copies ends on a chip framing the table's
// variable length packets: each is its length byte L and L bytes, and
// PacketSent latches once a packet's last bit has gone. The board's bus is
// as fast as a Pi's: the driver reads the flags as soon as the FIFO is
// empty, while the last byte is still going out, so a packet that ends
// with the burst has not set PacketSent yet; only one before it has. A
// packet starts only while the FIFO holds more than the threshold (a copy
// less one byte); the driver writes the next copy as soon as a byte has
// left a full copy, so once all are written, a packet that ends with less
// than a copy left stops the burst with the FIFO not empty.
struct BurstEnd {
    bool drains;
    uint8_t flags2;
};

BurstEnd variable_burst_end(const Bytes &copy, size_t times)
{
    const Bytes burst = repeated(copy, times);
    bool sent = false;  // a packet before this one has gone
    for (size_t start = 0;;) {
        const size_t last = start + burst[start];
        start = last + 1;
        if (start >= burst.size()) {  // the FIFO runs dry inside it, or with its last byte
            return {true, sent ? packet_sent : uint8_t{0}};
        }
        sent = true;
        const size_t written = std::min(times, last / copy.size() + 2) * copy.size();
        if (written - start < copy.size()) {
            return {false, packet_sent};
        }
    }
}

// ------------------------------------------------------------ expected runs

struct Step {
    enum class Kind { write, read, poll, burst, pin } kind;
    uint8_t address = 0;
    uint8_t value = 0;  // written, answered, or polled for under mask
    uint8_t mask = 0;
    Bytes bytes;        // a FIFO burst
    unsigned pin = 0;
    int level = 0;
};

std::string describe(const Step &step)
{
    char text[64];
    switch (step.kind) {
    case Step::Kind::write:
        std::snprintf(text, sizeof text, "write 0x%02X=0x%02X", step.address, step.value);
        return text;
    case Step::Kind::read:
        std::snprintf(text, sizeof text, "read 0x%02X answering 0x%02X", step.address, step.value);
        return text;
    case Step::Kind::poll:
        std::snprintf(text, sizeof text, "poll 0x%02X for 0x%02X under 0x%02X", step.address,
                      step.value, step.mask);
        return text;
    case Step::Kind::burst:
        return "FIFO burst of " + std::to_string(step.bytes.size()) + " bytes";
    case Step::Kind::pin:
        return "pin " + std::to_string(step.pin) + " to " + std::to_string(step.level);
    }
    return "";
}

// What the driver should print and do, step by step.
class Script {
public:
    const std::string &out() const { return out_; }
    const std::vector<Step> &steps() const { return steps_; }

    Script &trace(const std::string &line)
    {
        out_ += line + "\n";
        return *this;
    }
    Script &print(const std::string &text)
    {
        out_ += text;
        return *this;
    }
    Script &write(uint8_t address, uint8_t value)
    {
        out_ += "writereg " + std::to_string(address) + " " + std::to_string(value) + "\n";
        steps_.push_back({Step::Kind::write, address, value, 0, {}, 0, 0});
        return *this;
    }
    Script &read(uint8_t address, uint8_t answer)
    {
        steps_.push_back({Step::Kind::read, address, answer, 0, {}, 0, 0});
        return *this;
    }
    Script &poll(uint8_t address, uint8_t mask, uint8_t value)
    {
        steps_.push_back({Step::Kind::poll, address, value, mask, {}, 0, 0});
        return *this;
    }
    Script &burst(const Bytes &bytes)
    {
        steps_.push_back({Step::Kind::burst, reg_fifo, 0, 0, bytes, 0, 0});
        return *this;
    }
    Script &pin(unsigned number, int level)
    {
        steps_.push_back({Step::Kind::pin, 0, 0, 0, {}, number, level});
        return *this;
    }

    // radio_init on a chip answering version; report is what follows
    // "reading radiover...": the number and any warning line.
    Script &init(uint8_t version, const std::string &report)
    {
        trace("radio_init").pin(reset_pin, 0).pin(tx_indicator, 0).pin(rx_indicator, 0);
        trace("reset...").pin(reset_pin, 1).pin(reset_pin, 0);
        trace("reading radiover...").read(reg_version, version).print(report);
        return enter(standby);
    }

    Script &change_mode(uint8_t mode)
    {
        write(reg_opmode, mode).trace("_wait_ready").poll(reg_irq_flags1, mode_ready, mode_ready);
        pin(rx_indicator, 0).pin(tx_indicator, 0);
        if (mode == transmit) {
            trace("_wait_txready").poll(reg_irq_flags1, mode_ready | tx_ready, mode_ready | tx_ready);
            pin(tx_indicator, 1);
        } else if (mode == receive) {
            pin(rx_indicator, 1);
        }
        return *this;
    }

    // radio_standby, radio_transmitter(0) or radio_receiver(0).
    Script &enter(uint8_t mode)
    {
        if (mode == standby) {
            return trace("radio_standby").change_mode(standby);
        }
        trace(mode == transmit ? "radio_transmitter" : "radio_receiver");
        for (const auto &pair : ook_table) {
            write(pair[0], pair[1]);
        }
        return change_mode(mode);
    }

    Script &send_payload(const Bytes &copy, unsigned times, uint8_t flags1, uint8_t flags2)
    {
        trace("radio_send_payload").trace("config");
        write(reg_fifo_thresh, static_cast<uint8_t>(copy.size() - 1));
        trace("tx multiple payloads in a single burst");
        for (unsigned i = 0; i < times; ++i) {
            burst(copy).poll(reg_irq_flags2, fifo_level, 0);
        }
        poll(reg_irq_flags2, fifo_not_empty, 0);
        read(reg_irq_flags1, flags1).read(reg_irq_flags2, flags2);
        return print("irqflags1,2=" + std::to_string(flags1) + "," + std::to_string(flags2) + "\n");
    }

    // radio_transmit started in from_mode, its burst completing.
    Script &transmit_from(uint8_t from_mode, const Bytes &copy, unsigned times)
    {
        trace("radio_transmit");
        if (from_mode != transmit) {
            change_mode(transmit);
        }
        const BurstEnd end = variable_burst_end(copy, times);
        EXPECT_TRUE(end.drains) << hex(copy) << " x" << times << " ends in the driver's poll failure";
        send_payload(copy, times, sent_flags1, end.flags2);
        if (from_mode != transmit) {
            change_mode(from_mode);
        }
        return *this;
    }

    Script &then(const Script &next)
    {
        out_ += next.out_;
        steps_.insert(steps_.end(), next.steps_.begin(), next.steps_.end());
        return *this;
    }

private:
    std::string out_;
    std::vector<Step> steps_;
};

// ------------------------------------------------------------- what happened

// An SPI transaction, or a change driven on a pin outside the bus.
struct Event {
    bool is_pin = false;
    Bytes mosi;
    Bytes miso;
    unsigned pin = 0;
    int level = 0;
};

std::string describe(const Event &event)
{
    if (event.is_pin) {
        return "pin " + std::to_string(event.pin) + " to " + std::to_string(event.level);
    }
    return "transaction out [" + hex(event.mosi) + "] in [" + hex(event.miso) + "]";
}

// Every transaction the chip has received, from index first on.
std::vector<Event> chip_transactions(size_t first = 0)
{
    const int id = simboard_rfm69_spi_id();
    std::vector<Event> events;
    for (size_t i = first; i < simboard_spi_transaction_count(id); ++i) {
        Event event;
        const long length = simboard_spi_transaction_at(id, i, nullptr, nullptr, 0);
        event.mosi.resize(static_cast<size_t>(length));
        event.miso.resize(static_cast<size_t>(length));
        simboard_spi_transaction_at(id, i, event.mosi.data(), event.miso.data(),
                                    static_cast<size_t>(length));
        events.push_back(event);
    }
    return events;
}

// Replays the GPIO accesses logged since the last clear as the driver made
// them (mode 0, select low): bus transactions, with the MISO bits as the
// driver's level reads saw them, and every other pin it drove. A level read
// is a sample only while the clock is high (after the active edge); the
// other level reads hold a clock phase or the select open.
class AccessDecoder {
public:
    std::vector<Event> decode()
    {
        for (size_t i = 0; i < simboard_access_count(); ++i) {
            simboard_access access{};
            simboard_access_at(i, &access);
            take(access);
        }
        return events_;
    }

private:
    std::vector<Event> events_;
    bool selected_ = false;
    bool clock_high_ = false;
    int mosi_ = 0;
    unsigned bits_ = 0;
    uint8_t out_ = 0;
    uint8_t in_ = 0;

    void take(const simboard_access &access)
    {
        const bool set = access.offset == SIMBOARD_GPSET0;
        if (access.write != 0 && (set || access.offset == SIMBOARD_GPCLR0)) {
            for (unsigned pin = 0; pin < 32; ++pin) {
                if ((access.value >> pin & 1u) != 0) {
                    drive(pin, set ? 1 : 0);
                }
            }
        } else if (access.write == 0 && access.offset == SIMBOARD_GPLEV0 && selected_ && clock_high_) {
            sample(static_cast<int>(access.value >> miso_pin & 1u));
        }
    }

    void drive(unsigned pin, int level)
    {
        if (pin == cs_pin) {
            select(level == 0);
        } else if (pin == mosi_pin) {
            mosi_ = level;
        } else if (pin == sclk_pin) {
            clock_high_ = level == 1;
            if (level == 1 && selected_) {
                out_ = static_cast<uint8_t>(out_ << 1 | mosi_);
            }
        } else {
            Event event;
            event.is_pin = true;
            event.pin = pin;
            event.level = level;
            events_.push_back(event);
        }
    }

    void select(bool selecting)
    {
        if (selecting && !selected_) {
            events_.emplace_back();
        }
        selected_ = selecting;
        bits_ = 0;  // a byte cut short is dropped
    }

    void sample(int miso)
    {
        in_ = static_cast<uint8_t>(in_ << 1 | miso);
        if (++bits_ == 8) {
            events_.back().mosi.push_back(out_);
            events_.back().miso.push_back(in_);
            bits_ = 0;
        }
    }
};

std::vector<Event> driver_events() { return AccessDecoder().decode(); }

bool is_read_of(const Event &event, uint8_t address)
{
    return !event.is_pin && event.mosi == Bytes{address, 0x00} && event.miso.size() == 2;
}

bool fits(const Step &step, const Event &event)
{
    switch (step.kind) {
    case Step::Kind::write:
        return !event.is_pin &&
               event.mosi == Bytes{static_cast<uint8_t>(write_bit | step.address), step.value};
    case Step::Kind::read:
        return is_read_of(event, step.address) && event.miso[1] == step.value;
    case Step::Kind::burst: {
        Bytes sent{static_cast<uint8_t>(write_bit | reg_fifo)};
        sent.insert(sent.end(), step.bytes.begin(), step.bytes.end());
        return !event.is_pin && event.mosi == sent;
    }
    case Step::Kind::pin:
        return event.is_pin && event.pin == step.pin && event.level == step.level;
    case Step::Kind::poll:
        break;
    }
    return false;
}

struct Match {
    std::string fault;                // empty when the events are the script
    std::vector<Bytes> poll_answers;  // per poll, what each of its reads answered
};

// Events must be exactly the script's steps, in order; a poll is one or
// more reads of its register, every one but the last failing its test.
Match match(const Script &script, const std::vector<Event> &events, bool with_pins)
{
    Match result;
    size_t at = 0;
    for (const Step &step : script.steps()) {
        if (step.kind == Step::Kind::pin && !with_pins) {
            continue;
        }
        if (step.kind == Step::Kind::poll) {
            Bytes answers;
            while (at < events.size() && is_read_of(events[at], step.address)) {
                answers.push_back(events[at++].miso[1]);
                if ((answers.back() & step.mask) == step.value) {
                    break;
                }
            }
            if (answers.empty() || (answers.back() & step.mask) != step.value) {
                result.fault = describe(step) + ": ended at event " + std::to_string(at) +
                               " with answers [" + hex(answers) + "]";
                return result;
            }
            result.poll_answers.push_back(answers);
            continue;
        }
        if (at == events.size() || !fits(step, events[at])) {
            result.fault = describe(step) + ": event " + std::to_string(at) + " is " +
                           (at == events.size() ? "missing" : describe(events[at]));
            return result;
        }
        ++at;
    }
    if (at != events.size()) {
        result.fault = "unexpected event " + std::to_string(at) + ": " + describe(events[at]);
    }
    return result;
}

Bytes air_bytes()
{
    Bytes bytes(simboard_rfm69_air_count());
    for (size_t i = 0; i < bytes.size(); ++i) {
        simboard_rfm69_air_byte sent{};
        simboard_rfm69_air_at(i, &sent);
        bytes[i] = sent.value;
    }
    return bytes;
}

std::vector<uint8_t> opmode_writes(size_t first)
{
    std::vector<uint8_t> modes;
    for (size_t i = first; i < simboard_rfm69_write_count(); ++i) {
        simboard_rfm69_write written{};
        simboard_rfm69_write_at(i, &written);
        if (written.address == reg_opmode) {
            modes.push_back(written.value);
        }
    }
    return modes;
}

// ------------------------------------------------------------- driver state

// The mode in radio_data, in the chip, and on the two indicator lines.
void expect_state(uint8_t mode)
{
    EXPECT_EQ(radio_data.modulation, 0);
    EXPECT_EQ(int{radio_data.mode}, int{mode});
    EXPECT_EQ(int{simboard_rfm69_register(reg_opmode)}, int{mode}) << "the chip's mode";
    const struct {
        unsigned pin;
        bool high;
    } lines[] = {{tx_indicator, mode == transmit}, {rx_indicator, mode == receive}};
    for (const auto &line : lines) {
        EXPECT_EQ(simboard_pin_function(line.pin), 1u) << "pin " << line.pin;
        EXPECT_EQ(simboard_pin_latch(line.pin), line.high ? 1 : 0) << "pin " << line.pin;
        EXPECT_EQ(simboard_pin_level(line.pin), line.high ? 1 : 0) << "pin " << line.pin;
    }
}

std::string enter(uint8_t mode)
{
    return capture_stdout([mode] {
        if (mode == standby) {
            radio_standby();
        } else if (mode == transmit) {
            radio_transmitter(MODULATION_OOK);
        } else {
            radio_receiver(MODULATION_OOK);
        }
    });
}

void attach_chip(unsigned cs)
{
    simboard_rfm69_wiring wiring{};
    simboard_rfm69_default_wiring(&wiring);
    wiring.cs = cs;
    ASSERT_EQ(simboard_rfm69_attach(&wiring), 0);
}

class Radio : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_config_ = radioConfig;
        radio_data = {0, 0};
        simboard_reset();
        attach_chip(cs_pin);
    }

    void TearDown() override
    {
        radioConfig = saved_config_;
        EXPECT_EQ(simboard_stray_count(), 0u);
    }

    // radio_init on a chip answering 0x24, to its seven lines.
    static void bring_up()
    {
        ASSERT_EQ(capture_stdout(radio_init), Script().init(0x24, "36\n").out());
    }

private:
    spi_config saved_config_{};
};

// ------------------------------------------------------- the typical request

TEST_F(Radio, ATypicalRequestFromInitToFinished)
{
    const Bytes payload = {0xA5, 0x01, 0xFF, 0x00, 0x5A, 0x80, 0x7E, 0x33};
    Script whole;
    const auto step = [&whole](const char *what, const std::function<void()> &call,
                               const Script &expected, uint8_t mode_after) {
        SCOPED_TRACE(what);
        EXPECT_EQ(capture_stdout(call), expected.out());
        expect_state(mode_after);
        whole.then(expected);
    };

    step("radio_init", radio_init, Script().init(0x24, "36\n"), standby);
    EXPECT_EQ(whole.out(),
              "radio_init\nreset...\nreading radiover...\n36\nradio_standby\nwritereg 1 4\n"
              "_wait_ready\n");
    EXPECT_EQ(simboard_pin_function(sclk_pin), 1u);
    EXPECT_EQ(simboard_pin_latch(sclk_pin), 0);
    EXPECT_EQ(simboard_pin_function(mosi_pin), 1u);
    EXPECT_EQ(simboard_pin_latch(mosi_pin), 0);
    EXPECT_EQ(simboard_pin_function(miso_pin), 0u);
    EXPECT_EQ(simboard_pin_function(cs_pin), 1u);
    EXPECT_EQ(simboard_pin_latch(cs_pin), 1);
    EXPECT_EQ(simboard_pin_function(reset_pin), 1u);
    EXPECT_EQ(simboard_pin_latch(reset_pin), 0);
    EXPECT_EQ(simboard_rfm69_reset_count(), 1u);

    step("radio_transmitter", [] { radio_transmitter(MODULATION_OOK); }, Script().enter(transmit),
         transmit);
    step("radio_transmit", [&payload] { radio_transmit(payload.data(), 8, 8); },
         Script().transmit_from(transmit, payload, 8), transmit);
    step("radio_standby", radio_standby, Script().enter(standby), standby);
    step("radio_finished", radio_finished, Script().trace("radio_finished"), standby);

    EXPECT_EQ(match(whole, chip_transactions(), false).fault, "");
    EXPECT_EQ(match(whole, driver_events(), true).fault, "") << "the order of pins and bus";
    EXPECT_EQ(opmode_writes(0), (std::vector<uint8_t>{standby, transmit, standby}));
    EXPECT_EQ(int{simboard_rfm69_register(reg_fifo_thresh)}, 7);

    EXPECT_EQ(air_bytes(), repeated(payload, 8));
    // One continuous burst: every byte follows the one before it at the
    // same spacing, so the air never went idle between copies.
    ASSERT_EQ(simboard_rfm69_air_count(), 64u);
    simboard_rfm69_air_byte first{}, second{};
    simboard_rfm69_air_at(0, &first);
    simboard_rfm69_air_at(1, &second);
    const uint64_t spacing = second.time_ns - first.time_ns;
    EXPECT_GT(spacing, 0u);
    for (size_t i = 1; i < 64; ++i) {
        simboard_rfm69_air_byte before{}, after{};
        simboard_rfm69_air_at(i - 1, &before);
        simboard_rfm69_air_at(i, &after);
        EXPECT_EQ(after.time_ns - before.time_ns, spacing) << "byte " << i;
    }
}

// Each trace item is flushed as it is written: a host that ends at once
// (_exit, a crash) has lost nothing of the trace, its last line included.
TEST_F(Radio, TheTraceIsOutWhenTheLastCallReturns)
{
    const Bytes payload = {0xC0, 0xFF, 0xEE};
    const ChildOutcome ended_at_once = run_in_child([&payload] {
        radio_init();
        radio_transmitter(MODULATION_OOK);
        radio_transmit(payload.data(), 3, 2);  // ends on the status line
        _exit(0);  // standard output is not flushed here
    });
    Script expected = Script().init(0x24, "36\n");
    expected.then(Script().enter(transmit));
    expected.then(Script().transmit_from(transmit, payload, 2));
    EXPECT_EQ(ended_at_once.out, expected.out());
    EXPECT_EQ(ended_at_once.status, 0);
}

// --------------------------------------------------------------- the states

struct Transition {
    const char *what;
    uint8_t from;
    uint8_t to;
};

class RadioTransition : public Radio, public ::testing::WithParamInterface<Transition> {};

TEST_P(RadioTransition, LinesFollowOnlyWhatTheChipReportsReady)
{
    const Transition &c = GetParam();
    bring_up();
    enter(c.from);
    simboard_rfm69_set_mode_delay_us(slow_ready_us);
    simboard_rfm69_set_tx_ready_delay_us(slow_ready_us);
    simboard_clear_accesses();
    const size_t first = simboard_spi_transaction_count(simboard_rfm69_spi_id());

    const Script expected = Script().enter(c.to);
    EXPECT_EQ(enter(c.to), expected.out());
    expect_state(c.to);
    EXPECT_EQ(match(expected, chip_transactions(first), false).fault, "");

    // The driver's own accesses in order: the old indicator drops after the
    // read that showed mode-ready, TX rises after the read that showed both.
    const Match seen = match(expected, driver_events(), true);
    ASSERT_EQ(seen.fault, "");
    ASSERT_EQ(seen.poll_answers.size(), c.to == transmit ? 2u : 1u);
    const Bytes &ready_poll = seen.poll_answers[0];
    EXPECT_EQ(ready_poll.front() & mode_ready, 0) << "the first poll saw the chip not ready yet";
    if (c.to == transmit) {
        const Bytes &tx_poll = seen.poll_answers[1];
        EXPECT_EQ(tx_poll.front() & (mode_ready | tx_ready), mode_ready)
            << "mode-ready alone did not raise TX";
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, RadioTransition,
    ::testing::Values(Transition{"standby_to_transmit", standby, transmit},
                      Transition{"standby_to_receive", standby, receive},
                      Transition{"transmit_to_standby", transmit, standby},
                      Transition{"transmit_to_receive", transmit, receive},
                      Transition{"receive_to_standby", receive, standby},
                      Transition{"receive_to_transmit", receive, transmit}),
    CaseName());

struct ModeCase {
    const char *what;
    uint8_t mode;
};

class RadioRepeat : public Radio, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RadioRepeat, ASecondCallWritesAndWaitsAgain)
{
    const uint8_t mode = GetParam().mode;
    bring_up();
    enter(mode);
    const size_t first = simboard_spi_transaction_count(simboard_rfm69_spi_id());
    const size_t mode_changes = simboard_rfm69_mode_change_count();

    const Script expected = Script().enter(mode);
    EXPECT_EQ(enter(mode), expected.out());
    EXPECT_EQ(match(expected, chip_transactions(first), false).fault, "");
    EXPECT_EQ(simboard_rfm69_mode_change_count(), mode_changes + 1);
    expect_state(mode);
}

INSTANTIATE_TEST_SUITE_P(Modes, RadioRepeat,
                         ::testing::Values(ModeCase{"standby", standby}, ModeCase{"transmit", transmit},
                                           ModeCase{"receive", receive}),
                         CaseName());

// ------------------------------------------------------------- the version

struct VersionCase {
    const char *what;
    uint8_t version;
    const char *report;  // what follows "reading radiover..."
};

class RadioVersion : public Radio, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RadioVersion, PrintsItWarnsAndGoesOnToStandby)
{
    const VersionCase &c = GetParam();
    simboard_rfm69_set_version(c.version);
    const Script expected = Script().init(c.version, c.report);
    EXPECT_EQ(capture_stdout(radio_init), expected.out());
    EXPECT_EQ(match(expected, chip_transactions(), false).fault, "");
    EXPECT_EQ(opmode_writes(0), std::vector<uint8_t>{standby});
    expect_state(standby);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, RadioVersion,
    ::testing::Values(VersionCase{"expected", 0x24, "36\n"},
                      VersionCase{"one_below", 0x23, "35\nwarning:unexpected radio ver<min\n"},
                      VersionCase{"one_above", 0x25, "37\nwarning:unexpected radio ver>exp\n"},
                      VersionCase{"zero", 0x00, "0\nwarning:unexpected radio ver<min\n"},
                      VersionCase{"all_ones", 0xFF, "255\nwarning:unexpected radio ver>exp\n"}),
    CaseName());

// ------------------------------------------------------------ fatal endings

// What the board and the driver held as the child ended, seen from the parent.
struct AtExit {
    size_t chip_writes;
    size_t transactions;
    radio_state data;
    int tx_latch;
    int rx_latch;
    uint8_t opmode;
    uint8_t flags1;
    uint8_t flags2;
};

AtExit board_now()
{
    return {simboard_rfm69_write_count(),
            simboard_spi_transaction_count(simboard_rfm69_spi_id()),
            radio_data,
            simboard_pin_latch(tx_indicator),
            simboard_pin_latch(rx_indicator),
            simboard_rfm69_register(reg_opmode),
            simboard_rfm69_register(reg_irq_flags1),
            simboard_rfm69_register(reg_irq_flags2)};
}

AtExit *at_exit_page;

void note_at_exit() { *at_exit_page = board_now(); }

struct Ending {
    ChildOutcome child;
    AtExit at_exit;
};

Ending run_to_the_end(const std::function<void()> &body)
{
    at_exit_page = static_cast<AtExit *>(
        mmap(nullptr, sizeof(AtExit), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(at_exit_page, MAP_FAILED);
    *at_exit_page = {};
    Ending ending;
    ending.child = run_in_child([&body] {
        atexit(note_at_exit);
        body();
    });
    ending.at_exit = *at_exit_page;
    munmap(at_exit_page, sizeof(AtExit));
    return ending;
}

void expect_fatal(const ChildOutcome &child, const std::string &out, const std::string &err)
{
    EXPECT_EQ(child.out, out);
    EXPECT_EQ(child.err, err);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 255);
}

struct ArgumentCase {
    const char *what;
    std::function<void()> call;
    const char *out;
    const char *err;
};

class RadioArgument : public Radio, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(RadioArgument, EndsBeforeTouchingTheChip)
{
    const ArgumentCase &c = GetParam();
    bring_up();
    const AtExit before = board_now();
    const Ending ending = run_to_the_end(c.call);
    expect_fatal(ending.child, c.out, c.err);
    EXPECT_EQ(ending.at_exit.transactions, before.transactions) << "no bus access at all";
    EXPECT_EQ(ending.at_exit.chip_writes, before.chip_writes);
    EXPECT_EQ(ending.at_exit.data.modulation, before.data.modulation);
    EXPECT_EQ(ending.at_exit.data.mode, before.data.mode);
    EXPECT_EQ(ending.at_exit.tx_latch, 0);
    EXPECT_EQ(ending.at_exit.rx_latch, 0);
}

const Bytes forty(40, 0x11);

INSTANTIATE_TEST_SUITE_P(
    Arguments, RadioArgument,
    ::testing::Values(
        ArgumentCase{"modulation_1", [] { radio_modulation(1); }, "", "Unknown modulation\n"},
        ArgumentCase{"modulation_255", [] { radio_modulation(255); }, "", "Unknown modulation\n"},
        ArgumentCase{"transmitter_1", [] { radio_transmitter(1); }, "radio_transmitter\n",
                     "Unknown modulation\n"},
        ArgumentCase{"receiver_1", [] { radio_receiver(1); }, "radio_receiver\n",
                     "Unknown modulation\n"},
        ArgumentCase{"zero_times", [] { radio_send_payload(forty.data(), 8, 0); },
                     "radio_send_payload\n", "zero times or payloadlen\n"},
        ArgumentCase{"zero_length", [] { radio_send_payload(forty.data(), 0, 1); },
                     "radio_send_payload\n", "zero times or payloadlen\n"},
        ArgumentCase{"length_33", [] { radio_send_payload(forty.data(), 33, 1); },
                     "radio_send_payload\n", "payload length>32\n"},
        ArgumentCase{"zero_times_before_length_40", [] { radio_send_payload(forty.data(), 40, 0); },
                     "radio_send_payload\n", "zero times or payloadlen\n"}),
    CaseName());

TEST_F(Radio, TransmitOfATooLongPayloadEndsInTransmitMode)
{
    bring_up();
    const AtExit before = board_now();
    const Ending ending = run_to_the_end([] { radio_transmit(forty.data(), 40, 1); });
    expect_fatal(ending.child,
                 "radio_transmit\nwritereg 1 12\n_wait_ready\n_wait_txready\nradio_send_payload\n",
                 "payload length>32\n");
    EXPECT_EQ(ending.at_exit.chip_writes, before.chip_writes + 1) << "only the mode";
    EXPECT_EQ(int{ending.at_exit.opmode}, int{transmit});
    EXPECT_EQ(int{ending.at_exit.data.mode}, int{transmit});
    EXPECT_EQ(ending.at_exit.tx_latch, 1);
    EXPECT_EQ(ending.at_exit.rx_latch, 0);
}

TEST_F(Radio, AnOverrunEndsTheProcessAfterTheStatusLine)
{
    // One whole packet (its first byte announces the 7 after it), so the
    // FIFO drains and only the overrun ends the process.
    const Bytes payload = counting(8, 7, 1);
    ASSERT_TRUE(variable_burst_end(payload, 1).drains);
    bring_up();
    enter(transmit);
    simboard_rfm69_set_faults(SIMBOARD_RFM69_FIFO_OVERRUN);
    const Ending ending = run_to_the_end([&payload] { radio_transmit(payload.data(), 8, 1); });
    // Nothing touched the board after the driver read the flags, so the
    // chip still holds what it answered.
    const AtExit &flags = ending.at_exit;
    EXPECT_EQ(flags.flags1 & (mode_ready | tx_ready), mode_ready | tx_ready);
    EXPECT_EQ(flags.flags2 & (fifo_overrun | fifo_not_empty), fifo_overrun);
    const Script expected =
        Script().trace("radio_transmit").send_payload(payload, 1, flags.flags1, flags.flags2);
    expect_fatal(ending.child, expected.out(), "FIFO not empty or overrun at end of burst");
    EXPECT_EQ(ending.child.err.size(), 41u);
    EXPECT_EQ(int{flags.opmode}, int{transmit});
    EXPECT_EQ(flags.tx_latch, 1);
}

// ------------------------------------------------------------------ bursts

class RadioTransmitFrom : public Radio, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RadioTransmitFrom, SwitchesToTransmitOnlyForTheBurst)
{
    const uint8_t mode = GetParam().mode;
    const Bytes payload = counting(5, 0xF0, 3);
    bring_up();
    enter(transmit);  // the table's packet format, whatever mode the burst starts from
    enter(mode);
    const size_t first = simboard_spi_transaction_count(simboard_rfm69_spi_id());
    const size_t first_write = simboard_rfm69_write_count();
    simboard_clear_accesses();

    const Script expected = Script().transmit_from(mode, payload, 3);
    EXPECT_EQ(capture_stdout([&payload] { radio_transmit(payload.data(), 5, 3); }), expected.out());
    EXPECT_EQ(match(expected, chip_transactions(first), false).fault, "");
    // Pins in order with the bus: from transmit there is no indicator change at all.
    EXPECT_EQ(match(expected, driver_events(), true).fault, "");
    const std::vector<uint8_t> switched =
        mode == transmit ? std::vector<uint8_t>{} : std::vector<uint8_t>{transmit, mode};
    EXPECT_EQ(opmode_writes(first_write), switched);
    expect_state(mode);
    EXPECT_EQ(air_bytes(), repeated(payload, 3));
}

INSTANTIATE_TEST_SUITE_P(Modes, RadioTransmitFrom,
                         ::testing::Values(ModeCase{"standby", standby}, ModeCase{"transmit", transmit},
                                           ModeCase{"receive", receive}),
                         CaseName());

struct BurstCase {
    const char *what;
    std::optional<Bytes> payload;  // none: a null pointer
    uint8_t length;
    uint8_t times;
};

class RadioBurst : public Radio, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(RadioBurst, SendsEveryCopyInOrderWithinTheFifo)
{
    const BurstCase &c = GetParam();
    const Bytes copy = c.payload.value_or(Bytes(c.length, 0x00));
    bring_up();
    enter(transmit);
    const size_t first = simboard_spi_transaction_count(simboard_rfm69_spi_id());

    const Script expected = Script().transmit_from(transmit, copy, c.times);
    const uint8_t *pointer = c.payload ? c.payload->data() : nullptr;
    EXPECT_EQ(capture_stdout([&] { radio_transmit(pointer, c.length, c.times); }), expected.out());
    EXPECT_EQ(match(expected, chip_transactions(first), false).fault, "");
    EXPECT_EQ(int{simboard_rfm69_register(reg_fifo_thresh)}, c.length - 1);
    EXPECT_LE(simboard_rfm69_fifo_peak(), 63u) << "a copy is written only when it fits";
    EXPECT_EQ(air_bytes(), repeated(copy, c.times));
    expect_state(transmit);
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, RadioBurst,
    ::testing::Values(BurstCase{"one_byte_threshold_0", Bytes{0xA5}, 1, 3},
                      BurstCase{"null_payload_sends_zeros", std::nullopt, 1, 4},
                      BurstCase{"whole_packets_set_packet_sent", Bytes{0x03, 0x11, 0x22, 0x33}, 4, 2},
                      BurstCase{"one_whole_packet", Bytes{0x03, 0x11, 0x22, 0x33}, 4, 1},
                      BurstCase{"length_past_the_burst", Bytes{0x04, 0x11, 0x22, 0x33}, 4, 1},
                      BurstCase{"longest_burst", counting(32, 0x31, 7), 32, 255}),
    CaseName());

// Zeros are packets of no payload byte each: after each a new one waits
// for more than the threshold in the FIFO, which after the last copy never
// comes, so the driver's wait for the empty FIFO gives up, still keyed.
TEST_F(Radio, ANullPayloadOfMoreThanOneByteNeverDrainsTheFifo)
{
    ASSERT_FALSE(variable_burst_end(Bytes(5, 0x00), 2).drains);
    bring_up();
    enter(transmit);
    const Ending ending = run_to_the_end([] { radio_transmit(nullptr, 5, 2); });
    expect_fatal(ending.child,
                 "radio_transmit\nradio_send_payload\nconfig\nwritereg 60 4\n"
                 "tx multiple payloads in a single burst\n",
                 "HRF_pollreg: register 0x28 never read 0x00 under mask 0x40 in 2 s: "
                 "is the transceiver connected and powered?\n");
    EXPECT_EQ(ending.at_exit.flags2 & (fifo_not_empty | packet_sent), fifo_not_empty | packet_sent);
    EXPECT_EQ(int{ending.at_exit.opmode}, int{transmit});
    EXPECT_EQ(ending.at_exit.tx_latch, 1);
}

TEST_F(Radio, SendPayloadNeitherReadsNorChangesTheMode)
{
    const Bytes payload = counting(4, 0x42, 1);
    bring_up();
    enter(transmit);
    radio_data.mode = standby;  // the host's own byte; the chip stays in transmit
    const size_t first = simboard_spi_transaction_count(simboard_rfm69_spi_id());
    const size_t first_write = simboard_rfm69_write_count();

    const Script expected = Script().send_payload(payload, 2, sent_flags1, variable_burst_end(payload, 2).flags2);
    EXPECT_EQ(capture_stdout([&payload] { radio_send_payload(payload.data(), 4, 2); }),
              expected.out());
    EXPECT_EQ(match(expected, chip_transactions(first), false).fault, "");
    EXPECT_EQ(opmode_writes(first_write), std::vector<uint8_t>{});
    EXPECT_EQ(int{radio_data.mode}, int{standby});
    EXPECT_EQ(simboard_pin_latch(tx_indicator), 1);
    EXPECT_EQ(air_bytes(), repeated(payload, 2));
}

// --------------------------------------------------------- the rest of life

TEST_F(Radio, FinishedLeavesLinesAndMappingAndTheChipStillAnswers)
{
    const unsigned lines[] = {cs_pin, sclk_pin, mosi_pin, miso_pin, reset_pin, tx_indicator,
                              rx_indicator};
    bring_up();
    enter(transmit);
    std::vector<std::pair<unsigned, int>> before;
    for (const unsigned pin : lines) {
        before.emplace_back(simboard_pin_function(pin), simboard_pin_latch(pin));
    }
    const size_t mappings = simboard_mapping_count();
    simboard_clear_accesses();

    EXPECT_EQ(capture_stdout(radio_finished), "radio_finished\n");
    EXPECT_EQ(simboard_access_count(), 0u);
    for (size_t i = 0; i < std::size(lines); ++i) {
        EXPECT_EQ(simboard_pin_function(lines[i]), before[i].first) << "pin " << lines[i];
        EXPECT_EQ(simboard_pin_latch(lines[i]), before[i].second) << "pin " << lines[i];
    }
    ASSERT_EQ(simboard_mapping_count(), mappings);
    simboard_mapping last{};
    ASSERT_EQ(simboard_mapping_at(mappings - 1, &last), 0);
    EXPECT_FALSE(last.unmapped);
    expect_state(transmit);

    const size_t first_write = simboard_rfm69_write_count();
    EXPECT_EQ(enter(standby), Script().enter(standby).out());
    EXPECT_EQ(opmode_writes(first_write), std::vector<uint8_t>{standby});
    expect_state(standby);
}

TEST(RadioBeforeInit, FinishedPrintsItsLineAndReturns)
{
    SKIP_WITHOUT_FRESH_LIBRARY();
    // A fresh copy of the library in a namespace of its own has never been
    // initialised, whatever this process did before.
    const ChildOutcome child = run_in_child([] {
        void *library = fresh_library_of(reinterpret_cast<void *>(&radio_finished));
        if (library == nullptr) {
            _exit(4);
        }
        reinterpret_cast<void (*)()>(dlsym(library, "radio_finished"))();
        const auto *data = static_cast<const radio_state *>(dlsym(library, "radio_data"));
        _exit(data->modulation == 0 && data->mode == 0 ? 0 : 5);
    });
    EXPECT_EQ(child.out, "radio_finished\n");
    EXPECT_EQ(child.err, "");
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.status, 0);
}

TEST_F(Radio, AWiringChangeWaitsForTheNextInit)
{
    constexpr unsigned moved_cs = 8;
    bring_up();
    radioConfig.cs = moved_cs;
    simboard_clear_accesses();
    const size_t first = simboard_spi_transaction_count(simboard_rfm69_spi_id());

    const Script still_old = Script().enter(standby);
    EXPECT_EQ(enter(standby), still_old.out());
    EXPECT_EQ(match(still_old, chip_transactions(first), false).fault, "") << "still on pin 7";
    EXPECT_EQ(simboard_pin_function(moved_cs), 0u);
    for (size_t i = 0; i < simboard_access_count(); ++i) {
        simboard_access access{};
        simboard_access_at(i, &access);
        const bool drives = access.offset == SIMBOARD_GPSET0 || access.offset == SIMBOARD_GPCLR0;
        EXPECT_FALSE(drives && (access.value >> moved_cs & 1u) != 0) << "access " << i;
    }

    simboard_rfm69_detach();
    attach_chip(moved_cs);
    const Script expected = Script().init(0x24, "36\n");
    EXPECT_EQ(capture_stdout(radio_init), expected.out());
    EXPECT_EQ(match(expected, chip_transactions(), false).fault, "") << "now on pin 8";
    EXPECT_EQ(simboard_pin_function(moved_cs), 1u);
    EXPECT_EQ(simboard_pin_latch(moved_cs), 1) << "deselected";
    expect_state(standby);
}

TEST_F(Radio, ResetAloneRestoresTheChipButNotTheDriverState)
{
    bring_up();
    enter(receive);
    const size_t resets = simboard_rfm69_reset_count();
    EXPECT_EQ(int{simboard_rfm69_register(0x07)}, 0x6C) << "the OOK table is loaded";

    EXPECT_EQ(capture_stdout(radio_reset), "");
    EXPECT_EQ(simboard_rfm69_reset_count(), resets + 1);
    EXPECT_EQ(simboard_pin_function(reset_pin), 1u);
    EXPECT_EQ(simboard_pin_latch(reset_pin), 0);
    EXPECT_EQ(radio_data.modulation, 0);
    EXPECT_EQ(int{radio_data.mode}, int{receive});
    EXPECT_EQ(simboard_pin_latch(rx_indicator), 1);
    EXPECT_EQ(simboard_pin_latch(tx_indicator), 0);
    const uint8_t reset_values[][2] = {{reg_opmode, 0x04}, {0x02, 0x00}, {0x07, 0xE4},
                                       {0x19, 0x86},       {0x37, 0x10}, {reg_fifo_thresh, 0x0F}};
    for (const auto &pair : reset_values) {
        EXPECT_EQ(int{simboard_rfm69_register(pair[0])}, int{pair[1]}) << "register " << int{pair[0]};
    }
}

}  // namespace
