// The exit report rendered from facts made up here, without a board run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "probes/report.h"

namespace {

using simboard::ReportFacts;

// A short transmit run: a few writes, three mode changes, one burst.
ReportFacts small_run()
{
    // Several tests below start from these facts and change a few, so a new value here also moves
    // their expected strings. Derived figures follow from the inputs: a 122 ns cycle is 1 / 122 ns
    // = 8.197 MHz, and 3 bytes at 0x1A0B (6667 / 32 MHz a bit) take 24 x 208.34 us = 5.000 ms.
    ReportFacts facts;
    facts.setup.vcd_path = "/tmp/run.vcd";
    facts.board_time_ns = 12'345'678;
    facts.gpio_mappings = {{"/dev/mem", 0x3F200000, false}};
    facts.way = {SIMBOARD_WAY_MAPPING, "/dev/mem", {}};
    facts.wiring = {7, 11, 10, 9, 25, 0, 0};
    facts.spi_transactions = 9;
    facts.register_writes = 7;
    // 0x3B is here because the report has no name for it: the text falls back to Reg0x3B and the
    // JSON to a null name. Opmode 0x14 in the mode changes plays the same part for modes.
    facts.last_written = {{0x01, 0x04}, {0x03, 0x1A}, {0x04, 0x0B}, {0x07, 0x6C}, {0x3B, 0x01}};
    facts.mode_changes = {{1'000'000, 0x04}, {2'500'000, 0x0C}, {9'000'000, 0x14}};
    facts.bursts = 1;
    facts.burst_bytes = 3;
    facts.air = {0xC0, 0xFF, 0x01};
    facts.bitrate_register = 0x1A0B;
    facts.frf_register = 0x6C7AE1;
    facts.accesses = 1234;
    facts.pin_changes = 40;
    facts.shortest_cycle_ns = 122;
    return facts;
}

TEST(ReportText, ShowsEveryFactOfARun)
{
    // Compares the whole report, not a fragment, so the order of the lines, their padding and
    // every rounding are fixed here. A line added to the report for facts like these has to be
    // added here too.
    EXPECT_EQ(simboard::report_text(small_run()),
              "simboard report\n"
              "  board            pi3, fast pace, board time 12.346 ms\n"
              "  GPIO block       mapped /dev/mem at 0x3F200000\n"
              "  way to the pins  registers mapped through /dev/mem\n"
              "  transceiver      present, version 0x24; cs 7 sclk 11 mosi 10 miso 9 reset 25, "
              "select low, cpol 0\n"
              "  SPI transactions 9\n"
              "  SPI timing       no violation, clock up to 8.197 MHz (shortest cycle 122 ns)\n"
              "  register writes  7\n"
              "    RegOpMode(0x01)=0x04  RegBitrateMsb(0x03)=0x1A  RegBitrateLsb(0x04)=0x0B  "
              "RegFrfMsb(0x07)=0x6C\n"
              "    Reg0x3B=0x01\n"
              "  mode changes     standby at 1.000 ms, transmit at 2.500 ms, mode 0x14 at 9.000 ms\n"
              "  bursts           1 FIFO write transactions, 3 bytes\n"
              "  on air           3 bytes in 5.000 ms at 4800 bit/s, carrier 433.920 MHz\n"
              "    c0 ff 01\n"
              "  accesses         1234 trapped\n"
              "  stray accesses   none\n"
              "  pin changes      40 recorded\n"
              "  waveform         /tmp/run.vcd\n");
}

TEST(ReportText, NamesWhatDidNotHappen)
{
    // Everything but the stray accesses keeps its default, so the lists are empty and the counters
    // show as zero.
    ReportFacts facts;
    facts.stray_accesses = 3;
    const std::string text = simboard::report_text(facts);
    EXPECT_NE(text.find("  GPIO block       never mapped\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  mode changes     none\n"), std::string::npos) << text;
    // One search string spans three lines: with nothing on air there is no duration, carrier or
    // payload line, and no packet or underrun lines come between the trapped and the stray
    // accesses.
    EXPECT_NE(text.find("  on air           0 bytes\n  accesses         0 trapped\n  stray"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  stray accesses   3\n"), std::string::npos) << text;
    // An empty VCD path drops the waveform line altogether instead of printing an empty one.
    EXPECT_EQ(text.find("waveform"), std::string::npos) << text;
}

TEST(ReportWay, NamesHowTheDriverReachedThePins)
{
    struct Case {
        simboard::PinWay way;
        const char *text;
        const char *json;
    };
    // An empty device turns into null in the JSON, while an empty line list stays an empty array.
    // The text mentions lines only for the character device.
    const Case cases[] = {
        {{SIMBOARD_WAY_NONE, "", {}}, "  way to the pins  none\n",
         "\"way\":{\"kind\":\"none\",\"device\":null,\"lines\":[]}"},
        {{SIMBOARD_WAY_MAPPING, "/dev/gpiomem0", {}}, "  way to the pins  registers mapped through /dev/gpiomem0\n",
         "\"way\":{\"kind\":\"mapping\",\"device\":\"/dev/gpiomem0\",\"lines\":[]}"},
        {{SIMBOARD_WAY_CHARDEV, "/dev/gpiochip4", {7, 9, 25}},
         "  way to the pins  GPIO character device /dev/gpiochip4, lines 7 9 25\n",
         "\"way\":{\"kind\":\"character device\",\"device\":\"/dev/gpiochip4\",\"lines\":[7,9,25]}"},
    };
    for (const Case &c : cases) {
        ReportFacts facts = small_run();
        facts.way = c.way;
        const std::string text = simboard::report_text(facts);
        // The search string starts with the end of the GPIO block line and ends with the start of
        // the transceiver line, so the way must stand directly between them. The address comes
        // from small_run's mapping, which stays the same in every case.
        EXPECT_NE(text.find("0x3F200000\n" + std::string(c.text) + "  transceiver"), std::string::npos) << text;
        const std::string json = simboard::report_json(facts);
        EXPECT_NE(json.find(c.json), std::string::npos) << json;
    }
}

TEST(ReportText, ElidesALongPayloadButNotAShortOne)
{
    struct Case {
        size_t bytes;
        std::string last_line;
    };
    // The limit is 32 bytes. At 33 the line drops back to 24 bytes and counts the other 9, so an
    // elided payload shows fewer bytes than the longest one shown whole.
    const Case cases[] = {
        {32, "    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 "
             "1a 1b 1c 1d 1e 1f\n"},
        {33, "    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 ... "
             "(9 more)\n"},
    };
    for (const Case &c : cases) {
        ReportFacts facts;
        for (size_t index = 0; index < c.bytes; ++index) {
            // Each byte holds its own index, so the last one shown tells how many were: 17 hex is
            // index 23, the 24th byte.
            facts.air.push_back(static_cast<uint8_t>(index));
        }
        facts.bitrate_register = 0x1A0B;
        const std::string text = simboard::report_text(facts);
        EXPECT_NE(text.find("\n" + c.last_line + "  accesses"), std::string::npos) << text;
    }
}

// A list of mode changes or mappings up to what the log keeps is shown
// whole; a longer one shows its first entries and how many more there were.
void fill_modes(ReportFacts &facts, size_t entries)
{
    // small_run brings three mode changes of its own; left in, they would shift the count and the
    // last time shown.
    facts.mode_changes.clear();
    // Counting from 1 gives entry N the time N ms, so the last time on the line names the last
    // entry shown: 24.000 ms means 24 entries.
    for (size_t index = 1; index <= entries; ++index) {
        facts.mode_changes.push_back({index * 1'000'000, 0x04});
    }
}

void fill_mappings(ReportFacts &facts, size_t entries)
{
    facts.gpio_mappings.clear();
    for (size_t index = 1; index <= entries; ++index) {
        // The address is the entry's number, so " at 0x6" at the end of the shown part means six
        // mappings were listed.
        facts.gpio_mappings.push_back({"/dev/gpiomem", index, false});
    }
}

TEST(ReportText, ElidesLongListsButNotShortOnes)
{
    struct Case {
        const char *line_start;
        void (*fill)(ReportFacts &, size_t);
        size_t entries;
        size_t shown;
        std::string ending;
    };
    // Each list is tried at its limit and one past it. Mode changes go from 32 shown to 24 plus 9
    // more, mappings from 8 shown to 6 plus 3 more.
    const Case cases[] = {
        {"  mode changes    ", fill_modes, 32, 32, " at 32.000 ms\n"},
        {"  mode changes    ", fill_modes, 33, 24, " at 24.000 ms, ... (9 more)\n"},
        {"  GPIO block       mapped", fill_mappings, 8, 8, " at 0x8\n"},
        {"  GPIO block       mapped", fill_mappings, 9, 6, " at 0x6, ... (3 more)\n"},
    };
    for (const Case &c : cases) {
        ReportFacts facts = small_run();
        c.fill(facts, c.entries);
        const std::string text = simboard::report_text(facts);
        const size_t start = text.find(c.line_start);
        ASSERT_NE(start, std::string::npos) << text;
        // Cuts out the one line with its newline, so that commas elsewhere in the report do not
        // count and the ending can be matched up to the line break.
        const std::string line = text.substr(start, text.find('\n', start) + 1 - start);
        // One comma between shown entries, and one before "... (N more)".
        const size_t commas = c.shown - 1 + (c.shown < c.entries ? 1 : 0);
        // The entries hold no commas themselves, so the count gives the number shown. For 33 mode
        // changes, 24 shown need 23 separators and one more before the dots, 24 in all; 32 shown
        // whole need 31.
        EXPECT_EQ(static_cast<size_t>(std::count(line.begin(), line.end(), ',')), commas) << line;
        EXPECT_EQ(line.substr(line.size() - c.ending.size()), c.ending) << line;
    }
}

TEST(ReportText, ABitRateOfZeroGivesNoAirTime)
{
    // The bit rate register is left unset, so the line goes straight from the byte count to the
    // carrier, without a duration or a rate.
    ReportFacts facts;
    facts.air = {0x55};
    facts.frf_register = 0x6C7AE1;
    const std::string text = simboard::report_text(facts);
    EXPECT_NE(text.find("  on air           1 bytes, carrier 433.920 MHz\n"), std::string::npos) << text;
}

// A violation is named with what was measured against the chip's limit;
// past three the rest are counted.
TEST(ReportText, NamesTheFirstTimingViolations)
{
    ReportFacts facts = small_run();
    facts.setup.model = true;
    facts.store_ns = 5;
    facts.load_ns = 5;
    facts.spi_violations = 49;
    // Each entry is the rule, the time, the measured value and the limit, in ns. The list holds
    // four but the text names three, and the rest is taken from the total: 49 - 3 = 46 more, not 4
    // - 3.
    facts.first_violations = {{SIMBOARD_SPI_SELECT_SETUP, 75, 15, 50},
                              {SIMBOARD_SPI_MOSI_SETUP, 75, 10, 50},
                              {SIMBOARD_SPI_CLOCK_HIGH, 85, 10, 50},
                              {SIMBOARD_SPI_CLOCK_LOW, 100, 15, 50}};
    const std::string text = simboard::report_text(facts);
    EXPECT_NE(text.find("  board            pi3, model pace (store 5 ns, load 5 ns), board time 12.346 ms\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("  SPI timing       49 violations, clock up to 8.197 MHz (shortest cycle 122 ns)\n"
                        "    select setup 15 ns < 50 ns at 0.000 ms\n"
                        "    MOSI setup 10 ns < 50 ns at 0.000 ms\n"
                        "    clock high 10 ns < 50 ns at 0.000 ms\n"
                        "    ... (46 more)\n"
                        "  register writes"),
              std::string::npos) << text;
    const std::string json = simboard::report_json(facts);
    // The store and load costs appear with the model pace, in the JSON as in the board line of the
    // text.
    EXPECT_NE(json.find("\"pace\":\"model\",\"time_ns\":12345678,\"store_ns\":5,\"load_ns\":5}"),
              std::string::npos) << json;
    EXPECT_NE(json.find("\"spi_timing\":{\"violations\":49,\"first\":[{\"rule\":\"select setup\","
                        "\"time_ns\":75,\"measured_ns\":15,\"limit_ns\":50},"),
              std::string::npos) << json;
    // The JSON gives the clock in Hz with one decimal, 1e9 / 122 = 8196721.3, where the text
    // rounds it to MHz.
    EXPECT_NE(json.find("],\"shortest_cycle_ns\":122,\"clock_hz\":8196721.3}"), std::string::npos) << json;
}

TEST(ReportJson, HoldsTheFullPayloadAndQuotesThePath)
{
    ReportFacts facts = small_run();
    facts.setup.vcd_path = "/tmp/a \"b\"\\c\n.vcd";
    // 3 + 40 = 43 bytes, past the 32 at which the text report starts to elide; the JSON must still
    // carry them all.
    for (int copy = 0; copy < 40; ++copy) {
        facts.air.push_back(0xAB);
    }
    const std::string json = simboard::report_json(facts);
    std::string hex = "c0ff01";
    for (int copy = 0; copy < 40; ++copy) {
        hex += "ab";
    }
    EXPECT_NE(json.find("\"hex\":\"" + hex + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"vcd\":\"/tmp/a \\\"b\\\"\\\\c\\u000a.vcd\"}"), std::string::npos) << json;
    // Numbers are decimal in the JSON: 59 is register 0x3B, and opmode 20 in the next check is
    // 0x14. Neither has a name, so both give null.
    EXPECT_NE(json.find("{\"address\":59,\"name\":null,\"value\":1}"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"time_ns\":9000000,\"opmode\":20,\"mode\":null}"), std::string::npos) << json;
    EXPECT_NE(json.find(",\"accesses\":1234,\"stray_accesses\":0,\"pin_changes\":40,"), std::string::npos) << json;
}

TEST(ReportJson, NoWaveformIsNull)
{
    ReportFacts facts;
    const std::string json = simboard::report_json(facts);
    // The 13 characters are the tail with its closing brace and newline, which also fixes vcd as
    // the last key of the object.
    EXPECT_EQ(json.substr(json.size() - 13), ",\"vcd\":null}\n");
}

// The air recording's line: its settings, the centre it took, a failed write.
TEST(ReportAirRecording, NamesTheFileItsRateAndCentre)
{
    struct Case {
        const char *name;
        std::optional<uint32_t> centre_frf;
        int32_t offset_hz;
        std::optional<double> snr_db;
        int error;
        const char *line;
    };
    // The offset shows only when it is not zero and the noise only when an SNR is set. Without a
    // centre the line says that nothing was sent, and an error replaces the settings with the
    // system's text for that errno, even though a centre is known.
    const Case cases[] = {
        {"plain", 0xD91333, 0, std::nullopt, 0,
         "  air recording    /tmp/air.cu8, cu8 at 1000000 samples/s, centred on 868.300 MHz\n"},
        {"offset_and_noise", 0x6C7AE1, -2500, 20.0, 0,
         "  air recording    /tmp/air.cu8, cu8 at 1000000 samples/s, centred on 433.920 MHz, "
         "carrier at -2500 Hz, noise 20 dB below the carrier\n"},
        {"nothing_sent", std::nullopt, 0, std::nullopt, 0,
         "  air recording    /tmp/air.cu8, cu8 at 1000000 samples/s, nothing sent\n"},
        {"write_failed", 0x6C7AE1, 0, std::nullopt, ENOSPC,
         "  air recording    /tmp/air.cu8 not written: No space left on device\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportFacts facts = small_run();
        facts.setup.iq = {"/tmp/air.cu8", 1000000, c.offset_hz, c.snr_db};
        facts.iq_centre_frf = c.centre_frf;
        facts.iq_error = c.error;
        const std::string text = simboard::report_text(facts);
        // Takes everything from the waveform line to the end of the text, so the recording's line
        // must follow it directly and be the last. This relies on small_run having a VCD path.
        EXPECT_EQ(text.substr(text.find("  waveform ")),
                  std::string("  waveform         /tmp/run.vcd\n") + c.line);
    }
}

TEST(ReportAirRecording, JsonHoldsTheSameFacts)
{
    ReportFacts facts = small_run();
    // Without recording settings the key is still there, with null as its value.
    EXPECT_NE(simboard::report_json(facts).find(",\"iq\":null,"), std::string::npos);
    facts.setup.iq = {"/tmp/air.cu8", 250000, 1000, 30.0};
    facts.iq_centre_frf = 0x6C7AE1;
    const std::string json = simboard::report_json(facts);
    // The centre is 0x6C7AE1 (7109345) x 32 MHz / 2^19 = 433919982.9 Hz; the 1000 Hz offset is
    // reported beside it, not added to it. An error of 0 gives written as true.
    EXPECT_NE(json.find(",\"iq\":{\"path\":\"/tmp/air.cu8\",\"sample_rate\":250000,"
                        "\"centre_hz\":433919982.9,\"offset_hz\":1000,\"snr_db\":30,\"written\":true},"),
              std::string::npos)
        << json;
}

TEST(ReportUnits, ModeNamesComeFromBitsFourToTwo)
{
    struct Case {
        uint8_t opmode;
        const char *name;
    };
    // 0x84 has bit 7 set and must still be standby, since only bits 4 to 2 count: 0x84 and 0x04
    // both hold 1 there. 0x14 holds 5 and 0x1C holds 7, which have no name and give a null
    // pointer.
    const Case cases[] = {{0x00, "sleep"},   {0x04, "standby"}, {0x08, "synthesizer"},
                          {0x0C, "transmit"}, {0x10, "receive"}, {0x84, "standby"},
                          {0x14, nullptr},    {0x1C, nullptr}};
    for (const Case &c : cases) {
        const char *name = simboard::mode_name(c.opmode);
        // A std::string must not be built from a null pointer, so a missing name is replaced by a
        // marker on both sides before they are compared.
        EXPECT_EQ(name == nullptr ? std::string("(none)") : std::string(name),
                  c.name == nullptr ? std::string("(none)") : std::string(c.name))
            << static_cast<int>(c.opmode);
    }
}

TEST(ReportUnits, AirTimeAndCarrierFollowTheRegisters)
{
    // 6667 / 32 MHz a bit: 208.34375 us, so 1 byte is 1666.75 us.
    EXPECT_EQ(simboard::air_time_ns(1, 0x1A0B), 1'666'750u);
    // A bit takes the register value x 125 / 4 ns. Here the product before the division is about
    // 1.3e11, too large for 32 bits, so this fails if the calculation is done in 32-bit
    // arithmetic. The result is about 33.4 s.
    EXPECT_EQ(simboard::air_time_ns(2040, 0xFFFF), 2040ull * 8 * 0xFFFF * 125 / 4);
    EXPECT_EQ(simboard::air_time_ns(10, 0), 0u);
    // One step of the register is 32 MHz / 2^19, about 61 Hz, so a tolerance of 1 Hz still catches
    // a value that is off by a single step.
    EXPECT_NEAR(simboard::carrier_hz(0x6C7AE1), 433'919'983.0, 1.0);
    EXPECT_NEAR(simboard::carrier_hz(0xE4C000), 915'000'000.0, 1.0);
}

}  // namespace
