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
#include "radio_events.h"
#include "radio_script.h"
#include "simboard.h"

namespace {

// Long enough that several polls see the chip not yet ready.
constexpr uint32_t slow_ready_us = 10000;

// ------------------------------------------------------------- driver state

// The mode in radio_data, in the chip, and on the two indicator lines.
void expect_state(uint8_t mode)
{
    EXPECT_EQ(radio_data.modulation, 0);
    // The int{} makes gtest show the values as numbers; it prints a uint8_t as a character.
    EXPECT_EQ(int{radio_data.mode}, int{mode});
    EXPECT_EQ(int{simboard_rfm69_register(reg_opmode)}, int{mode}) << "the chip's mode";
    const struct {
        unsigned pin;
        bool high;
    } lines[] = {{tx_indicator, mode == transmit}, {rx_indicator, mode == receive}};
    // Function 1 is output. The latch is what was last driven and the level is what the pin reads,
    // and both must agree. In standby neither line is high.
    for (const auto &line : lines) {
        EXPECT_EQ(simboard_pin_function(line.pin), 1u) << "pin " << line.pin;
        EXPECT_EQ(simboard_pin_latch(line.pin), line.high ? 1 : 0) << "pin " << line.pin;
        EXPECT_EQ(simboard_pin_level(line.pin), line.high ? 1 : 0) << "pin " << line.pin;
    }
}

// Makes the driver's call for the mode and returns what it printed, the counterpart of
// Script::enter(mode).out(). Tests that only need the mode as a starting point drop the result.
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

// Only the select pin departs from the default wiring. A failed ASSERT leaves just this function,
// so the calling test would still go on.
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
        // radioConfig is a global that outlives the test. Without the restore in TearDown, a test
        // that moves the select pin would leave later ones driving a pin their chip is not on.
        saved_config_ = radioConfig;
        // The driver's state is global too and would otherwise carry the mode of the previous test
        // into this one.
        radio_data = {0, 0};
        simboard_reset();
        attach_chip(cs_pin);
    }

    void TearDown() override
    {
        radioConfig = saved_config_;
        // Runs after every test of the fixture, so a stray counted by the board fails a test whose
        // own checks passed.
        EXPECT_EQ(simboard_stray_count(), 0u);
    }

    // radio_init on a chip answering 0x24, to its seven lines.
    static void bring_up()
    {
        // The driver prints the version in decimal, so 0x24 appears as 36.
        ASSERT_EQ(capture_stdout(radio_init), Script().init(0x24, "36\n").out());
    }

private:
    spi_config saved_config_{};
};

// ------------------------------------------------------- the typical request

TEST_F(Radio, ATypicalRequestFromInitToFinished)
{
    // The first byte is also the packet's length: 0xA5 announces 165 bytes, more than the 64 of
    // eight copies. The whole burst is therefore one unfinished packet that drains the FIFO
    // without PacketSent.
    const Bytes payload = {0xA5, 0x01, 0xFF, 0x00, 0x5A, 0x80, 0x7E, 0x33};
    Script whole;
    // Checks one call's output and the state it leaves, then appends its script to whole. The bus
    // and pin logs are compared once at the end, against the complete session, so extra traffic
    // between two calls would show as well.
    const auto step = [&whole](const char *what, const std::function<void()> &call,
                               const Script &expected, uint8_t mode_after) {
        SCOPED_TRACE(what);
        EXPECT_EQ(capture_stdout(call), expected.out());
        expect_state(mode_after);
        whole.then(expected);
    };

    step("radio_init", radio_init, Script().init(0x24, "36\n"), standby);
    // The step above compares with text that Script built; this literal checks Script's own
    // wording.
    EXPECT_EQ(whole.out(),
              "radio_init\nreset...\nreading radiover...\n36\nradio_standby\nwritereg 1 4\n"
              "_wait_ready\n");
    // The bus at rest after init: clock and data are outputs held low, MISO is an input (function
    // 0), the select is high and the reset line is back low.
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

    // The chip's log knows nothing of the indicators, so pin steps are skipped here. The next
    // match takes the driver's accesses since SetUp, including the pins that init drives before
    // its first transaction.
    EXPECT_EQ(match(whole, chip_transactions(), false).fault, "");
    EXPECT_EQ(match(whole, driver_events(), true).fault, "") << "the order of pins and bus";
    // Three writes for four calls that deal with a mode: radio_transmit started in transmit mode
    // and so wrote none.
    EXPECT_EQ(opmode_writes(0), (std::vector<uint8_t>{standby, transmit, standby}));
    // The threshold is one less than the 8 bytes of a copy.
    EXPECT_EQ(int{simboard_rfm69_register(reg_fifo_thresh)}, 7);

    EXPECT_EQ(air_bytes(), repeated(payload, 8));
    // One continuous burst: every byte follows the one before it at the
    // same spacing, so the air never went idle between copies.
    ASSERT_EQ(simboard_rfm69_air_count(), 64u);
    // The gap between the first two bytes is the measure for the rest. It must be above zero, or a
    // log with equal times throughout would pass.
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
    // The calls run in a child because _exit would end the test process itself. The length byte
    // 0xC0 is 192, well past the 6 bytes sent, so the burst drains and the driver reaches its
    // status line.
    const ChildOutcome ended_at_once = run_in_child([&payload] {
        radio_init();
        radio_transmitter(MODULATION_OOK);
        radio_transmit(payload.data(), 3, 2);  // ends on the status line
        _exit(0);  // standard output is not flushed here
    });
    // Each part is a Script of its own, and then() joins the texts and the steps in call order.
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
    // The delays are set after the starting mode has been reached, so they slow only the
    // transition under test.
    simboard_rfm69_set_mode_delay_us(slow_ready_us);
    simboard_rfm69_set_tx_ready_delay_us(slow_ready_us);
    // The GPIO log is emptied, while the chip's transaction log keeps the setup. That is why first
    // is taken here and passed to chip_transactions, but driver_events needs no index.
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
    // Entering transmit polls twice, for mode-ready and then for both flags; the other modes poll
    // once. This is an ASSERT because the answers are indexed below.
    ASSERT_EQ(seen.poll_answers.size(), c.to == transmit ? 2u : 1u);
    const Bytes &ready_poll = seen.poll_answers[0];
    // A match means that the last answer of the poll passed and that the old indicator moved after
    // it. This line adds that there was something to wait for: had the first read already passed,
    // the order would prove little.
    EXPECT_EQ(ready_poll.front() & mode_ready, 0) << "the first poll saw the chip not ready yet";
    if (c.to == transmit) {
        const Bytes &tx_poll = seen.poll_answers[1];
        // The first answer of the second poll has mode-ready set and TX-ready clear. Since match
        // places the TX pin after the end of this poll, the indicator cannot have risen on
        // mode-ready alone.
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

// The driver must not skip work because radio_data already holds the mode. The second call has to
// print, write and poll just as the first did.
TEST_P(RadioRepeat, ASecondCallWritesAndWaitsAgain)
{
    const uint8_t mode = GetParam().mode;
    bring_up();
    enter(mode);
    const size_t first = simboard_spi_transaction_count(simboard_rfm69_spi_id());
    // The chip counts a write of the mode it is already in as a change, so the repeated call must
    // raise this by exactly one.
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
    // Has to come before radio_init, which reads the version once during its run.
    simboard_rfm69_set_version(c.version);
    const Script expected = Script().init(c.version, c.report);
    EXPECT_EQ(capture_stdout(radio_init), expected.out());
    EXPECT_EQ(match(expected, chip_transactions(), false).fault, "");
    // A warning does not end init: the mode register still gets its one write, to standby.
    EXPECT_EQ(opmode_writes(0), std::vector<uint8_t>{standby});
    expect_state(standby);
}

// Only 0x24 passes without a warning. Its neighbours 0x23 and 0x25, printed as 35 and 37, fix the
// boundary on each side, and 0x00 and 0xFF are the ends of the byte's range.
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
    // The values follow the order in which AtExit declares its fields; a field added or moved
    // there must be added or moved here.
    return {simboard_rfm69_write_count(),
            simboard_spi_transaction_count(simboard_rfm69_spi_id()),
            radio_data,
            simboard_pin_latch(tx_indicator),
            simboard_pin_latch(rx_indicator),
            simboard_rfm69_register(reg_opmode),
            simboard_rfm69_register(reg_irq_flags1),
            simboard_rfm69_register(reg_irq_flags2)};
}

// Global because an atexit handler takes no argument. It points to a live page only while
// run_to_the_end is running.
AtExit *at_exit_page;

// Runs inside the child during exit(), after the driver's last action. A child that ends through
// _exit or a signal skips it and leaves the page zeroed.
void note_at_exit() { *at_exit_page = board_now(); }

struct Ending {
    ChildOutcome child;
    AtExit at_exit;
};

// Runs body in a child that is expected to end itself, and returns what the child printed together
// with the state of board and driver at that moment.
Ending run_to_the_end(const std::function<void()> &body)
{
    // The mapping is shared so that the child's write reaches the parent. In ordinary memory the
    // child would change only its own copy.
    at_exit_page = static_cast<AtExit *>(
        mmap(nullptr, sizeof(AtExit), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(at_exit_page, MAP_FAILED);
    *at_exit_page = {};
    Ending ending;
    ending.child = run_in_child([&body] {
        // Registered in the child alone, so the test process does not run the handler at its own
        // exit, when the page is long unmapped.
        atexit(note_at_exit);
        body();
    });
    // Copied out before the page is unmapped.
    ending.at_exit = *at_exit_page;
    munmap(at_exit_page, sizeof(AtExit));
    return ending;
}

void expect_fatal(const ChildOutcome &child, const std::string &out, const std::string &err)
{
    EXPECT_EQ(child.out, out);
    EXPECT_EQ(child.err, err);
    EXPECT_TRUE(child.exited);
    // An exit status keeps only the low eight bits, so exit(-1) is seen as 255.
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
    // The child starts from the board as it stands here, with its logs and counters. Equal counts
    // at its exit therefore mean that the refused call added nothing.
    const AtExit before = board_now();
    const Ending ending = run_to_the_end(c.call);
    expect_fatal(ending.child, c.out, c.err);
    EXPECT_EQ(ending.at_exit.transactions, before.transactions) << "no bus access at all";
    EXPECT_EQ(ending.at_exit.chip_writes, before.chip_writes);
    // A refused modulation must not be stored, and neither may the mode change.
    EXPECT_EQ(ending.at_exit.data.modulation, before.data.modulation);
    EXPECT_EQ(ending.at_exit.data.mode, before.data.mode);
    EXPECT_EQ(ending.at_exit.tx_latch, 0);
    EXPECT_EQ(ending.at_exit.rx_latch, 0);
}

// Long enough for every length the cases pass, so a driver that failed to refuse 33 or 40 would
// still read valid memory. At namespace scope the lambdas can use it without a capture.
const Bytes forty(40, 0x11);

// The standard output shows how far each call came: radio_modulation prints nothing, while the
// others print their own name before the check fails. A length of 33 is the first above the limit
// of 32. With zero times and length 40 both rules are broken, and the message shows that the zero
// check comes first.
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

// radio_transmit switches the mode before radio_send_payload looks at the length. The process
// therefore ends with the transmitter on and its indicator lit, and the output stops before
// "config".
TEST_F(Radio, TransmitOfATooLongPayloadEndsInTransmitMode)
{
    bring_up();
    const AtExit before = board_now();
    const Ending ending = run_to_the_end([] { radio_transmit(forty.data(), 40, 1); });
    expect_fatal(ending.child,
                 "radio_transmit\nwritereg 1 12\n_wait_ready\n_wait_txready\nradio_send_payload\n",
                 "payload length>32\n");
    // The threshold write would have been the second one, but the length check comes before it.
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
    // Set in the parent once transmit mode is reached; the child inherits it with the rest of the
    // board.
    simboard_rfm69_set_faults(SIMBOARD_RFM69_FIFO_OVERRUN);
    const Ending ending = run_to_the_end([&payload] { radio_transmit(payload.data(), 8, 1); });
    // Nothing touched the board after the driver read the flags, so the
    // chip still holds what it answered.
    const AtExit &flags = ending.at_exit;
    EXPECT_EQ(flags.flags1 & (mode_ready | tx_ready), mode_ready | tx_ready);
    // With the not-empty flag clear, the overrun flag is the only one of the two left to cause the
    // failure.
    EXPECT_EQ(flags.flags2 & (fifo_overrun | fifo_not_empty), fifo_overrun);
    // Built from the flags the chip held at exit, as the status line prints their full values.
    // transmit_from would not fit here: it expects flags without the overrun.
    const Script expected =
        Script().trace("radio_transmit").send_payload(payload, 1, flags.flags1, flags.flags2);
    expect_fatal(ending.child, expected.out(), "FIFO not empty or overrun at end of burst");
    // This message has no newline at its end, unlike those for bad arguments; its 41 characters
    // are the whole of standard error.
    EXPECT_EQ(ending.child.err.size(), 41u);
    EXPECT_EQ(int{flags.opmode}, int{transmit});
    EXPECT_EQ(flags.tx_latch, 1);
}

// ------------------------------------------------------------------ bursts

class RadioTransmitFrom : public Radio, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RadioTransmitFrom, SwitchesToTransmitOnlyForTheBurst)
{
    const uint8_t mode = GetParam().mode;
    // The bytes are F0 F3 F6 F9 FC. A length byte of 0xF0, 240, reaches past the 15 bytes of three
    // copies, so the burst drains without PacketSent.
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
    // From transmit the mode register is left alone; from the other modes it is written twice, to
    // transmit and back.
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
    // A null payload stands for length zero bytes, so the expected script and the bytes on air are
    // built from those, while the driver itself is given the null pointer.
    const Bytes copy = c.payload.value_or(Bytes(c.length, 0x00));
    bring_up();
    enter(transmit);
    const size_t first = simboard_spi_transaction_count(simboard_rfm69_spi_id());

    const Script expected = Script().transmit_from(transmit, copy, c.times);
    const uint8_t *pointer = c.payload ? c.payload->data() : nullptr;
    EXPECT_EQ(capture_stdout([&] { radio_transmit(pointer, c.length, c.times); }), expected.out());
    EXPECT_EQ(match(expected, chip_transactions(first), false).fault, "");
    EXPECT_EQ(int{simboard_rfm69_register(reg_fifo_thresh)}, c.length - 1);
    // The next copy waits until the FIFO holds no more than the threshold. For the longest copy
    // that is 31 bytes, and 31 plus 32 makes 63.
    EXPECT_LE(simboard_rfm69_fifo_peak(), 63u) << "a copy is written only when it fits";
    EXPECT_EQ(air_bytes(), repeated(copy, c.times));
    expect_state(transmit);
}

// The length byte decides each ending. 0x03 with three bytes after it is a whole packet: sent
// twice, the first has set PacketSent by the time the flags are read, sent once it has not. 0x04
// with three bytes runs the FIFO dry inside the packet. Single zeros are packets without payload,
// and with a threshold of 0 one byte is enough to start each, so they drain.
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
    // Two copies make 10 zeros, each a packet of one byte. After the sixth, 4 bytes are left, not
    // more than the threshold of 4, so no further packet starts.
    ASSERT_FALSE(variable_burst_end(Bytes(5, 0x00), 2).drains);
    bring_up();
    enter(transmit);
    const Ending ending = run_to_the_end([] { radio_transmit(nullptr, 5, 2); });
    // The output stops before the irqflags line, since that follows the wait that gives up. The
    // threshold written to register 60 is 4, one less than the copy's 5 bytes.
    expect_fatal(ending.child,
                 "radio_transmit\nradio_send_payload\nconfig\nwritereg 60 4\n"
                 "tx multiple payloads in a single burst\n",
                 "HRF_pollreg: register 0x28 never read 0x00 under mask 0x40 in 2 s: "
                 "is the transceiver connected and powered?\n");
    // Packets before the stall have gone, which sets PacketSent, while the remaining zeros keep
    // the FIFO not empty.
    EXPECT_EQ(ending.at_exit.flags2 & (fifo_not_empty | packet_sent), fifo_not_empty | packet_sent);
    EXPECT_EQ(int{ending.at_exit.opmode}, int{transmit});
    EXPECT_EQ(ending.at_exit.tx_latch, 1);
}

TEST_F(Radio, SendPayloadNeitherReadsNorChangesTheMode)
{
    const Bytes payload = counting(4, 0x42, 1);
    bring_up();
    enter(transmit);
    // Makes the driver's record disagree with the chip. If the call consulted or updated the mode,
    // it would show as a mode write or as a changed byte below.
    radio_data.mode = standby;  // the host's own byte; the chip stays in transmit
    const size_t first = simboard_spi_transaction_count(simboard_rfm69_spi_id());
    const size_t first_write = simboard_rfm69_write_count();

    // The length byte 0x42 is 66, past the 8 bytes sent, so the computed second flag byte is 0.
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
    // Function and latch of each line, in the order of lines, so the loop below can compare by
    // index.
    std::vector<std::pair<unsigned, int>> before;
    for (const unsigned pin : lines) {
        before.emplace_back(simboard_pin_function(pin), simboard_pin_latch(pin));
    }
    const size_t mappings = simboard_mapping_count();
    simboard_clear_accesses();

    EXPECT_EQ(capture_stdout(radio_finished), "radio_finished\n");
    // Not one GPIO access is logged, so the call neither drives nor even reads a pin.
    EXPECT_EQ(simboard_access_count(), 0u);
    for (size_t i = 0; i < std::size(lines); ++i) {
        EXPECT_EQ(simboard_pin_function(lines[i]), before[i].first) << "pin " << lines[i];
        EXPECT_EQ(simboard_pin_latch(lines[i]), before[i].second) << "pin " << lines[i];
    }
    // An ASSERT, because the index mappings - 1 below is meant for the mapping that existed before
    // the call.
    ASSERT_EQ(simboard_mapping_count(), mappings);
    simboard_mapping last{};
    ASSERT_EQ(simboard_mapping_at(mappings - 1, &last), 0);
    EXPECT_FALSE(last.unmapped);
    expect_state(transmit);

    // The driver must still work after radio_finished: a mode change goes through without another
    // radio_init.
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
        // Any address inside the library identifies it; the function's own serves here. Exit
        // status 4 marks a copy that could not be loaded and 5 one whose state is not zero.
        void *library = fresh_library_of(reinterpret_cast<void *>(&radio_finished));
        if (library == nullptr) {
            _exit(4);
        }
        // Looked up in the fresh copy, since a direct call would reach the library this process
        // already uses.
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
    // Changes only the configuration. The driver is expected to keep using the pins it took at
    // init, so the chip still answers on the old select.
    radioConfig.cs = moved_cs;
    simboard_clear_accesses();
    const size_t first = simboard_spi_transaction_count(simboard_rfm69_spi_id());

    const Script still_old = Script().enter(standby);
    EXPECT_EQ(enter(standby), still_old.out());
    EXPECT_EQ(match(still_old, chip_transactions(first), false).fault, "") << "still on pin 7";
    EXPECT_EQ(simboard_pin_function(moved_cs), 0u);
    // The function check shows only how pin 8 ends up. This scan also catches a set or clear of
    // its bit in between, which would have no effect on an input pin but would mean the new wiring
    // was already in use.
    for (size_t i = 0; i < simboard_access_count(); ++i) {
        simboard_access access{};
        simboard_access_at(i, &access);
        const bool drives = access.offset == SIMBOARD_GPSET0 || access.offset == SIMBOARD_GPCLR0;
        EXPECT_FALSE(drives && (access.value >> moved_cs & 1u) != 0) << "access " << i;
    }

    // The chip has to move to pin 8 before radio_init runs, or the driver would select a pin with
    // no chip on it and get no version.
    simboard_rfm69_detach();
    attach_chip(moved_cs);
    const Script expected = Script().init(0x24, "36\n");
    EXPECT_EQ(capture_stdout(radio_init), expected.out());
    // Read from index 0: the log of the newly attached chip must hold the steps of this init and
    // nothing from before.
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
    // Shows that the table's value is in place first, so the return to 0xE4 below can only come
    // from the reset.
    EXPECT_EQ(int{simboard_rfm69_register(0x07)}, 0x6C) << "the OOK table is loaded";

    EXPECT_EQ(capture_stdout(radio_reset), "");
    EXPECT_EQ(simboard_rfm69_reset_count(), resets + 1);
    EXPECT_EQ(simboard_pin_function(reset_pin), 1u);
    EXPECT_EQ(simboard_pin_latch(reset_pin), 0);
    EXPECT_EQ(radio_data.modulation, 0);
    // radio_reset pulses the line and nothing more. The driver still records receive and the RX
    // indicator stays lit, although the chip is back in standby; a mode call is needed to bring
    // them together.
    EXPECT_EQ(int{radio_data.mode}, int{receive});
    EXPECT_EQ(simboard_pin_latch(rx_indicator), 1);
    EXPECT_EQ(simboard_pin_latch(tx_indicator), 0);
    // Entering receive had changed the first five registers, for example 0x19 to 0x41, so these
    // values show a real return. The threshold was not written in this test and must simply hold
    // its reset value.
    const uint8_t reset_values[][2] = {{reg_opmode, 0x04}, {0x02, 0x00}, {0x07, 0xE4},
                                       {0x19, 0x86},       {0x37, 0x10}, {reg_fifo_thresh, 0x0F}};
    for (const auto &pair : reset_values) {
        EXPECT_EQ(int{simboard_rfm69_register(pair[0])}, int{pair[1]}) << "register " << int{pair[0]};
    }
}

}  // namespace

