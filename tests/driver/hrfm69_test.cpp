// The register-access layer against the simulated transceiver: the exact
// transactions each operation puts on the bus, what it traces, and the
// chip behaviour the layer and the radio above it rely on.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board_log.h"
#include "child.h"
#include "default_chip.h"
#include "radio_driver.h"
#include "simboard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One transaction as the bus saw it. Both directions have the same length, since SPI shifts a byte
// in for each byte out: miso[0] answers the address byte and miso[1] the first data byte.
struct Wire {
    Bytes mosi;
    Bytes miso;
};

// The driver's own bus: pins 7, 11, 10, 9, mode 0, no waits.
constexpr spi_config radio_bus = {7, 11, 10, 9, 0, 0, 0, 0, 0, 0};
// Raising this pin holds the simulated chip in reset, and lowering it again completes the pulse.
constexpr uint8_t reset_pin = 25;
// The 66th byte sets the full flag; a 67th is lost and flags the overrun.
constexpr uint8_t fifo_capacity = 66;
// One byte at the reset bit rate 0x1A0B: 8 bits at 32 MHz / 6667.
constexpr uint64_t reset_byte_ns = 6667u * 250u;
// 8 bits at the 250 kbit/s that set_fast_bitrate selects, in nanoseconds.
constexpr uint64_t fast_byte_ns = 32000u;

// Consecutive values from first, so that a lost or swapped byte shows. The cast wraps at 256;
// counting(66, 0x40) runs from 0x40 to 0x81.
Bytes counting(uint8_t count, uint8_t first)
{
    Bytes bytes(count);
    for (uint8_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

// Keeps only the host's side, for tests that care what was sent and not what the chip answered.
std::vector<Bytes> mosi_of(const std::vector<Wire> &transactions)
{
    std::vector<Bytes> mosi;
    for (const auto &transaction : transactions) {
        mosi.push_back(transaction.mosi);
    }
    return mosi;
}

// Uses EXPECT and not ASSERT because the fatal macros return without a value, which a function
// with a result cannot do.
simboard_rfm69_write last_write()
{
    simboard_rfm69_write write{};
    EXPECT_GT(simboard_rfm69_write_count(), 0u);
    EXPECT_EQ(simboard_rfm69_write_at(simboard_rfm69_write_count() - 1, &write), 0);
    return write;
}

// Names each instance after its case instead of its index. GoogleTest accepts only letters, digits
// and underscores here, and the names within one suite must differ.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case> &param_info)
{
    return param_info.param.name;
}

// Gives each test a freshly attached chip on the driver's bus, and a window on the transaction
// log. A test calls mark() after its preparations, then the operation under test, then wire() for
// just the transactions of that operation.
class Hrfm69Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside a called function ends only that function; this wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(attach_default_chip());
        port_ = simboard_rfm69_spi_id();
        ASSERT_GE(port_, 0);
        spi_init(&radio_bus);
        // Comes last, so that wire() leaves out whatever attaching the chip and starting the bus
        // put in the log.
        mark();
    }

    // wire() shows the transactions made after the latest mark.
    void mark() { seen_ = simboard_spi_transaction_count(port_); }

    // Copies the log from the mark to its present end and does not move the mark, so two calls in
    // a row return the same transactions and more.
    std::vector<Wire> wire() const
    {
        std::vector<Wire> found;
        for (size_t i = seen_; i < simboard_spi_transaction_count(port_); ++i) {
            // The call without buffers only asks for the length; the vectors are then made to that
            // size and filled by the second call.
            const long length = simboard_spi_transaction_at(port_, i, nullptr, nullptr, 0);
            Wire transaction{Bytes(static_cast<size_t>(length)), Bytes(static_cast<size_t>(length))};
            simboard_spi_transaction_at(port_, i, transaction.mosi.data(), transaction.miso.data(),
                                        transaction.mosi.size());
            found.push_back(transaction);
        }
        return found;
    }

    // Goes over the bus as one burst, so it shows up in wire() unless mark() follows. The length
    // must fit in a uint8_t; more than the free space overruns the FIFO.
    static void fill_fifo(const Bytes &bytes)
    {
        HRF_writefifo_burst(bytes.data(), static_cast<uint8_t>(bytes.size()));
    }

    // Writing the overrun bit drops the FIFO's content along with the flag, whether or not an
    // overrun has happened.
    static void empty_fifo() { HRF_writereg(SIMBOARD_RFM69_REG_IRQFLAGS2, SIMBOARD_RFM69_IRQ2_FIFO_OVERRUN); }

    // 32 MHz / 0x0080: 250 kbit/s, 32 us a byte.
    static void set_fast_bitrate()
    {
        // The two registers form one 16-bit divider, high byte first: 0x0080 is 128, and 32 MHz /
        // 128 gives 250 kbit/s.
        HRF_writereg(0x03, 0x00);
        HRF_writereg(0x04, 0x80);
    }

    // Packets of the FIFO's bytes alone: no preamble, no sync word, no CRC,
    // in the fixed length format (length > 0) or the unlimited one (0).
    static void send_bare_packets(uint8_t length)
    {
        HRF_writereg(SIMBOARD_RFM69_REG_PREAMBLEMSB, 0x00);
        HRF_writereg(SIMBOARD_RFM69_REG_PREAMBLELSB, 0x00);
        HRF_writereg(SIMBOARD_RFM69_REG_SYNCCONFIG, 0x18);  // SyncOn cleared
        HRF_writereg(SIMBOARD_RFM69_REG_PACKETCONFIG1, 0x00);
        HRF_writereg(SIMBOARD_RFM69_REG_PAYLOADLENGTH, length);
    }

    // Returns once the transmitter is ready, so that bytes put in the FIFO afterwards are governed
    // by the start condition alone and not by the mode change.
    static void enter_transmit()
    {
        HRF_writereg(SIMBOARD_RFM69_REG_OPMODE, SIMBOARD_RFM69_MODE_TRANSMIT);
        // Mask and value are the same two bits, 0x80 and 0x20, so the poll goes on until both are
        // set together.
        HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS1, SIMBOARD_RFM69_IRQ1_MODE_READY | SIMBOARD_RFM69_IRQ1_TX_READY, SIMBOARD_RFM69_IRQ1_MODE_READY | SIMBOARD_RFM69_IRQ1_TX_READY);
    }

    // Stays -1 until SetUp has found the bus the chip is attached to.
    int port_ = -1;
    // Index in the log of the first transaction wire() returns.
    size_t seen_ = 0;
};

// ---------------------------------------------------------------- writes

TEST_F(Hrfm69Test, WriteregTracesInDecimalAndAlwaysSetsTheWriteBit)
{
    // address is what the caller passes and the trace shows; mosi is what goes out, with bit 7
    // set; target is the register reached, with bit 7 stripped.
    struct Case {
        uint8_t address, value;
        const char *trace;
        Bytes mosi;
        uint8_t target;
    };
    // Register 0x3C goes out as 0xBC but is traced as 60, the caller's number. An address that
    // already has the bit, such as 0x81, goes out unchanged.
    const Case cases[] = {
        {0x81, 0xE1, "writereg 129 225\n", {0x81, 0xE1}, 0x01},
        {0x3C, 0x07, "writereg 60 7\n", {0xBC, 0x07}, 0x3C},
        {0x02, 0x00, "writereg 2 0\n", {0x82, 0x00}, 0x02},
        {0xFF, 0xFF, "writereg 255 255\n", {0xFF, 0xFF}, 0x7F},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        mark();
        EXPECT_EQ(capture_stdout([&] { HRF_writereg(c.address, c.value); }), c.trace);
        EXPECT_EQ(mosi_of(wire()), std::vector<Bytes>{c.mosi});
        EXPECT_EQ(simboard_rfm69_register(c.target), c.value);
        const auto write = last_write();
        EXPECT_EQ(write.address, c.target);
        EXPECT_EQ(write.value, c.value);
    }
    // Of the four writes only the one to register 0x01 touches the operating mode, so a single
    // change is logged, with the whole byte 0xE1.
    simboard_rfm69_mode_change change{};
    ASSERT_EQ(simboard_rfm69_mode_change_count(), 1u);
    ASSERT_EQ(simboard_rfm69_mode_change_at(0, &change), 0);
    EXPECT_EQ(change.opmode, 0xE1);
}

// The chip shifts out the previous content while the new one comes in: first the reset value 0x0F,
// then the 0x07 just written.
TEST_F(Hrfm69Test, WriteAnswersZeroThenTheOldContent)
{
    HRF_writereg(SIMBOARD_RFM69_REG_FIFOTHRESH, 0x07);
    HRF_writereg(SIMBOARD_RFM69_REG_FIFOTHRESH, 0x2A);
    const auto transactions = wire();
    ASSERT_EQ(transactions.size(), 2u);
    EXPECT_EQ(transactions[0].miso, (Bytes{0x00, 0x0F}));
    EXPECT_EQ(transactions[1].miso, (Bytes{0x00, 0x07}));
}

// ---------------------------------------------------------------- reads

TEST_F(Hrfm69Test, ReadregIsOneSilentTransactionReturningTheContent)
{
    // 0x00 and 0xFF are also what a bus without a chip returns; HRF_readreg passes them on like
    // any other content and leaves the judgement to its caller.
    for (const uint8_t version : {0x24, 0x23, 0x25, 0x00, 0xFF}) {
        SCOPED_TRACE(version);
        simboard_rfm69_set_version(version);
        mark();
        uint8_t read = 0;
        EXPECT_EQ(capture_stdout([&] { read = HRF_readreg(SIMBOARD_RFM69_REG_VERSION); }), "");
        EXPECT_EQ(read, version);
        const auto transactions = wire();
        ASSERT_EQ(transactions.size(), 1u);
        EXPECT_EQ(transactions[0].mosi, (Bytes{0x10, 0x00}));
        EXPECT_EQ(transactions[0].miso, (Bytes{0x00, version}));
    }
}

// The read sends its address as given, so 0x80 | 0x3C becomes the write command 0xBC, and the zero
// byte sent to clock the answer lands in the register.
TEST_F(Hrfm69Test, ReadregWithTheWriteBitSendsItUnchangedAndWritesZero)
{
    const size_t writes_before = simboard_rfm69_write_count();
    uint8_t read = 0;
    EXPECT_EQ(capture_stdout([&] { read = HRF_readreg(0x80 | SIMBOARD_RFM69_REG_FIFOTHRESH); }), "");
    EXPECT_EQ(read, 0x0F);  // the old content, as during any write
    EXPECT_EQ(mosi_of(wire()), (std::vector<Bytes>{{0xBC, 0x00}}));
    EXPECT_EQ(simboard_rfm69_register(SIMBOARD_RFM69_REG_FIFOTHRESH), 0x00);
    ASSERT_EQ(simboard_rfm69_write_count(), writes_before + 1);
    EXPECT_EQ(last_write().address, SIMBOARD_RFM69_REG_FIFOTHRESH);
}

// ---------------------------------------------------------------- FIFO burst

struct BurstCase {
    // Becomes part of the test's name through case_name, so it holds letters only.
    const char *name;
    // When false the test passes a null pointer, and zeros go out in place of data.
    bool with_buffer;
    // With a buffer this must not exceed the five bytes of the test's payload.
    uint8_t length;
    Bytes mosi;  // the whole transaction
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages; without
// it the parameter would appear as raw bytes.
void PrintTo(const BurstCase &c, std::ostream *os) { *os << c.name; }

// Takes the parameter through WithParamInterface because Hrfm69Test already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class WritefifoBurstTest : public Hrfm69Test, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(WritefifoBurstTest, IsOneTransactionIntoTheFifo)
{
    const auto &c = GetParam();
    const Bytes payload = {0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(capture_stdout([&] {
                  HRF_writefifo_burst(c.with_buffer ? payload.data() : nullptr, c.length);
              }),
              "");
    EXPECT_EQ(mosi_of(wire()), std::vector<Bytes>{c.mosi});
    EXPECT_EQ(simboard_rfm69_fifo_count(), c.length);
    // Looking at the FIFO register shows the oldest byte waiting, which is the first one after the
    // address, or 0 when nothing waits.
    EXPECT_EQ(simboard_rfm69_register(SIMBOARD_RFM69_REG_FIFO), c.length == 0 ? 0 : c.mosi[1]);
    // The FIFO is register 0x00 and the mode is 0x01, so a stepping address would have put the
    // second byte, 0x22, into the mode register.
    EXPECT_EQ(simboard_rfm69_register(SIMBOARD_RFM69_REG_OPMODE), SIMBOARD_RFM69_MODE_STANDBY);  // the address stayed put
}

// The empty burst still makes a transaction of one byte, 0x80, the FIFO's address with the write
// bit.
INSTANTIATE_TEST_SUITE_P(
    Bursts, WritefifoBurstTest,
    ::testing::Values(BurstCase{"EmptyStillSendsTheAddress", true, 0, {0x80}},
                      BurstCase{"NullBufferSendsZeros", false, 3, {0x80, 0x00, 0x00, 0x00}},
                      BurstCase{"PayloadInOrder", true, 5, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55}}),
    case_name<BurstCase>);

TEST_F(Hrfm69Test, ReadfifoBurstReadsInOrderInOneTransaction)
{
    fill_fifo({0x11, 0x22, 0x33, 0x44, 0x55});
    mark();
    // The sixth byte is a guard: 0xEE must survive a read of five.
    uint8_t buffer[6] = {0, 0, 0, 0, 0, 0xEE};
    HRF_readfifo_burst(buffer, 5);
    EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0xEE}));
    const auto transactions = wire();
    ASSERT_EQ(transactions.size(), 1u);
    // Six zeros: the FIFO's address 0x00 without the write bit, then one byte to clock out each of
    // the five. The parentheses matter, as braces would make a vector of the two values 6 and 0.
    EXPECT_EQ(transactions[0].mosi, Bytes(6, 0x00));
    EXPECT_EQ(transactions[0].miso, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(simboard_rfm69_fifo_count(), 0u);
}

// Each data byte clocked takes one from the FIFO, so a short read leaves the rest in order: 5 - 2
// leaves 3, and 2 more leave 1.
TEST_F(Hrfm69Test, ReadfifoBurstTakesOnlyTheBytesClockedOut)
{
    fill_fifo({0x11, 0x22, 0x33, 0x44, 0x55});
    uint8_t buffer[2] = {};
    HRF_readfifo_burst(buffer, 2);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0x11, 0x22}));
    EXPECT_EQ(simboard_rfm69_fifo_count(), 3u);

    mark();
    // A null buffer discards the bytes but still drains them, which is why the next read returns
    // the fifth byte, 0x55, and not the third.
    HRF_readfifo_burst(nullptr, 2);
    EXPECT_EQ(mosi_of(wire()), (std::vector<Bytes>{{0x00, 0x00, 0x00}}));
    EXPECT_EQ(simboard_rfm69_fifo_count(), 1u);
    EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_FIFO), 0x55);
    EXPECT_EQ(simboard_rfm69_fifo_count(), 0u);
}

// ---------------------------------------------------------------- check and poll

TEST_F(Hrfm69Test, CheckregComparesUnderTheMaskAfterOneRead)
{
    struct Case {
        uint8_t content, mask, value, expected;
    };
    // The mask applies to the content only. 0xFF & 0x0F is 0x0F, which differs from 0x1F; 0x5A &
    // 0xF0 is 0x50, which matches 0x50. Mask 0 with value 0 matches whatever the register holds.
    const Case cases[] = {
        {0xFF, 0x0F, 0x1F, 0},  // a value bit outside the mask never matches
        {0x1F, 0x0F, 0x1F, 0},
        {0x5A, 0x00, 0x00, 1},
        {0x5A, 0xF0, 0x50, 1},
        {0x5A, 0xF0, 0x40, 0},
        {0x5A, 0xFF, 0x5A, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.content) << " " << int(c.mask) << " " << int(c.value));
        // Sets the register in the model directly, so the case needs no bus write and HRF_writereg
        // prints no trace.
        simboard_rfm69_set_register(SIMBOARD_RFM69_REG_FIFOTHRESH, c.content);
        mark();
        EXPECT_EQ(HRF_checkreg(SIMBOARD_RFM69_REG_FIFOTHRESH, c.mask, c.value), c.expected);
        EXPECT_EQ(mosi_of(wire()), (std::vector<Bytes>{{SIMBOARD_RFM69_REG_FIFOTHRESH, 0x00}}));
    }
}

// In standby the chip already shows mode ready, 0x80, so the first read ends the poll.
TEST_F(Hrfm69Test, PollregWhoseConditionHoldsReadsOnce)
{
    EXPECT_EQ(capture_stdout([] { HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS1, 0x80, 0x80); }), "");
    const auto transactions = wire();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].mosi, (Bytes{0x27, 0x00}));
    EXPECT_EQ(transactions[0].miso, (Bytes{0x00, 0x80}));
}

// gpio_sim sits in read-only storage; a test makes its page writable for
// a moment to play a build whose pins are simulated.
// The protection of the mapping holding address, from /proc/self/maps. The
// read-only flag may share its page with code (as on arm64), which must
// stay executable.
int protection_of(uintptr_t address)
{
    // If the file cannot be opened, or no mapping holds the address, prot keeps its -1 and the
    // caller's check fails.
    FILE *maps = fopen("/proc/self/maps", "r");
    int prot = -1;
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    // Reads the address range and the permissions, such as r-xp, and skips the rest of the line.
    // The loop ends at the matching mapping or at the end of the file.
    while (maps != nullptr && prot < 0 && fscanf(maps, "%lx-%lx %4s%*[^\n]", &start, &end, perms) == 3) {
        // The end address in the maps file is the first one past the mapping, so it is excluded.
        if (address >= start && address < end) {
            prot = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                   (perms[2] == 'x' ? PROT_EXEC : 0);
        }
    }
    if (maps != nullptr) {
        fclose(maps);
    }
    return prot;
}

// Makes the flag's page writable, stores the value and puts the former protection back. A failed
// assertion returns from this function only; the test that called it carries on.
void set_gpio_sim(uint8_t value)
{
    auto *flag = const_cast<uint8_t *>(&gpio_sim);
    const auto page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // mprotect takes only page-aligned addresses, so the flag's address is rounded down: with
    // pages of 0x1000 bytes, 0x5012 becomes 0x5000. The flag is a single byte, so one page covers
    // it.
    void *page = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(flag) & ~(page_size - 1));
    const int prot = protection_of(reinterpret_cast<uintptr_t>(flag));
    ASSERT_GE(prot, 0);
    // Adds writing to the present rights instead of replacing them, so a page that also holds code
    // can still run it.
    ASSERT_EQ(mprotect(page, page_size, prot | PROT_WRITE), 0);
    *flag = value;
    ASSERT_EQ(mprotect(page, page_size, prot), 0);
}

TEST_F(Hrfm69Test, PollregWithSimulatedPinsBailsOutAtEveryCallWithoutTheBus)
{
    simboard_rfm69_set_faults(SIMBOARD_RFM69_MODE_READY_NEVER);  // a real poll would fail
    set_gpio_sim(1);
    // Drops the accesses made by SetUp, so that the count of 0 below speaks for the two polls
    // alone.
    simboard_clear_accesses();
    const std::string printed = capture_stdout([] {
        HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS1, 0x80, 0x80);
        HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS2, 0x40, 0x00);
    });
    // Put back before the checks, so that nothing after this line runs with simulated pins.
    set_gpio_sim(0);
    EXPECT_EQ(printed, "gpio simulated, bailing early to prevent lockup\n"
                       "gpio simulated, bailing early to prevent lockup\n");
    EXPECT_EQ(simboard_access_count(), 0u);
    EXPECT_TRUE(wire().empty());
}

// Transmit readiness follows mode readiness, so the two delays of 5000 us add up and the poll
// cannot end before 10 ms, 10000000 ns, after the mode was written.
TEST_F(Hrfm69Test, PollregReadsUntilTheModeIsReadyThenTxReady)
{
    simboard_rfm69_set_mode_delay_us(5000);
    simboard_rfm69_set_tx_ready_delay_us(5000);
    HRF_writereg(SIMBOARD_RFM69_REG_OPMODE, SIMBOARD_RFM69_MODE_TRANSMIT);
    const uint64_t written = last_write().time_ns;
    // Set after the mode write, so that only the poll's reads are left and each can be required to
    // be a read of register 0x27.
    mark();
    HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS1, 0xA0, 0xA0);
    EXPECT_GE(simboard_now_ns(), written + 10000000u);

    // The flags seen, in order, with repeats folded: none, mode, mode and tx.
    std::vector<uint8_t> seen;
    for (const auto &transaction : wire()) {
        ASSERT_EQ(transaction.mosi, (Bytes{0x27, 0x00}));
        // Keeps a value only when it differs from the last one kept: 0x00, 0x00, 0x80, 0x80, 0xA0
        // folds to 0x00, 0x80, 0xA0.
        if (seen.empty() || seen.back() != transaction.miso[1]) {
            seen.push_back(transaction.miso[1]);
        }
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x00, 0x80, 0xA0}));
}

// ---------------------------------------------------------------- clear FIFO

TEST_F(Hrfm69Test, ClearFifoOnAnEmptyFifoReadsTheFlagsOnce)
{
    HRF_clear_fifo();
    EXPECT_EQ(mosi_of(wire()), (std::vector<Bytes>{{0x28, 0x00}}));
}

// The flags are read before each byte and once more at the end to see the FIFO empty: 66 pairs and
// one read make 133 transactions.
TEST_F(Hrfm69Test, ClearFifoOnAFullFifoReadsEveryByteBetweenFlagReads)
{
    fill_fifo(counting(fifo_capacity, 0x40));
    ASSERT_EQ(simboard_rfm69_fifo_count(), fifo_capacity);
    mark();
    HRF_clear_fifo();
    const auto transactions = wire();
    ASSERT_EQ(transactions.size(), 2u * fifo_capacity + 1);
    for (size_t i = 0; i < fifo_capacity; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(transactions[2 * i].mosi, (Bytes{0x28, 0x00}));
        EXPECT_EQ(transactions[2 * i + 1].mosi, (Bytes{0x00, 0x00}));
        // The bytes come out oldest first, from 0x40 to 0x81.
        EXPECT_EQ(transactions[2 * i + 1].miso[1], 0x40 + i);
    }
    EXPECT_EQ(transactions.back().mosi, (Bytes{0x28, 0x00}));
    EXPECT_EQ(transactions.back().miso[1] & SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY, 0);
    EXPECT_EQ(simboard_rfm69_fifo_count(), 0u);
}

// ---------------------------------------------------------------- the chip

TEST_F(Hrfm69Test, FifoFlagsFollowTheCountAndThreshold)
{
    struct Case {
        uint8_t count, threshold, flags;
    };
    // 0x40 is not empty, 0x20 is more bytes than the threshold, 0x80 is full. 15 bytes over 0x0F
    // give 0x40 and 16 give 0x60. A threshold of 0x7F lies beyond the capacity, so a full FIFO
    // shows 0xC0. 0x83 counts as 3, which 4 bytes exceed.
    const Case cases[] = {
        {0, 0x0F, 0x00},  {1, 0x0F, 0x40},  {15, 0x0F, 0x40}, {16, 0x0F, 0x60},
        {65, 0x0F, 0x60}, {66, 0x0F, 0xE0}, {1, 0x00, 0x60},  {66, 0x7F, 0xC0},
        {4, 0x83, 0x60},  // bit 7 is the start condition, not part of the threshold
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.count) << " over " << int(c.threshold));
        // Each case needs its exact count, so the bytes of the case before are dropped first.
        empty_fifo();
        HRF_writereg(SIMBOARD_RFM69_REG_FIFOTHRESH, c.threshold);
        fill_fifo(counting(c.count, 0));
        EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2), c.flags);
    }
    // The peak is the highest count over all the cases, so emptying the FIFO in between does not
    // lower it.
    EXPECT_EQ(simboard_rfm69_fifo_peak(), fifo_capacity);
}

TEST_F(Hrfm69Test, WriteIntoAFullFifoLosesTheByteAndFlagsOverrun)
{
    fill_fifo(counting(fifo_capacity, 0));
    fill_fifo({0xEE});
    // 0xF0 is full, not empty and over the threshold, plus 0x10 for the overrun. The 0xEE is gone,
    // as the later read of all 66 bytes shows.
    EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2), 0xF0);
    EXPECT_EQ(simboard_rfm69_fifo_count(), fifo_capacity);

    HRF_writereg(SIMBOARD_RFM69_REG_IRQFLAGS2, 0xEF);  // every bit but overrun: read only
    EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2), 0xF0);

    Bytes read(fifo_capacity);
    HRF_readfifo_burst(read.data(), fifo_capacity);
    EXPECT_EQ(read, counting(fifo_capacity, 0));
    EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2), SIMBOARD_RFM69_IRQ2_FIFO_OVERRUN);  // reading does not clear it

    // New bytes go in while the flag is still set, to show that clearing the flag throws them away
    // too.
    fill_fifo({1, 2, 3});
    HRF_writereg(SIMBOARD_RFM69_REG_IRQFLAGS2, SIMBOARD_RFM69_IRQ2_FIFO_OVERRUN);
    EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2), 0x00);
    EXPECT_EQ(simboard_rfm69_fifo_count(), 0u);
}

// The fault does not touch the flags by itself; it raises the overrun when the next byte arrives.
// Unlike a real overrun it keeps the byte, so the count reaches 2.
TEST_F(Hrfm69Test, OverrunFaultFlagsTheNextFifoByte)
{
    fill_fifo({1});
    simboard_rfm69_set_faults(SIMBOARD_RFM69_FIFO_OVERRUN);
    EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2), SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY);
    fill_fifo({2});
    EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2), SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY | SIMBOARD_RFM69_IRQ2_FIFO_OVERRUN);
    EXPECT_EQ(simboard_rfm69_fifo_count(), 2u);
}

TEST_F(Hrfm69Test, ReadOnlyRegistersIgnoreWrites)
{
    HRF_writereg(SIMBOARD_RFM69_REG_VERSION, 0x55);
    HRF_writereg(SIMBOARD_RFM69_REG_IRQFLAGS1, 0x00);
    EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_VERSION), 0x24);
    EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS1), SIMBOARD_RFM69_IRQ1_MODE_READY);
    EXPECT_EQ(simboard_rfm69_write_count(), 2u);  // the log still shows what the host wrote
}

// Uses the bus directly to send several bytes to an ordinary register in one selection. 0x87 is
// register 0x07 with the write bit, and the next three bytes go to 0x07, 0x08 and 0x09.
TEST_F(Hrfm69Test, BurstAccessStepsTheAddress)
{
    spi_select();
    for (const uint8_t byte : {0x87, 0x6C, 0x7A, 0xE1}) {
        spi_byte(byte);
    }
    spi_deselect();
    spi_select();
    for (int i = 0; i < 4; ++i) {
        spi_byte(i == 0 ? 0x07 : 0x00);
    }
    spi_deselect();
    const auto transactions = wire();
    ASSERT_EQ(transactions.size(), 2u);
    EXPECT_EQ(transactions[0].miso, (Bytes{0x00, 0xE4, 0xC0, 0x00}));  // old contents
    EXPECT_EQ(transactions[1].miso, (Bytes{0x00, 0x6C, 0x7A, 0xE1}));
    for (const uint8_t address : {0x07, 0x08, 0x09}) {
        // miso[0] answers the address byte, so register 0x07 is at index 1, 0x08 at 2 and 0x09 at
        // 3.
        EXPECT_EQ(simboard_rfm69_register(address), transactions[1].miso[address - 0x06]);
    }
    // The burst stops with the last byte sent; the register after it is untouched.
    EXPECT_EQ(simboard_rfm69_register(0x0A), 0x00);
}

TEST_F(Hrfm69Test, ResetPulseRestoresEveryRegisterAndIgnoresTheBusMeanwhile)
{
    struct Reset {
        uint8_t address, value;
    };
    const Reset reset_values[] = {
        {0x01, 0x04}, {0x02, 0x00}, {0x03, 0x1A}, {0x04, 0x0B}, {0x05, 0x00}, {0x06, 0x52},
        {0x07, 0xE4}, {0x08, 0xC0}, {0x09, 0x00}, {0x10, 0x23}, {0x19, 0x86}, {0x27, 0x80},
        {0x28, 0x00}, {0x2C, 0x00}, {0x2D, 0x03}, {0x2E, 0x98}, {0x37, 0x10}, {0x38, 0x40},
        {0x3C, 0x0F},
    };
    // The version is a property of the chip and survives the pulse, which is why the table expects
    // 0x23 for register 0x10.
    simboard_rfm69_set_version(0x23);
    simboard_rfm69_set_mode_delay_us(1000000);  // still switching when the pulse comes
    for (const auto &entry : reset_values) {
        if (entry.address != SIMBOARD_RFM69_REG_VERSION && entry.address != SIMBOARD_RFM69_REG_IRQFLAGS1) {
            // Inverting the bits under 0x6F makes each written value differ from its reset value:
            // 0x1A becomes 0xE5 & 0x6F, 0x65. The two registers left out ignore writes.
            HRF_writereg(entry.address, static_cast<uint8_t>(~entry.value & 0x6F));
        }
    }
    fill_fifo({1, 2, 3});

    gpio_setout(reset_pin);
    gpio_high(reset_pin);
    mark();
    // Taken with the chip already held in reset, to show that a write made meanwhile does not even
    // reach the log.
    const size_t writes = simboard_rfm69_write_count();
    EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_VERSION), 0x00);
    HRF_writereg(0x02, 0x55);
    EXPECT_EQ(wire().back().miso, (Bytes{0x00, 0x00}));
    EXPECT_EQ(simboard_rfm69_write_count(), writes);
    EXPECT_EQ(simboard_rfm69_reset_count(), 0u);
    // The falling edge completes the pulse: the count is still 0 while the pin is high and 1 after
    // this.
    gpio_low(reset_pin);

    EXPECT_EQ(simboard_rfm69_reset_count(), 1u);
    EXPECT_EQ(simboard_rfm69_fifo_count(), 0u);
    for (const auto &entry : reset_values) {
        SCOPED_TRACE(int(entry.address));
        EXPECT_EQ(HRF_readreg(entry.address), entry.value);
    }
}

// Three bytes do not exceed the threshold of 3, so nothing is sent; two more make five and the
// packet starts.
TEST_F(Hrfm69Test, TransmitterSendsAtTheBitRateOnceTheStartConditionHolds)
{
    send_bare_packets(5);  // PacketSent as the fifth byte's last bit goes
    enter_transmit();
    HRF_writereg(SIMBOARD_RFM69_REG_FIFOTHRESH, 0x03);  // start once more than 3 bytes wait
    fill_fifo({0xA1, 0xA2, 0xA3});
    // Each read takes model time, which gives a transmitter that started too early the chance to
    // show itself.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2), SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY);
    }
    EXPECT_EQ(simboard_rfm69_air_count(), 0u);

    const uint64_t before_start = simboard_now_ns();
    fill_fifo({0xA4, 0xA5});
    HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS2, 0x08, 0x08);  // PacketSent
    EXPECT_EQ(simboard_rfm69_fifo_count(), 0u);

    const auto air = board_air_log();
    ASSERT_EQ(air.size(), 5u);
    EXPECT_GE(air[0].time_ns, before_start);
    for (size_t i = 0; i < air.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(air[i].value, 0xA1 + i);
        // Exact, not approximate: once started the bytes follow each other without a gap, 6667 *
        // 250 = 1666750 ns apart.
        EXPECT_EQ(air[i].time_ns, air[0].time_ns + i * reset_byte_ns);
    }
    // PacketSent marks the end of the last byte, not its start, so the poll cannot return before
    // that byte's full time has passed.
    EXPECT_GE(simboard_now_ns(), air.back().time_ns + reset_byte_ns);
}

// With a threshold of 2 three bytes start the transmitter. The two that follow its stop wait in
// the FIFO, and only the sixth byte makes three again and starts it anew.
TEST_F(Hrfm69Test, TransmitterStopsWhenEmptyAndWaitsForTheStartConditionAgain)
{
    send_bare_packets(3);  // the first packet, 3 bytes, ends with the FIFO empty
    enter_transmit();
    set_fast_bitrate();
    HRF_writereg(SIMBOARD_RFM69_REG_FIFOTHRESH, 0x02);
    fill_fifo({0x01, 0x02, 0x03});
    HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS2, 0x08, 0x08);  // PacketSent
    fill_fifo({0x04, 0x05});
    for (int i = 0; i < 5; ++i) {
        HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2);
    }
    EXPECT_EQ(simboard_rfm69_fifo_count(), 2u);
    EXPECT_EQ(simboard_rfm69_air_count(), 3u);
    fill_fifo({0x06});
    // Waits for the FIFO to empty; by then the last byte has been taken for sending and is in the
    // air log.
    HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS2, SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY, 0);

    const auto air = board_air_log();
    ASSERT_EQ(air.size(), 6u);
    EXPECT_EQ(air[3].value, 0x04);
    EXPECT_GT(air[3].time_ns, air[2].time_ns + fast_byte_ns);  // a new start, not the next slot
    EXPECT_EQ(air[4].time_ns, air[3].time_ns + fast_byte_ns);
    EXPECT_EQ(air[5].time_ns, air[3].time_ns + 2 * fast_byte_ns);
}

TEST_F(Hrfm69Test, FifoThatNeverDrainsKeepsTheTransmitterSilent)
{
    send_bare_packets(0);
    enter_transmit();
    set_fast_bitrate();
    // Bit 7 selects the start condition and the threshold itself is 0, so a single byte would
    // normally start sending and the level flag is set as well.
    HRF_writereg(SIMBOARD_RFM69_REG_FIFOTHRESH, 0x80);  // start on a non-empty FIFO
    // Comes before the bytes, as they would otherwise meet the start condition at once.
    simboard_rfm69_set_faults(SIMBOARD_RFM69_FIFO_NEVER_DRAINS);
    fill_fifo({0x01, 0x02});
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2), SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY | SIMBOARD_RFM69_IRQ2_FIFO_LEVEL);
    }
    EXPECT_EQ(simboard_rfm69_air_count(), 0u);
    // The bytes were only held back, not lost: without the fault the same two go out.
    simboard_rfm69_set_faults(0);
    HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS2, SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY, 0);
    EXPECT_EQ(simboard_rfm69_air_count(), 2u);
}

// ---------------------------------------------------------------- no chip

TEST_F(Hrfm69Test, AbsentChipAnswersTheIdleLevelAndKeepsNothing)
{
    struct Case {
        unsigned fault;
        uint8_t line;
    };
    // An idle line answers every byte with its own level, the address byte of a write included,
    // whereas a present chip answers that one with 0x00.
    for (const auto &c : {Case{SIMBOARD_RFM69_NO_CHIP_LOW, 0x00}, Case{SIMBOARD_RFM69_NO_CHIP_HIGH, 0xFF}}) {
        SCOPED_TRACE(c.fault);
        simboard_rfm69_set_faults(c.fault);
        const size_t writes = simboard_rfm69_write_count();
        mark();
        HRF_writereg(SIMBOARD_RFM69_REG_FIFOTHRESH, 0x01);
        EXPECT_EQ(HRF_readreg(SIMBOARD_RFM69_REG_VERSION), c.line);
        const auto transactions = wire();
        ASSERT_EQ(transactions.size(), 2u);
        EXPECT_EQ(transactions[0].miso, Bytes(2, c.line));
        EXPECT_EQ(transactions[1].miso, Bytes(2, c.line));
        EXPECT_EQ(simboard_rfm69_write_count(), writes);
        // The write of 0x01 was lost and the register keeps its reset value 0x0F.
        EXPECT_EQ(simboard_rfm69_register(SIMBOARD_RFM69_REG_FIFOTHRESH), 0x0F);
    }
}

// 0xFF has every bit set, so one read satisfies the poll although no chip is there. A returned
// wait for mode ready is therefore no proof of a chip.
TEST_F(Hrfm69Test, LineStuckHighPassesAWaitForModeReadyAtOnce)
{
    simboard_rfm69_set_faults(SIMBOARD_RFM69_NO_CHIP_HIGH);
    HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS1, SIMBOARD_RFM69_IRQ1_MODE_READY, SIMBOARD_RFM69_IRQ1_MODE_READY);
    EXPECT_EQ(mosi_of(wire()), (std::vector<Bytes>{{0x27, 0x00}}));
}

// A line stuck high shows the FIFO never empty: the clear gives up as the
// poll does, instead of reading for ever.
TEST_F(Hrfm69Test, ClearFifoOnALineStuckHighEndsTheProcessWithTheMessage)
{
    simboard_rfm69_set_faults(SIMBOARD_RFM69_NO_CHIP_HIGH);
    // The call ends its process, so it runs in a child, and the parent compares the exit status
    // and the two output streams.
    const auto outcome = run_in_child([] { HRF_clear_fifo(); }, 60);
    EXPECT_FALSE(outcome.hung);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "HRF_clear_fifo: register 0x28 still showed the FIFO not empty (0x40) after 2 s: "
                           "is the transceiver connected and powered?\n");
}

// ---------------------------------------------------------------- the bounded poll

struct StuckCase {
    const char *name;
    unsigned faults;
    // Preparation that needs a working chip, run before the fault is set. A null entry makes an
    // empty function, which the test skips.
    std::function<void()> before;
    uint8_t address, mask, value;
    const char *message;
};

void PrintTo(const StuckCase &c, std::ostream *os) { *os << c.name; }

// Hrfm69Test supplies the chip and the bus, StuckCase the fault and the condition that never
// holds.
class StuckPollTest : public Hrfm69Test, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckPollTest, EndsTheProcessWithTheMessage)
{
    const auto &c = GetParam();
    if (c.before) {
        c.before();
    }
    // Set in the parent, after the preparation, so that the child starts with the fault in place.
    simboard_rfm69_set_faults(c.faults);
    const auto outcome = run_in_child([&] { HRF_pollreg(c.address, c.mask, c.value); }, 60);
    EXPECT_FALSE(outcome.hung);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.message);
}

// Shared by two cases: from the poll's side a missing chip that reads 0x00 and one that never gets
// ready look the same.
const char mode_ready_message[] =
    "HRF_pollreg: register 0x27 never read 0x80 under mask 0x80 in 2 s: "
    "is the transceiver connected and powered?\n";

// TxReadyNever has to write the transmit mode first. Its mask 0xA0 asks for two bits, and the
// missing 0x20 alone keeps the poll from ending.
INSTANTIATE_TEST_SUITE_P(
    Faults, StuckPollTest,
    ::testing::Values(
        StuckCase{"NoChipLow", SIMBOARD_RFM69_NO_CHIP_LOW, nullptr, 0x27, 0x80, 0x80,
                  mode_ready_message},
        StuckCase{"ModeReadyNever", SIMBOARD_RFM69_MODE_READY_NEVER, nullptr, 0x27, 0x80, 0x80,
                  mode_ready_message},
        // A line stuck high satisfies every wait for a set bit; it is caught by a wait for a clear one.
        StuckCase{"NoChipHigh", SIMBOARD_RFM69_NO_CHIP_HIGH, nullptr, 0x28, 0x40, 0x00,
                  "HRF_pollreg: register 0x28 never read 0x00 under mask 0x40 in 2 s: "
                  "is the transceiver connected and powered?\n"},
        StuckCase{"TxReadyNever", SIMBOARD_RFM69_TX_READY_NEVER,
                  [] { HRF_writereg(SIMBOARD_RFM69_REG_OPMODE, SIMBOARD_RFM69_MODE_TRANSMIT); }, 0x27, 0xA0, 0xA0,
                  "HRF_pollreg: register 0x27 never read 0xA0 under mask 0xA0 in 2 s: "
                  "is the transceiver connected and powered?\n"}),
    case_name<StuckCase>);

// ---------------------------------------------------------------- a host held up

// A host can be held up past the 2 s limit in the middle of a wait
// (preempted on a loaded machine, stopped and continued). Here a scripted
// slave answers in place of the chip on a bus so slow, in model pace,
// that every transaction outlasts the limit: the first answer is read
// before the deadline, the next ones after it.
struct HeldUpCase {
    const char *name;
    // Two bytes per register read, the first under the address. Left empty, it stands for a line
    // stuck high.
    Bytes replies;  // MISO, byte after byte, across transactions
    std::function<void()> wait;
    int status;
    // Empty when the wait gave up, because the count is printed only after it returns.
    const char *out;  // the transactions made, when the wait returned
    const char *err;
};

void PrintTo(const HeldUpCase &c, std::ostream *os) { *os << c.name; }

// The answers to a clear of this many bytes: for each one a flag read (0x00, 0x40) and a data read
// (0x00, 0x5A), then a flag read showing empty. 66 bytes make 266 replies in 133 transactions.
Bytes fifo_reads_then_empty(size_t bytes)
{
    Bytes replies;
    for (size_t i = 0; i < bytes; ++i) {
        replies.insert(replies.end(), {0x00, SIMBOARD_RFM69_IRQ2_FIFO_NOT_EMPTY, 0x00, 0x5A});
    }
    replies.insert(replies.end(), {0x00, 0x00});
    return replies;
}

// Does not build on Hrfm69Test, whose SetUp attaches the chip; here the scripted slave takes its
// place on the same pins.
class HeldUpWaitTest : public ::testing::TestWithParam<HeldUpCase> {};

TEST_P(HeldUpWaitTest, EndsOnWhatTheBusShowsAfterTheDeadline)
{
    const auto &c = GetParam();
    simboard_reset();
    const simboard_spi_wiring wiring{radio_bus.cs, radio_bus.sclk, radio_bus.mosi, radio_bus.miso, 0, 0};
    const int slave = simboard_spi_attach(&wiring);
    ASSERT_GE(slave, 0);
    if (c.replies.empty()) {
        simboard_spi_reply_level(slave, 1);
    } else {
        simboard_spi_reply_bytes(slave, c.replies.data(), c.replies.size());
    }
    spi_init(&radio_bus);
    // Follows spi_init, so that only the wait runs at the slow pace.
    simboard_set_access_costs(1000, 100000000);  // 0.1 s a load: over 3 s a transaction
    const auto outcome = run_in_child(
        [&] {
            c.wait();
            // The child prints its own transaction count, so the number comes back to the parent
            // with the output.
            printf("%zu\n", simboard_spi_transaction_count(slave));
        },
        120);
    simboard_set_access_ns(20000);
    EXPECT_FALSE(outcome.hung);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
}

// The poll's second answer, 0x08, arrives after the deadline and still counts, so it returns after
// 2 transactions. The clear goes on while bytes keep coming and ends after 133, but on a line
// stuck high it gives up with status 255.
INSTANTIATE_TEST_SUITE_P(
    SlowBus, HeldUpWaitTest,
    ::testing::Values(
        HeldUpCase{"PollReadsOnceMoreAfterTheDeadline", {0x00, 0x00, 0x00, SIMBOARD_RFM69_IRQ2_PACKET_SENT},
                   [] { HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS2, 0x08, 0x08); }, 0, "2\n", ""},
        HeldUpCase{"ClearFifoEmptiesAWholeFifoPastTheDeadline", fifo_reads_then_empty(fifo_capacity),
                   [] { HRF_clear_fifo(); }, 0, "133\n", ""},
        HeldUpCase{"ClearFifoStillGivesUpOnALineStuckHigh", {}, [] { HRF_clear_fifo(); }, 255, "",
                   "HRF_clear_fifo: register 0x28 still showed the FIFO not empty (0x40) after 2 s: "
                   "is the transceiver connected and powered?\n"}),
    case_name<HeldUpCase>);

}  // namespace
