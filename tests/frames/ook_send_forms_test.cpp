// ook_send's command line as it fills a request from each form of a frame:
// today's burst of 1 to 32 bytes where the frame fits it, else one streamed
// transmission (its bits, count, repeat and gap); and each refusal's exact
// message.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "ook_args.h"
#include "ookframe.h"

namespace {

// An empty problem means the arguments were accepted. The tests assert that first, since the
// request is worth reading only after it.
struct parsed {
    std::string problem;
    ook_request request;
};

parsed parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "ook_send");
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    static parsed result;  // large: not on the stack
    const int status = ook_parse_arguments(static_cast<int>(words.size()), argv.data(), &result.request);
    result.problem = status == 0 ? "" : result.request.problem;
    return result;
}

// Reads exactly bit_count bits, the first from the top of byte 0, so padding after the last bit
// does not show in the text.
std::string bits_of(const ook_transmission &transmission)
{
    std::string text;
    for (size_t bit = 0; bit < transmission.bit_count; ++bit) {
        // Bit 9, for example, is in byte 1 under the mask 0x80 >> 1, which is 0x40.
        text += (transmission.bits[bit / 8] & (0x80u >> (bit % 8))) != 0 ? '1' : '0';
    }
    return text;
}

std::string repeated(const std::string &part, size_t times)
{
    std::string text;
    for (size_t n = 0; n < times; ++n) {
        text += part;
    }
    return text;
}

// A fixture for tests that need real pulse files: write makes one and remembers its path, and
// TearDown removes them, which googletest runs even when an ASSERT has ended the test early.
class PulseFiles : public testing::Test {
protected:
    std::string write(const std::string &text)
    {
        // A writable array, because mkstemps puts the name it picked in place of the X's. Its
        // second argument, 4, is the length of the suffix .ook and must change with it.
        char path[] = "/tmp/ook_send_forms_XXXXXX.ook";
        const int fd = mkstemps(path, 4);
        EXPECT_GE(fd, 0);
        // The leading :: is needed: inside this class a plain write would find the member function
        // and not the system call.
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        paths.push_back(path);
        return path;
    }
    void TearDown() override
    {
        for (const std::string &path : paths) {
            unlink(path.c_str());
        }
    }
    std::vector<std::string> paths;
};

// Each packet is a list of on and off times in microseconds, both positive as the file form has
// them. The pulse count in the header comes from the list, so it agrees with the lines that
// follow.
std::string pulse_text(const std::vector<std::vector<std::pair<int, int>>> &packets)
{
    std::string text = ";pulse data\n;version 1\n;timescale 1us\n";
    for (const auto &packet : packets) {
        text += ";ook " + std::to_string(packet.size()) + " pulses\n";
        for (const auto &[on, off] : packet) {
            text += std::to_string(on) + " " + std::to_string(off) + "\n";
        }
        text += ";end\n";
    }
    return text;
}

TEST(Forms, HexAndBitCodesKeepTheBurst)
{
    parsed result = parse({"a5c3", "3"});
    ASSERT_EQ(result.problem, "");
    EXPECT_FALSE(result.request.streamed);
    // a5c3 is 2 bytes, and the bare 3 after it is COUNT.
    EXPECT_EQ((std::pair{result.request.frames[0].length, result.request.count}), (std::pair<uint8_t, uint8_t>{2, 3}));
    // --repeat within 255 is COUNT.
    result = parse({"--repeat", "7", "{12}abc"});
    ASSERT_EQ(result.problem, "");
    EXPECT_FALSE(result.request.streamed);
    EXPECT_EQ(result.request.count, 7);
    // The text is empty because no bit rate was worked out from pulse lengths; hex and bit codes
    // have none to go by.
    EXPECT_EQ(result.request.chosen_bitrate, std::string());
}

TEST(Forms, HexAndBitCodesStreamWithAGapOrPast255)
{
    // A gap at the table's 4.8 kbit/s: 1 ms is 4.8 bits of 208.3 us, 5.
    parsed result = parse({"--gap", "1", "a5", "3"});
    ASSERT_EQ(result.problem, "");
    ASSERT_TRUE(result.request.streamed);
    EXPECT_EQ(bits_of(result.request.transmission), "10100101");
    EXPECT_EQ((std::pair{result.request.transmission.repeat, result.request.transmission.gap_bits}),
              (std::pair<unsigned, size_t>{3, 5}));
    // A bit code streams its N bits exactly, not padded to bytes.
    result = parse({"--repeat", "300", "--bitrate", "2", "{12}abc"});
    ASSERT_EQ(result.problem, "");
    ASSERT_TRUE(result.request.streamed);
    EXPECT_EQ(bits_of(result.request.transmission), "101010111100");
    EXPECT_EQ((std::pair{result.request.transmission.repeat, result.request.transmission.gap_bits}),
              (std::pair<unsigned, size_t>{300, 0}));
    // The rate is held as a register value, 32 for each microsecond of a bit: 2 kbit/s makes bits
    // of 500 us, and 500 x 32 is 16000.
    EXPECT_EQ(result.request.radio.bitrate, 16000);
}

TEST(Forms, ProtocolCodesStreamTenTimesByDefault)
{
    // 1315156 = 0x141154: 0001 0100 0001 0001 0101 0100 at 350 us bits.
    parsed result = parse({"--protocol", "1", "1315156"});
    ASSERT_EQ(result.problem, "");
    ASSERT_TRUE(result.request.streamed);
    // In bits of one pulse length, a 0 is 1 on and 3 off, and a 1 is 3 on and 1 off.
    const std::string zero = "1000", one = "1110";
    std::string expected;
    // Without --bits the code has 24 bits, sent from bit 23 down to bit 0, leading zeros included.
    for (int bit = 23; bit >= 0; --bit) {
        expected += ((0x141154 >> bit) & 1) != 0 ? one : zero;
    }
    expected += "1";  // the sync's pulse; its 31 bits off are the gap after the frame
    EXPECT_EQ(bits_of(result.request.transmission), expected);
    EXPECT_EQ((std::pair{result.request.transmission.repeat, result.request.transmission.gap_bits}),
              (std::pair<unsigned, size_t>{10, 31}));
    EXPECT_TRUE(result.request.radio.set_bitrate);
    // The 350 us pulse is itself one bit, and 350 x 32 is 11200.
    EXPECT_EQ(result.request.radio.bitrate, 11200);
    EXPECT_EQ(result.request.chosen_bitrate,
              std::string("ook_send: bits of 350.0 us (2857.1 bit/s), a whole fraction of the shortest pulse; "
                          "--bitrate sets another\n"));
    // The pulse length, the bits, a COUNT; a gap replaces the sync's 31 bits.
    result = parse({"--protocol", "1", "--pulse", "464", "--bits", "4", "--gap", "20", "0x9", "3"});
    ASSERT_EQ(result.problem, "");
    // 0x9 in 4 bits is 1001, and the closing 1 is again the sync's pulse.
    EXPECT_EQ(bits_of(result.request.transmission), one + zero + zero + one + "1");
    EXPECT_EQ(result.request.radio.bitrate, 464 * 32);
    EXPECT_EQ((std::pair{result.request.transmission.repeat, result.request.transmission.gap_bits}),
              (std::pair<unsigned, size_t>{3, 43}));  // 20 ms is 43.1 bits of 464 us
}

TEST(Forms, FlexAndRawStreamOnce)
{
    parsed result = parse({"--flex", "n=x,m=OOK_PCM,s=500,l=500,r=3000,t=100", "{8}a5"});
    ASSERT_EQ(result.problem, "");
    ASSERT_TRUE(result.request.streamed);
    EXPECT_EQ(bits_of(result.request.transmission), "10100101");
    // The copy's gap ends rtl_433's package: 11 ms, 22 bits of 500 us (past r + l, 3.5 ms).
    EXPECT_EQ((std::pair{result.request.transmission.repeat, result.request.transmission.gap_bits}),
              (std::pair<unsigned, size_t>{1, 22}));
    result = parse({"--raw", "500 -500 1000,-1500", "--repeat", "2", "--bitrate", "4"});
    ASSERT_EQ(result.problem, "");
    EXPECT_EQ(bits_of(result.request.transmission), "11001111");
    EXPECT_EQ((std::pair{result.request.transmission.repeat, result.request.transmission.gap_bits}),
              (std::pair<unsigned, size_t>{2, 6}));
    EXPECT_EQ(result.request.chosen_bitrate, std::string());
    result = parse({"--raw=350,-700", "4"});
    ASSERT_EQ(result.problem, "");
    EXPECT_EQ(bits_of(result.request.transmission), "1");
    EXPECT_EQ((std::pair{result.request.transmission.repeat, result.request.transmission.gap_bits}),
              (std::pair<unsigned, size_t>{4, 2}));
}

TEST_F(PulseFiles, PacketsThatFitKeepTheBurstAndLongerOnesStream)
{
    const std::string fits = write(pulse_text({{{500, 500}, {1000, 5000}}, {{500, 1500}}}));
    parsed result = parse({fits, "2"});
    ASSERT_EQ(result.problem, "");
    EXPECT_FALSE(result.request.streamed);
    EXPECT_EQ((std::pair{result.request.frame_count, result.request.count}), (std::pair<size_t, uint8_t>{2, 2}));
    EXPECT_EQ((std::pair{result.request.frames[0].length, result.request.frames[0].bytes[0]}),
              (std::pair<uint8_t, uint8_t>{2, 0xB0}));  // 1 0 11, then 10 bits of pause: 14 bits
    EXPECT_NE(result.request.chosen_bitrate, std::string());
    // The same file with a gap: its packets in turn, each packet's last gap
    // kept between them, the gap given between the repeats.
    result = parse({"--gap", "2", fits, "2"});
    ASSERT_EQ(result.problem, "");
    ASSERT_TRUE(result.request.streamed);
    EXPECT_EQ(bits_of(result.request.transmission), "1011" + std::string(10, '0') + "1");
    EXPECT_EQ((std::pair{result.request.transmission.repeat, result.request.transmission.gap_bits}),
              (std::pair<unsigned, size_t>{2, 4}));
    // 129 pulses did not fit in 32 bytes: now one streamed frame.
    std::vector<std::pair<int, int>> long_packet(129, {500, 500});
    long_packet.back().second = 20000;
    result = parse({write(pulse_text({long_packet})), "3"});
    ASSERT_EQ(result.problem, "");
    ASSERT_TRUE(result.request.streamed);
    EXPECT_EQ(bits_of(result.request.transmission), repeated("10", 128) + "1");
    EXPECT_EQ((std::pair{result.request.transmission.repeat, result.request.transmission.gap_bits}),
              (std::pair<unsigned, size_t>{3, 40}));
}

TEST_F(PulseFiles, TheGarageRemoteWithoutABitrate)
{
    std::vector<std::pair<int, int>> frame;
    for (int pulse = 0; pulse < 24; ++pulse) {
        // At 458 us, half of 916, the pulses are 2 bits each and the gaps 4, 11 or 17. That is 48
        // bits of pulses and 239 of the first 23 gaps, 287 together; the last gap, 10000 us, is
        // the 22 bits counted apart.
        frame.push_back({pulse % 4 == 0 ? 916 : 1000, pulse == 23 ? 10000 : 2000 + 3000 * (pulse % 3)});
    }
    const std::string path = write(pulse_text({frame}));
    parsed result = parse({"--frequency", "318", path, "3"});
    ASSERT_EQ(result.problem, "");
    ASSERT_TRUE(result.request.streamed);  // its 287 bits do not fit in 32 bytes
    EXPECT_EQ(result.request.radio.bitrate, 14656);
    EXPECT_EQ(result.request.chosen_bitrate,
              std::string("ook_send: bits of 458.0 us (2183.4 bit/s), a whole fraction of the shortest pulse; "
                          "--bitrate sets another\n"));
    EXPECT_EQ(result.request.transmission.gap_bits, 22u);
    EXPECT_EQ(result.request.transmission.repeat, 3u);
}

TEST_F(PulseFiles, RefusalsNameThePacket)
{
    const std::string uneven = write(pulse_text({{{500, 500}, {750, 500}, {500, 5000}}}));
    // 20 us throughout: fast on purpose, no glitch among longer neighbours.
    const std::string fast = write(pulse_text({{{20, 20}, {20, 20}, {20, 20}}}));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{uneven, "--bitrate", "2"}, "packet 1: a pulse of 750 us is not a whole number of 500.0 us bits (within a "
                                     "quarter bit, or a tenth of its length)"},
        {{fast}, "the shortest pulse in " + fast + ", 20 us, makes a bit rate outside OOK's 1.2 to 32.768 kbit/s "
                 "(give --bitrate)"},
    };
    for (const auto &[words, problem] : cases) {
        EXPECT_EQ(parse(words).problem, problem);
    }
}

TEST_F(PulseFiles, ReadToTheLibrarysBoundAndNoFurther)
{
    // A comment line pads the file to the bound, then one byte past it.
    const std::string packet = pulse_text({{{500, 500}, {500, 3500}}});
    const auto padded = [&](size_t bytes) { return packet + ";" + std::string(bytes - packet.size() - 2, 'x') + "\n"; };
    EXPECT_EQ(parse({write(padded(OOKFRAME_PULSE_TEXT_MAX_BYTES))}).problem, "");
    const std::string over = write(padded(OOKFRAME_PULSE_TEXT_MAX_BYTES + 1));
    EXPECT_EQ(parse({over}).problem, over + " is more than 1048576 bytes: no remote's pulse file is that long");
}

TEST(Forms, Refusals)
{
    // Several cases sit just past a limit: 16777216 is 2 to the 24th, the first code that needs 25
    // bits. In the last case 10000 us is 12 bits at 1200 bit/s, so 2000 copies of 24 bits, less
    // the final gap of 12, are 47988 bits. That rounds up to 5999 bytes or 39.99 s, over the 36 s
    // that 1 % of an hour allows.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--protocol", "1", "--flex", "m=OOK_PCM", "1"}, "--protocol, --flex and --raw each name the frame: give one of them"},
        {{"--pulse", "350", "a5"}, "--pulse and --bits go with --protocol"},
        {{"--bits", "24", "a5"}, "--pulse and --bits go with --protocol"},
        {{"--protocol", "1"}, "--protocol needs a CODE after the options"},
        {{"--flex", "m=OOK_PCM,s=1,r=9"}, "--flex needs a CODE after the options: {N}HEX rows"},
        {{"--raw", "350 -350", "2", "3"}, "too many arguments"},
        {{"--protocol", "13", "1"}, "--protocol takes 1 to 12, e.g. --protocol 1"},
        {{"--protocol", "1", "--pulse", "0", "1"}, "--pulse takes microseconds, 1 to 100000, e.g. --pulse 350"},
        {{"--protocol", "1", "--bits", "65", "1"}, "--bits takes 1 to 64, e.g. --bits 24"},
        {{"--repeat", "0", "a5"}, "--repeat takes 1 to 65535, e.g. --repeat 10"},
        {{"--repeat", "65536", "a5"}, "--repeat takes 1 to 65535, e.g. --repeat 10"},
        {{"--gap", "60000.5", "a5"}, "--gap takes milliseconds, 0 to 60000, e.g. --gap 10"},
        {{"--gap", "-1", "a5"}, "--gap takes milliseconds, 0 to 60000, e.g. --gap 10"},
        {{"--repeat", "3", "a5", "3"}, "COUNT and --repeat both say how many times: give one"},
        {{"--protocol", "1", "16777216"}, "the code 16777216 does not fit in 24 bits"},
        {{"--protocol", "1", "x1"}, "a code is a decimal number, or 0x and hex digits, e.g. 1315156 or 0x1411D4"},
        {{"--raw", "350 -x"}, "a raw list is signed microseconds up to 100000000, parted by commas or spaces, "
                              "e.g. 350,-1050,1050,-350: '-x' is not one"},
        {{"--raw", "20 -20"}, "the shortest pulse, 20 us, makes a bit rate outside OOK's 1.2 to 32.768 kbit/s "
                              "(give --bitrate)"},
        {{"--raw", "500 -750 500", "--bitrate", "2"}, "a gap of 750 us is not a whole number of 500.0 us bits "
                                                      "(within a quarter bit, or a tenth of its length)"},
        {{"--flex", "m=OOK_PWM,s=1", "{1}8"}, "the flex decoder needs s (the short width) and r (the reset gap)"},
        // The payload's problem is said before COUNT's, as before.
        {{"zz", "0"}, "the payload is not hex"},
        {{"a5", "0"}, "COUNT must be 1 to 255"},
        {{"--high-power", "--power", "20", "--raw", "10000 -10000", "--repeat", "2000"},
         "above +17 dBm the module may send 1 % of the time, 36 s in an hour: this run is 39.99 s on air (5999 "
         "bytes at 1200 bit/s); send fewer copies, a higher --bitrate or --power 17"},
    };
    for (const auto &[words, problem] : cases) {
        // The first word is printed with a failure to show which case it was.
        EXPECT_EQ(parse(words).problem, problem) << words[0];
    }
}

// Whether ook_send hands a Somfy press to the service before it parses:
// the option itself, in either form, not a word that looks like it.
TEST(OokSendSomfyPress, IsSeenAsTheParserSeesTheOptions)
{
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"--somfy", "blind", "--command", "up"}, true},
        {{"--somfy=blind", "--command=up"}, true},
        {{"--command", "up", "--somfy", "blind"}, true},
        {{"--somfy", "blind", "--command", "up", "--help"}, false},
        {{"-h", "--somfy", "blind"}, false},
        {{"--", "--somfy"}, false},
        {{"--raw", "--somfy"}, false},  // the value of --raw
        {{"--switch", "1", "--unit", "0", "--command", "on"}, false},
        {{"c0ffee42", "8"}, false},
    };
    for (auto [words, somfy] : cases) {
        words.insert(words.begin(), "ook_send");
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(ook_arguments_name_somfy(static_cast<int>(words.size()), argv.data()), somfy) << words[1];
    }
}

// Which argument the client sends to the service as a pulse file's text:
// the payload of a form that takes one, not a name or code that ends so.
TEST(OokSendPulseFile, IsThePayloadOperandOfAFormThatReadsOne)
{
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"remote.ook", "5"}, 0},
        {{"--bitrate", "4.8", "remote.ook"}, 2},
        {{"--frequency=868.3", "remote.ook"}, 1},
        {{"--gap", "x.ook", "remote.ook"}, 2},
        {{"--", "remote.ook"}, 1},
        {{"--somfy", "porch.ook", "--command", "up"}, -1},
        {{"--protocol", "1", "x.ook"}, -1},
        {{"--raw", "350,-1050", "x.ook"}, -1},
        {{"c0ffee42", "x.ook"}, -1},
        {{"--help", "remote.ook"}, -1},
        {{"c0ffee42"}, -1},
    };
    for (const auto &[words, index] : cases) {
        EXPECT_EQ(ook_pulse_file_argument(words), index) << words[0] << " " << words.size();
    }
}

// A number, of any length, though perhaps out of a range: COUNT's two
// refusals tell these apart.
TEST(CommandLineDigits, AreDecimalDigitsAloneOfAnyLength)
{
    const std::vector<std::pair<const char *, bool>> cases = {
        {"0", true},   {"007", true}, {"99999999999999999999999", true}, {"", false}, {"+1", false},
        {"-1", false}, {"1.0", false}, {" 1", false}, {"1 ", false}, {"0x1", false},
    };
    for (const auto &[text, digits] : cases) {
        EXPECT_EQ(command_line_digits(text), digits) << "'" << text << "'";
    }
}

}  // namespace
