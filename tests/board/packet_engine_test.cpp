// The transceiver's packet engine against the datasheet's statements:
// the three packet formats, preamble and sync word, TxStartCondition both
// ways, continuous mode; and the packets as the board's report shows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "probes/report.h"
#include "radio_driver.h"
#include "simboard.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr spi_config radio_bus = {7, 11, 10, 9, 0, 0, 0, 0, 0, 0};
// OOK's fastest bit rate, RegBitrate 977 (32.768 kbit/s): a byte is 8
// bits of 977 / 32 MHz.
constexpr uint8_t bitrate_msb = 977 >> 8;
constexpr uint8_t bitrate_lsb = 977 & 0xFF;
constexpr uint64_t byte_ns = 977u * 250u;
// A GPIO access of 100 ns: a register access takes some 8 us, far less
// than a byte on air, so a burst is in the FIFO before its bytes go out.
constexpr uint32_t access_ns = 100;

constexpr uint8_t variable = SIMBOARD_RFM69_PACKET_VARIABLE;
constexpr uint8_t fixed = 0x00;  // unlimited with PayloadLength 0
constexpr uint8_t start_not_empty = SIMBOARD_RFM69_FIFOTHRESH_START_NOT_EMPTY;
constexpr uint8_t sync_2_bytes = SIMBOARD_RFM69_SYNC_ON | (1u << SIMBOARD_RFM69_SYNC_SIZE_SHIFT);
constexpr uint8_t packet_data_ook = 0x08;     // RegDataModul: packet mode, OOK
constexpr uint8_t continuous_ook = 0x68;      // continuous mode without bit synchronizer, OOK
constexpr int never = -1;

struct PacketCase {
    const char *what;
    uint8_t data_modul;
    uint8_t packet_config1;
    uint8_t payload_length;
    uint8_t preamble_lsb;
    uint8_t sync_config;  // RegSyncValue1, 2 = 0x2D, 0xD4
    uint8_t fifo_thresh;
    Bytes first;          // written once the transmitter is up
    Bytes then;           // written once the first bytes had time to go
    Bytes air_first;      // on air before `then` is written
    Bytes air;            // on air at the end
    int sent_after;       // bytes on air when PacketSent comes, or never
    size_t packets;       // framed by the chip, an open one included
    size_t underruns;
};

void PrintTo(const PacketCase &c, std::ostream *out) { *out << c.what; }

// Each row is one statement of the datasheet (RegPacketConfig1 bit 7,
// RegPayloadLength, RegPreamble*, RegSyncConfig, RegFifoThresh).
const PacketCase packet_cases[] = {
    // Variable length: the first byte is the length L, goes on air, and
    // PacketSent follows the last bit of the L bytes after it.
    {"variable_length_byte_3", packet_data_ook, variable, 0, 0, 0, start_not_empty,
     {0x03, 0xA1, 0xA2, 0xA3}, {}, {0x03, 0xA1, 0xA2, 0xA3}, {0x03, 0xA1, 0xA2, 0xA3}, 4, 1, 0},
    {"variable_length_byte_0", packet_data_ook, variable, 0, 0, 0, start_not_empty,
     {0x00}, {}, {0x00}, {0x00}, 1, 1, 0},
    // The first byte of the next packet is its own length.
    {"variable_two_packets", packet_data_ook, variable, 0, 0, 0, start_not_empty,
     {0x01, 0xAA, 0x02, 0xBB, 0xCC}, {}, {0x01, 0xAA, 0x02, 0xBB, 0xCC}, {0x01, 0xAA, 0x02, 0xBB, 0xCC},
     2, 2, 0},
    // 0xC0 announces 192 bytes: 4 bytes never end the packet.
    {"variable_length_byte_c0_runs_dry", packet_data_ook, variable, 0, 0, 0, start_not_empty,
     {0xC0, 0xFF, 0xEE, 0x42}, {}, {0xC0, 0xFF, 0xEE, 0x42}, {0xC0, 0xFF, 0xEE, 0x42}, never, 1, 1},
    // A packet that ran dry goes on with the next byte written.
    {"variable_resumes_after_running_dry", packet_data_ook, variable, 0, 0, 0, start_not_empty,
     {0x03, 0x11}, {0x22, 0x33}, {0x03, 0x11}, {0x03, 0x11, 0x22, 0x33}, 4, 1, 1},
    // Fixed length: PayloadLength bytes a packet, no length byte.
    {"fixed_length_4", packet_data_ook, fixed, 4, 0, 0, start_not_empty,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 4, 2, 1},
    // Unlimited length: the FIFO's bytes for as long as it is filled, no
    // PacketSent; bytes after the FIFO ran dry show as an underrun.
    {"unlimited_length", packet_data_ook, fixed, 0, 0, 0, start_not_empty,
     {0xC0, 0xFF, 0xEE, 0x42}, {0x00, 0x01}, {0xC0, 0xFF, 0xEE, 0x42}, {0xC0, 0xFF, 0xEE, 0x42, 0x00, 0x01},
     never, 1, 1},
    // Preamble (0xAA bytes) and sync word before the payload.
    {"preamble_3_sync_2_fixed_2", packet_data_ook, fixed, 2, 3, sync_2_bytes, start_not_empty,
     {0x5A, 0xA5}, {}, {0xAA, 0xAA, 0xAA, 0x2D, 0xD4, 0x5A, 0xA5}, {0xAA, 0xAA, 0xAA, 0x2D, 0xD4, 0x5A, 0xA5},
     7, 1, 0},
    {"preamble_1_variable", packet_data_ook, variable, 0, 1, 0, start_not_empty,
     {0x01, 0x77}, {}, {0xAA, 0x01, 0x77}, {0xAA, 0x01, 0x77}, 3, 1, 0},
    // TxStartCondition 0: nothing until the FIFO holds more than the
    // threshold. (An unlimited packet that ends dry has no underrun.)
    {"start_on_level_threshold_3", packet_data_ook, fixed, 0, 0, 0, 3,
     {0x01, 0x02, 0x03}, {0x04}, {}, {0x01, 0x02, 0x03, 0x04}, never, 1, 0},
    // ... and again for every packet: the second, three bytes, never starts.
    {"start_on_level_each_packet", packet_data_ook, variable, 0, 0, 0, 3,
     {0x01, 0xAA}, {0x02, 0xBB, 0xCC}, {}, {0x01, 0xAA}, 2, 1, 0},
    // TxStartCondition 1: the first byte starts it.
    {"start_not_empty", packet_data_ook, fixed, 0, 0, 0, start_not_empty | 3,
     {0x81}, {0x82}, {0x81}, {0x81, 0x82}, never, 1, 1},
    // Continuous mode: no packet engine, DIO2 is the data line.
    {"continuous_mode_sends_no_fifo_byte", continuous_ook, variable, 0, 0, 0, start_not_empty,
     {0x00, 0x01}, {}, {}, {}, never, 0, 0},
};

class PacketEngine : public ::testing::TestWithParam<PacketCase> {
protected:
    void SetUp() override
    {
        simboard_reset();
        simboard_set_access_ns(access_ns);
        simboard_rfm69_wiring wiring{};
        simboard_rfm69_default_wiring(&wiring);
        ASSERT_EQ(simboard_rfm69_attach(&wiring), 0);
        spi_init(&radio_bus);
    }

    void TearDown() override { simboard_reset(); }

    static void configure(const PacketCase &c)
    {
        const uint8_t pairs[][2] = {{0x02, c.data_modul},  {0x03, bitrate_msb},  {0x04, bitrate_lsb},
                                    {0x2C, 0x00},          {0x2D, c.preamble_lsb},
                                    {0x2E, c.sync_config}, {0x2F, 0x2D},         {0x30, 0xD4},
                                    {0x37, c.packet_config1}, {0x38, c.payload_length}, {0x3C, c.fifo_thresh}};
        for (const auto &pair : pairs) {
            HRF_writereg(pair[0], pair[1]);
        }
        HRF_writereg(SIMBOARD_RFM69_REG_OPMODE, SIMBOARD_RFM69_MODE_TRANSMIT);
        const uint8_t up = SIMBOARD_RFM69_IRQ1_MODE_READY | SIMBOARD_RFM69_IRQ1_TX_READY;
        HRF_pollreg(SIMBOARD_RFM69_REG_IRQFLAGS1, up, up);
    }

    static void write_fifo(const Bytes &bytes)
    {
        if (!bytes.empty()) {
            HRF_writefifo_burst(bytes.data(), static_cast<uint8_t>(bytes.size()));
        }
    }

    // Reads PacketSent until the board time passes until_ns: the board
    // time before the last read that saw it clear, and after the first
    // that saw it set (0: never).
    struct FlagSeen {
        uint64_t clear_before = 0;
        uint64_t set_after = 0;
    };
    static FlagSeen watch_packet_sent(uint64_t until_ns)
    {
        FlagSeen seen;
        while (simboard_now_ns() < until_ns) {
            const uint64_t before = simboard_now_ns();
            const bool set = (HRF_readreg(SIMBOARD_RFM69_REG_IRQFLAGS2) & SIMBOARD_RFM69_IRQ2_PACKET_SENT) != 0;
            if (set && seen.set_after == 0) {
                seen.set_after = simboard_now_ns();
            }
            if (!set) {
                seen.clear_before = before;
            }
        }
        return seen;
    }

    static std::vector<simboard_rfm69_air_byte> air()
    {
        std::vector<simboard_rfm69_air_byte> bytes(simboard_rfm69_air_count());
        for (size_t index = 0; index < bytes.size(); ++index) {
            simboard_rfm69_air_at(index, &bytes[index]);
        }
        return bytes;
    }

    static Bytes values(const std::vector<simboard_rfm69_air_byte> &bytes)
    {
        Bytes out;
        for (const simboard_rfm69_air_byte &byte : bytes) {
            out.push_back(byte.value);
        }
        return out;
    }
};

TEST_P(PacketEngine, PutsOnAirWhatTheDatasheetSays)
{
    const PacketCase &c = GetParam();
    configure(c);
    write_fifo(c.first);
    (void)watch_packet_sent(simboard_now_ns() + 12 * byte_ns);
    EXPECT_EQ(values(air()), c.air_first) << "before the second write";
    write_fifo(c.then);
    const FlagSeen seen = watch_packet_sent(simboard_now_ns() + 12 * byte_ns);
    const std::vector<simboard_rfm69_air_byte> sent = air();
    EXPECT_EQ(values(sent), c.air);
    EXPECT_EQ(simboard_rfm69_packet_count(), c.packets);
    EXPECT_EQ(simboard_rfm69_underrun_count(), c.underruns);
    if (c.sent_after == never) {
        EXPECT_EQ(seen.set_after, 0u) << "PacketSent came";
        return;
    }
    // The last bit of the packet's last byte: its first bit and 8 bits.
    ASSERT_GE(sent.size(), static_cast<size_t>(c.sent_after));
    const uint64_t last_bit = sent[static_cast<size_t>(c.sent_after) - 1].time_ns + byte_ns;
    ASSERT_NE(seen.set_after, 0u) << "PacketSent never came";
    EXPECT_LT(seen.clear_before, last_bit) << "PacketSent late";
    EXPECT_GE(seen.set_after, last_bit) << "PacketSent early";
    simboard_rfm69_packet first{};
    ASSERT_EQ(simboard_rfm69_packet_at(0, &first), 0);
    EXPECT_EQ(first.end, SIMBOARD_RFM69_PACKET_SENT);
    EXPECT_EQ(first.end_ns, last_bit);
}

INSTANTIATE_TEST_SUITE_P(Datasheet, PacketEngine, ::testing::ValuesIn(packet_cases), CaseName());

// The packets as the chip framed them: a variable length packet that ran
// dry and was cut by leaving transmit, in the chip's log and the report.
TEST_F(PacketEngine, ARunDryPacketIsCutWhenTransmitIsLeft)
{
    const PacketCase c = packet_cases[3];  // c0 ff ee 42, variable
    configure(c);
    write_fifo(c.first);
    (void)watch_packet_sent(simboard_now_ns() + 6 * byte_ns);
    HRF_writereg(SIMBOARD_RFM69_REG_OPMODE, SIMBOARD_RFM69_MODE_STANDBY);
    simboard_rfm69_packet packet{};
    ASSERT_EQ(simboard_rfm69_packet_count(), 1u);
    ASSERT_EQ(simboard_rfm69_packet_at(0, &packet), 0);
    EXPECT_EQ(packet.format, SIMBOARD_RFM69_VARIABLE);
    EXPECT_EQ(packet.length_known, 1);
    EXPECT_EQ(packet.announced, 0xC0u);
    EXPECT_EQ(packet.sent, 3u);
    EXPECT_EQ(packet.end, SIMBOARD_RFM69_PACKET_CUT);
    EXPECT_EQ(packet.byte_cut, 0) << "the last byte had gone";
    simboard_rfm69_mode_change standby{};
    ASSERT_EQ(simboard_rfm69_mode_change_at(simboard_rfm69_mode_change_count() - 1, &standby), 0);
    EXPECT_EQ(packet.end_ns, standby.time_ns);
    simboard_rfm69_underrun underrun{};
    ASSERT_EQ(simboard_rfm69_underrun_at(0, &underrun), 0);
    EXPECT_EQ(underrun.packet, 0u);
    EXPECT_EQ(underrun.after, 3u);
    const std::vector<simboard_rfm69_air_byte> sent = air();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(underrun.time_ns, sent[3].time_ns + byte_ns) << "when the fifth byte was due";
    EXPECT_EQ(simboard_rfm69_register(SIMBOARD_RFM69_REG_IRQFLAGS2) & SIMBOARD_RFM69_IRQ2_PACKET_SENT, 0);
}

simboard_rfm69_packet packet_of(int format, unsigned announced, size_t sent, int end, uint64_t end_ns)
{
    simboard_rfm69_packet packet{};
    packet.start_ns = 1000000;
    packet.format = format;
    packet.length_known = format != SIMBOARD_RFM69_UNLIMITED;
    packet.announced = announced;
    packet.sent = sent;
    packet.end = end;
    packet.end_ns = end_ns;
    return packet;
}

TEST(PacketReport, ShowsEachPacketBesideTheBytesOnAir)
{
    simboard::ReportFacts facts;
    facts.air = {0xC0, 0xFF, 0xEE, 0x42};
    facts.air_count = 4;
    facts.bitrate_register = 0x1A0B;
    facts.frf_register = 0x6C7AE1;
    simboard_rfm69_packet preambled = packet_of(SIMBOARD_RFM69_FIXED, 2, 2, SIMBOARD_RFM69_PACKET_SENT, 2500000);
    preambled.preamble_bytes = 3;
    preambled.sync_bytes = 2;
    simboard_rfm69_packet dry = packet_of(SIMBOARD_RFM69_VARIABLE, 0xC0, 3, SIMBOARD_RFM69_PACKET_CUT, 9000000);
    dry.underruns = 1;
    dry.byte_cut = 1;
    facts.packets = {preambled, dry, packet_of(SIMBOARD_RFM69_UNLIMITED, 0, 4, SIMBOARD_RFM69_PACKET_OPEN, 0)};
    facts.packet_count = 3;
    facts.underruns = {{8000000, 1, 3}};
    facts.underrun_count = 1;

    const std::string text = simboard::report_text(facts);
    // The trapped accesses' line sits between the air and the packets.
    EXPECT_NE(text.find("    c0 ff ee 42\n"
                        "  accesses         0 trapped\n"
                        "  packets          3 framed by the chip, 1 with PacketSent\n"
                        "    1 fixed from 1.000 ms: preamble 3, sync 2 bytes; 2 of 2 bytes sent, "
                        "PacketSent at 2.500 ms\n"
                        "    2 variable from 1.000 ms: length byte 0xC0, 3 of 192 bytes sent, FIFO dry 1 time, "
                        "cut at 9.000 ms inside a byte\n"
                        "    3 unlimited from 1.000 ms: 4 bytes sent, open\n"
                        "  FIFO underruns   1 (the FIFO empty inside a packet)\n"
                        "    packet 2 after 3 bytes at 8.000 ms\n"
                        "  stray accesses"),
              std::string::npos)
        << text;

    const std::string json = simboard::report_json(facts);
    EXPECT_NE(json.find("\"packets\":[{\"format\":\"fixed\",\"start_ns\":1000000,\"preamble_bytes\":3,"
                        "\"sync_bytes\":2,\"announced\":2,\"sent\":2,\"end\":\"sent\",\"end_ns\":2500000,"
                        "\"packet_sent_ns\":2500000,\"byte_cut\":false,\"underruns\":0},"
                        "{\"format\":\"variable\",\"start_ns\":1000000,\"preamble_bytes\":0,\"sync_bytes\":0,"
                        "\"announced\":192,\"sent\":3,\"end\":\"cut\",\"end_ns\":9000000,\"packet_sent_ns\":null,"
                        "\"byte_cut\":true,\"underruns\":1},"
                        "{\"format\":\"unlimited\",\"start_ns\":1000000,\"preamble_bytes\":0,\"sync_bytes\":0,"
                        "\"announced\":null,\"sent\":4,\"end\":\"open\",\"end_ns\":null,\"packet_sent_ns\":null,"
                        "\"byte_cut\":false,\"underruns\":0}],"
                        "\"underruns\":[{\"time_ns\":8000000,\"packet\":1,\"after\":3}],"),
              std::string::npos)
        << json;
}

TEST(PacketReport, NoPacketsNoLines)
{
    simboard::ReportFacts facts;
    const std::string text = simboard::report_text(facts);
    EXPECT_EQ(text.find("packets"), std::string::npos) << text;
    EXPECT_EQ(text.find("underruns"), std::string::npos) << text;
    EXPECT_NE(simboard::report_json(facts).find("\"packets\":[],\"underruns\":[],"), std::string::npos);
}

}  // namespace
