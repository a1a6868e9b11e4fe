// The frame library through its public header: each form's durations,
// the bit rate chosen for them, the bits they make, and the exact message
// of each refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ookframe.h"

namespace {

using namespace std::string_literals;
using durations_us = std::vector<int32_t>;

// A list with room for capacity durations and packets.
struct list {
    // Signed microseconds, positive for carrier on and negative for carrier off.
    std::vector<int32_t> us;
    // For each packet, the index just past its last duration: packets of 4 and 2 durations give 4
    // and 6.
    std::vector<size_t> ends;
    // What the library is handed. It points into the two vectors above, so a copied list would
    // still have a view of the original's storage; the tests use each list where it was made.
    ookframe_durations view;
    char error[512] = "";

    explicit list(size_t capacity = 4096) : us(capacity), ends(capacity)
    {
        // For durations and then for packet ends: the storage, its capacity, and the number in
        // use, which starts at 0.
        view = {us.data(), us.size(), 0, ends.data(), ends.size(), 0};
    }
    // Valid only after a call that succeeded. When the storage is too small, count holds the
    // number needed, and this would read past the end of us.
    durations_us filled() const { return durations_us(us.begin(), us.begin() + static_cast<long>(view.count)); }
    std::vector<size_t> packets() const
    {
        return std::vector<size_t>(ends.begin(), ends.begin() + static_cast<long>(view.packet_count));
    }
};

// The line end is a parameter so that the same lines can be given with the line ends of Windows.
// It follows the last line too.
std::string pulse_file(const std::vector<std::string> &lines, const char *line_end = "\n")
{
    std::string text;
    for (const std::string &line : lines) {
        text += line + line_end;
    }
    return text;
}

// The second packet ends with a gap of 0, which the parser accepts and keeps as a 0 in the list
// below, so pulses and gaps stay in pairs.
const std::vector<std::string> two_packets = {
    ";pulse data", ";version 1", ";timescale 1us", ";ook 2 pulses", ";freq1 433920000",
    "500 1000", "1500 5000", ";end", ";ook 1 pulses", "500 0", ";end"};
const durations_us two_packets_us = {500, -1000, 1500, -5000, 500, 0};

TEST(PulseText, AcceptsTheFormsUsersHave)
{
    std::string long_lines = pulse_file(two_packets);
    // The 10 is the length of the text replaced, as the 9 is on the next line. A comment of 5001
    // characters and a number with 300 leading zeros must both be read without a limit on line
    // length, and the number is still 1500.
    long_lines.replace(long_lines.find(";version 1"), 10, ";" + std::string(5000, 'x'));
    long_lines.replace(long_lines.find("1500 5000"), 9, std::string(300, '0') + "1500 5000");
    std::string unended = pulse_file(two_packets);
    // Drops the final newline, so the text stops right after ;end and the packet must still be
    // closed.
    unended.pop_back();
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"plain", pulse_file(two_packets)},
        {"windows line ends", pulse_file(two_packets, "\r\n")},
        {"long lines and numbers", long_lines},
        {"no line end at the end", unended},
    };
    for (const auto &[name, text] : cases) {
        list out;
        // The name r.ook is only used in messages; the text comes from memory and no file is
        // opened.
        ASSERT_EQ(ookframe_pulse_text(text.data(), text.size(), "r.ook", &out.view, out.error, sizeof out.error), 0)
            << name << ": " << out.error;
        EXPECT_EQ(out.filled(), two_packets_us) << name;
        EXPECT_EQ(out.packets(), (std::vector<size_t>{4, 6})) << name;
    }
}

TEST(PulseText, RefusesWithTheLineAndWhatIsWrong)
{
    // The case with a NUL byte needs the s suffix: without it the string would be built from a
    // plain pointer and stop at the NUL. A wrong pulse count is reported at the line of ;end,
    // where the packet's pulses can first be compared with its header. 100000001 is one past the
    // longest duration taken, and a packet of 0 pulses counts as no packet.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {";ook 1 pulses\n500 500\n", "r.ook line 2: the file ends inside a packet (no ;end)"},
        {";ook 1 pulses\n500\0 500\n;end\n"s, "r.ook line 2: a NUL byte: this is not a text file"},
        {";fsk 1 pulses\n", "r.ook line 1: an FSK packet: the transmitter sends OOK only"},
        {";ook 1 pulses\n;ook 1 pulses\n", "r.ook line 2: a packet starts before the last one ended (;end)"},
        {";ook many pulses\n", "r.ook line 1: expected ';ook N pulses'"},
        {";ook 2 pulses\n500 500\n;end\n", "r.ook line 3: the packet has another number of pulses than it says"},
        {";end\n", "r.ook line 1: ;end outside a packet"},
        {";ook 1 pulses\n500 -500\n", "r.ook line 2: expected a pulse and a gap in microseconds inside a packet"},
        {"500 500\n", "r.ook line 1: expected a pulse and a gap in microseconds inside a packet"},
        {";ook 1 pulses\n500 100000001\n", "r.ook line 2: expected a pulse and a gap in microseconds inside a packet"},
        {";timescale 10us\n", "r.ook line 1: timescale other than 1us"},
        {";pulse data\n;ook 0 pulses\n;end\n", "r.ook holds no OOK packet"},
        {"", "r.ook holds no OOK packet"},
    };
    for (const auto &[text, message] : cases) {
        list out;
        EXPECT_EQ(ookframe_pulse_text(text.data(), text.size(), "r.ook", &out.view, out.error, sizeof out.error), -1);
        EXPECT_STREQ(out.error, message.c_str()) << text;
    }
}

TEST(PulseText, TooLittleStorageSaysWhatIsNeeded)
{
    const std::string text = pulse_file(two_packets);
    // Room for 5 durations where the text has 6. The parser goes on counting to the end, so its
    // message can give the full need and not just the point where it ran out.
    list out(5);
    EXPECT_EQ(ookframe_pulse_text(text.data(), text.size(), "r.ook", &out.view, out.error, sizeof out.error), -1);
    EXPECT_STREQ(out.error, "r.ook needs room for 6 durations in 2 packets: the storage holds 5 durations and 5 packets");
    // After this refusal count is more than the capacity, which lets a caller make room for that
    // many and try again.
    EXPECT_EQ(out.view.count, 6u);
    // Without packet ends the packets are counted, not stored.
    list counted;
    // A null packet_ends is a valid choice and no lack of room. The call below also passes no
    // error buffer, which is allowed as well.
    counted.view.packet_ends = nullptr;
    EXPECT_EQ(ookframe_pulse_text(text.data(), text.size(), "r.ook", &counted.view, nullptr, 0), 0);
    EXPECT_EQ(counted.view.packet_count, 2u);
}

TEST(BitCode, BitsAsTheyAreAndRefusals)
{
    // Starts as all ones, so that a bit the parser should have cleared but left alone would show
    // up in the comparisons.
    uint8_t bits[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    size_t count = 0;
    char error[256] = "";
    ASSERT_EQ(ookframe_bit_code("{25}a5c3e08", bits, sizeof bits, &count, error, sizeof error), 0) << error;
    EXPECT_EQ(count, 25u);
    // 25 bits take 3 bytes and the top bit of a fourth. The last digit, 8, is 1000, and only its
    // leading 1 belongs to the code.
    EXPECT_EQ(std::vector<uint8_t>(bits, bits + 4), (std::vector<uint8_t>{0xA5, 0xC3, 0xE0, 0x80}));
    // Missing trailing digits are zero bits; bits past N are cleared.
    ASSERT_EQ(ookframe_bit_code("{7}f", bits, sizeof bits, &count, error, sizeof error), 0);
    // Seven bits from one digit: 1111 and then three zeros, with the eighth bit cleared as
    // padding.
    EXPECT_EQ(bits[0], 0xF0);
    ASSERT_EQ(ookframe_bit_code("{3}f", bits, sizeof bits, &count, error, sizeof error), 0);
    EXPECT_EQ(bits[0], 0xE0);
    // The digits may fill the last byte but not go past it, so {8} takes one or two. No digits at
    // all is refused, and so is a blank inside the braces or among the digits.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"{0}1", "a bit code is {N}HEX with N from 1 to 32, e.g. {25}a5c3e08"},
        {"{33}1", "a bit code is {N}HEX with N from 1 to 32, e.g. {25}a5c3e08"},
        {"{ 8}a5", "a bit code is {N}HEX with N from 1 to 32, e.g. {25}a5c3e08"},
        {"8}a5", "a bit code is {N}HEX with N from 1 to 32, e.g. {25}a5c3e08"},
        {"{8}a5c", "the bit code {8} takes 1 to 2 hex digits"},
        {"{8}", "the bit code {8} takes 1 to 2 hex digits"},
        {"{8}g5", "the bit code is not hex after {N}"},
        {"{12}a 5", "the bit code is not hex after {N}"},
    };
    for (const auto &[text, message] : cases) {
        EXPECT_EQ(ookframe_bit_code(text, bits, sizeof bits, &count, error, sizeof error), -1);
        EXPECT_STREQ(error, message) << text;
    }
}

TEST(Code, DecimalOrHexUpTo64Bits)
{
    // The largest 64-bit value is taken in both notations, and the prefix and digits may be in
    // either case.
    const std::vector<std::pair<const char *, uint64_t>> accepted = {
        {"1315156", 1315156}, {"0x7028DC", 0x7028DC}, {"0X7028dc", 0x7028DC},
        {"18446744073709551615", UINT64_MAX}, {"0xFFFFFFFFFFFFFFFF", UINT64_MAX}, {"0", 0}};
    for (const auto &[text, value] : accepted) {
        // Starts at 1, so the case that parses to 0 passes only if the parser really writes its
        // result.
        uint64_t code = 1;
        EXPECT_EQ(ookframe_parse_code(text, &code, nullptr, 0), 0) << text;
        EXPECT_EQ(code, value) << text;
    }
    // The first two are one more than the largest 64-bit value, so the parser must notice the
    // overflow and not wrap round to 0. A bare 0x has no digits and is refused as badly formed.
    const std::vector<std::pair<const char *, const char *>> refused = {
        {"18446744073709551616", "the code 18446744073709551616 is more than 64 bits"},
        {"0x10000000000000000", "the code 0x10000000000000000 is more than 64 bits"},
        {"", "a code is a decimal number, or 0x and hex digits, e.g. 1315156 or 0x1411D4"},
        {"0x", "a code is a decimal number, or 0x and hex digits, e.g. 1315156 or 0x1411D4"},
        {"12a", "a code is a decimal number, or 0x and hex digits, e.g. 1315156 or 0x1411D4"},
        {"-1", "a code is a decimal number, or 0x and hex digits, e.g. 1315156 or 0x1411D4"},
    };
    for (const auto &[text, message] : refused) {
        uint64_t code = 0;
        char error[256] = "";
        EXPECT_EQ(ookframe_parse_code(text, &code, error, sizeof error), -1) << text;
        EXPECT_STREQ(error, message) << text;
    }
}

TEST(Protocol, CodeBitsMostSignificantFirstThenTheSync)
{
    // A pulse_us of 0 asks for the protocol's own pulse length.
    struct protocol_case {
        unsigned protocol;
        uint64_t code;
        unsigned bits, pulse_us;
        durations_us expected;
    };
    // Expected times are the protocol's multiples of its pulse length. At 464 us protocol 1 sends
    // a 1 as 1392 on and 464 off, and its sync gap is 31 x 464 = 14384. An inverted protocol ends
    // on a pulse, so its list has no last gap.
    const std::vector<protocol_case> cases = {
        // 1 then 0 at 350 us: (3,1) (1,3), sync (1,31).
        {1, 0b10, 2, 0, {1050, -350, 350, -1050, 350, -10850}},
        {1, 0b10, 2, 464, {1392, -464, 464, -1392, 464, -14384}},
        // Inverted: each pair starts with carrier off.
        {6, 0b1, 1, 0, {-900, 450, -10350, 450}},
        {3, 0b0, 1, 0, {400, -1100, 3000, -7100}},
        {8, 0b1, 1, 0, {600, -3200, 600, -26000}},
        {1, UINT64_MAX, 64, 100, durations_us(128, 0)},  // checked for its length below
    };
    for (const protocol_case &test : cases) {
        list out;
        ASSERT_EQ(ookframe_protocol(test.protocol, test.code, test.bits, test.pulse_us, &out.view, out.error,
                                    sizeof out.error), 0) << out.error;
        // A protocol frame is one packet, which ends at the last duration.
        EXPECT_EQ(out.packets(), std::vector<size_t>{out.view.count});
        // 64 is the full width of the code's type, where shifting by the number of bits would be
        // undefined in C. The list is 64 pairs and the sync's pair, 130 durations; index 127 is
        // the last code bit's gap and 129 the sync's.
        if (test.bits == 64) {
            // 64 ones (300 on, 100 off) and the sync (100, 3100).
            EXPECT_EQ(out.view.count, 130u);
            EXPECT_EQ(out.us[127], -100);
            EXPECT_EQ(out.us[129], -3100);
        } else {
            EXPECT_EQ(out.filled(), test.expected) << test.protocol;
        }
    }
}

TEST(Protocol, Refusals)
{
    // 16777216 is 2 to the 24th, one more than 24 bits can hold. The fields are the protocol, the
    // code, its bits, the pulse length and the message.
    const std::vector<std::tuple<unsigned, uint64_t, unsigned, unsigned, const char *>> cases = {
        {0, 1, 24, 0, "protocol 0 is not one of 1 to 12"},
        {13, 1, 24, 0, "protocol 13 is not one of 1 to 12"},
        {1, 1, 0, 0, "a code has 1 to 64 bits, not 0"},
        {1, 1, 65, 0, "a code has 1 to 64 bits, not 65"},
        {1, 16777216, 24, 0, "the code 16777216 does not fit in 24 bits"},
        {1, 1, 24, 100001, "a pulse length is 1 to 100000 us, not 100001"},
    };
    for (const auto &[protocol, code, bits, pulse, message] : cases) {
        list out;
        EXPECT_EQ(ookframe_protocol(protocol, code, bits, pulse, &out.view, out.error, sizeof out.error), -1);
        EXPECT_STREQ(out.error, message);
    }
}

TEST(Flex, EachModulationAsRtl433ReadsIt)
{
    // Each copy ends in a gap that ends rtl_433's package: past r, past
    // 10 ms and past ten times the longest pulse, by a tenth (11 ms at least).
    const std::vector<std::tuple<const char *, const char *, durations_us>> cases = {
        // PCM: a 1 is carrier on for s, a 0 off.
        {"m=OOK_PCM,s=500,l=500,r=2000", "{4}a", {500, -500, 500, -11000}},
        {"n=x,m=OOK_PCM,s=500,l=500,r=2000,invert", "{4}a", {-500, 500, -500, 500, -11000}},
        {"m=OOK_PCM,s=200,l=500,r=2000", "{2}c", {200, -300, 200, -11000}},
        // PPM: pulses of s, a short gap 0, a long gap 1.
        {"m=OOK_PPM,s=500,l=1000,r=3000", "{2}8", {500, -1000, 500, -11000}},
        // PWM: a short pulse 1, a long pulse 0, the period s + l.
        {"m=OOK_PWM,s=300,l=900,r=5000,g=0,t=0,y=0", "{2}8", {300, -900, 900, -11000}},
        {"modulation=OOK_PWM,short=300,long=900,reset=5000", "{2}8", {300, -900, 900, -11000}},
        {"m=OOK_PWM,s=300,l=900,r=5000,reflect", "{8}01", {300, -900, 900, -300, 900, -300, 900, -300, 900,
                                                          -300, 900, -300, 900, -300, 900, -11000}},
        // A reset past the rest ends the copy past r (and l), as before.
        {"m=OOK_PWM,s=300,l=900,r=15000", "{2}8", {300, -900, 900, -15900}},
        // A PT2262 remote's pulses: 11.55 ms, past its own 10.85 ms sync.
        {"m=OOK_PWM,s=350,l=1050,r=1100", "{2}8", {350, -1050, 1050, -11550}},
        // Rows parted by a gap between g and r; a sync pulse y before each,
        // the longest pulse.
        {"m=OOK_PWM,s=300,l=900,g=2000,r=5000", "{1}8,{1}0", {300, -3500, 900, -11000}},
        {"m=OOK_PWM,s=300,l=900,r=5000,y=2000", "{1}8", {2000, -300, 300, -22000}},
        // rtl_433 -A's bit buffer, as it prints it.
        {"n=name,m=OOK_PWM,s=300,l=900,r=5000,g=2000,t=371,y=0", "[00] { 1} 80          : 1\n[01] { 2} 40    : 01\n",
         {300, -3500, 900, -300, 300, -11000}},
    };
    for (const auto &[decoder, rows, expected] : cases) {
        list out;
        ASSERT_EQ(ookframe_flex(decoder, rows, &out.view, out.error, sizeof out.error), 0) << decoder << ": " << out.error;
        EXPECT_EQ(out.filled(), expected) << decoder << " " << rows;
        EXPECT_EQ(out.view.packet_count, 1u);
    }
}

TEST(Flex, Refusals)
{
    // The last two cases check sums and not single values. 99999998 + 1 + 2 is one past the limit
    // although r alone is within it, and 1001 bits of 100000 us make 100100000 us. PWM needs l
    // longer than s to tell its two pulses apart, while PCM also takes them equal and refuses only
    // a shorter l.
    const std::vector<std::tuple<const char *, const char *, const char *>> cases = {
        {"m=FSK_PCM,s=1,l=1,r=9", "{1}8",
         "the flex decoder's modulation FSK_PCM is not one this sender builds: OOK_PCM, OOK_PPM or OOK_PWM"},
        {"s=1,l=2,r=9", "{1}8", "the flex decoder names no modulation (m=OOK_PCM, OOK_PPM or OOK_PWM)"},
        {"m=OOK_PWM,l=2,r=9", "{1}8", "the flex decoder needs s (the short width) and r (the reset gap)"},
        {"m=OOK_PWM,s=2,l=2,r=9", "{1}8", "the flex decoder's l must be longer than s"},
        {"m=OOK_PCM,s=5,l=2,r=9", "{1}8", "OOK_PCM's l, the bit time, is shorter than its pulse s"},
        {"m=OOK_PWM,s=1.5,l=2,r=9", "{1}8", "the flex decoder's s takes whole microseconds up to 100000000, e.g. s=464"},
        {"m=OOK_PWM,s=1,l=2,r=9", "", "no code after the flex decoder: {N}HEX rows, e.g. {25}a5c3e08"},
        {"m=OOK_PWM,s=1,l=2,r=9", "a5",
         "a flex code is {N}HEX rows, N from 1 to 8388608, parted by commas or spaces, e.g. {25}a5c3e08: 'a5' is not one"},
        {"m=OOK_PWM,s=1,l=2,r=9", "{4}fff", "the bit code {4} takes 1 to 2 hex digits"},
        {"m=OOK_PWM,s=1,l=2,r=9", "{4}x", "the bit code is not hex after {N}"},
        {"m=OOK_PWM,s=1,l=2,r=99999998", "{1}8", "the flex decoder's r with s and l passes 100000000 us"},
        {"m=OOK_PCM,s=100000,l=100000,r=9", "{1001}8", "a row of 1001 bits of 100000 us passes 100000000 us"},
    };
    for (const auto &[decoder, rows, message] : cases) {
        list out;
        EXPECT_EQ(ookframe_flex(decoder, rows, &out.view, out.error, sizeof out.error), -1) << decoder;
        EXPECT_STREQ(out.error, message) << decoder;
    }
}

TEST(Raw, SignedMicrosecondsAsGiven)
{
    list out;
    // Blanks at either end, a tab, a plus sign, and a comma together with a space are all accepted
    // as the list is read.
    ASSERT_EQ(ookframe_raw(" 350 -1050, 1050,-350\t+350,-10850 ", &out.view, out.error, sizeof out.error), 0);
    EXPECT_EQ(out.filled(), (durations_us{350, -1050, 1050, -350, 350, -10850}));
    // A message quotes the whole word up to the next comma or space, so 350;-350 is named as one
    // piece. An empty list and one of gaps alone get the same answer, because neither has a pulse.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"350 -x", "a raw list is signed microseconds up to 100000000, parted by commas or spaces, e.g. "
                   "350,-1050,1050,-350: '-x' is not one"},
        {"350 100000001", "a raw list is signed microseconds up to 100000000, parted by commas or spaces, e.g. "
                          "350,-1050,1050,-350: '100000001' is not one"},
        {"350;-350", "a raw list is signed microseconds up to 100000000, parted by commas or spaces, e.g. "
                     "350,-1050,1050,-350: '350;-350' is not one"},
        {"350 0", "a raw list holds no 0: each duration is a pulse (positive) or a gap (negative)"},
        {"-350 -100", "the raw list holds no pulse (a positive duration)"},
        {"", "the raw list holds no pulse (a positive duration)"},
    };
    for (const auto &[text, message] : cases) {
        EXPECT_EQ(ookframe_raw(text, &out.view, out.error, sizeof out.error), -1);
        EXPECT_STREQ(out.error, message) << text;
    }
}

// The garage remote: 24 pulses near 1 ms (the shortest 916 us), gaps of 2,
// 5 and 8 ms, and 10 ms at the end.
durations_us garage_remote()
{
    durations_us frame;
    const int32_t gaps[] = {2000, 5000, 2000, 8000, 5000, 2000};
    for (int pulse = 0; pulse < 24; ++pulse) {
        // The longer pulses are 1000, 980 and 960 us. Each is 2 bits of 458 us within the quarter
        // bit of 114.5 us, as 916 us is exactly.
        frame.push_back(pulse % 5 == 0 ? 916 : 1000 - pulse % 3 * 20);
        frame.push_back(pulse == 23 ? -10000 : -gaps[pulse % 6]);
    }
    return frame;
}

// Returns the register value for the chosen rate, 32 for each microsecond of a bit. Without ends
// the durations are taken as one packet. They must fit the list's 4096 places, since the copy does
// not check.
uint16_t chosen(durations_us us, std::vector<size_t> ends = {})
{
    list out;
    std::copy(us.begin(), us.end(), out.us.begin());
    out.view.count = us.size();
    if (ends.empty()) {
        ends = {us.size()};
    }
    std::copy(ends.begin(), ends.end(), out.ends.begin());
    out.view.packet_count = ends.size();
    uint16_t bitrate = 0;
    EXPECT_EQ(ookframe_choose_bitrate(&out.view, "r.ook", &bitrate, out.error, sizeof out.error), 0) << out.error;
    return bitrate;
}

// Hands over a view with a packet count of 1 but no packet ends, so it also covers that form of
// input. A null name leaves the file out of the message.
std::string refusal(durations_us us, const char *name)
{
    list out;
    std::copy(us.begin(), us.end(), out.us.begin());
    out.view = {out.us.data(), out.us.size(), us.size(), nullptr, 0, 1};
    uint16_t bitrate = 0;
    EXPECT_EQ(ookframe_choose_bitrate(&out.view, name, &bitrate, out.error, sizeof out.error), -1);
    return out.error;
}

TEST(ChooseBitrate, TheSlowestWholeFractionOfTheShortestPulseThatFits)
{
    // 916 us is slower than 1.2 kbit/s; half of it, 458 us, is not.
    EXPECT_EQ(chosen({916, -916}), 14656);
    EXPECT_EQ(chosen(garage_remote()), 14656);
    // The shortest pulse itself when it fits: 500 us is RegBitrate 16000.
    EXPECT_EQ(chosen({500, -500, 1000, -1500, 500, -5000}), 16000);
    // 750 us is 1.5 bits of 500: a quarter of 250 us bits, 125 us.
    EXPECT_EQ(chosen({500, -500, 750, -500, 500, -5000}), 8000);
    // A packet's last gap is not held to the bound; a gap between packets is.
    EXPECT_EQ(chosen({500, -500, 500, -5100, 500, -777}, {4, 6}), 16000);
    EXPECT_EQ(chosen({500, -777, 500, -5000}), 8000);  // 777 us is 3.1 bits of 250
    // The fastest rate, at 30.6 us bits.
    EXPECT_EQ(chosen({31, -31}), 992);
}

TEST(ChooseBitrate, Refusals)
{
    EXPECT_EQ(refusal({20, -500}, "r.ook"),
              "the shortest pulse in r.ook, 20 us, makes a bit rate outside OOK's 1.2 to 32.768 kbit/s");
    EXPECT_EQ(refusal({30, -30}, nullptr),
              "the shortest pulse, 30 us, makes a bit rate outside OOK's 1.2 to 32.768 kbit/s");
    EXPECT_EQ(refusal({-500}, nullptr), "there is no pulse to time the bits by");
    // 51 us is 11 us from one bit of 40, more than the quarter bit of 10 us or its own tenth. The
    // next fraction, 20 us, is already too fast, so no candidate is left.
    EXPECT_EQ(refusal({40, -51, 40}, "r.ook"),
              "no bit rate of OOK's 1.2 to 32.768 kbit/s that is a whole fraction of the shortest pulse in "
              "r.ook, 40 us, makes every pulse and gap whole bits (within a quarter bit, or a tenth of its length)");
}

// What one call to ookframe_quantise gave back: its status, the packed bits, the two counts and
// the message, which is empty if none was written.
struct quantised {
    int status;
    std::vector<uint8_t> bits;
    size_t bit_count, gap_bits;
    std::string error;
};

// The capacity is in bytes. The buffer starts as 0xEE, so padding bits that were left unset would
// show in the byte comparisons.
quantised quantise(durations_us us, uint16_t bitrate, size_t capacity = 64)
{
    quantised result{0, std::vector<uint8_t>(capacity, 0xEE), 0, 0, ""};
    char error[256] = "";
    result.status = ookframe_quantise(us.data(), us.size(), bitrate, result.bits.data(), capacity,
                                      &result.bit_count, &result.gap_bits, error, sizeof error);
    // Keeps the bytes that hold the frame: 6 bits round up to 1 byte. It must follow the call,
    // which sets bit_count and writes to the buffer at its full capacity.
    result.bits.resize((result.bit_count + 7) / 8);
    result.error = error;
    return result;
}

TEST(Quantise, WholeBitsCarrierOnAsOne)
{
    // 1 0 11 0 1 at 500 us bits; the last gap is the 10 bits after the frame.
    quantised frame = quantise({500, -500, 1000, -500, 500, -5000}, 16000);
    ASSERT_EQ(frame.status, 0) << frame.error;
    // 101101 and two zero bits of padding are 0xB4.
    EXPECT_EQ(frame.bits, std::vector<uint8_t>{0xB4});
    EXPECT_EQ(frame.bit_count, 6u);
    EXPECT_EQ(frame.gap_bits, 10u);
    // Within the bound: 1100 us is 2 bits of 500 (a tenth of 1100 is 110).
    // Leading carrier off is bits of the frame; no last gap, none after.
    frame = quantise({-1100, 620, -380, 500}, 16000);
    ASSERT_EQ(frame.status, 0) << frame.error;
    EXPECT_EQ(frame.bits, std::vector<uint8_t>{0x28});
    EXPECT_EQ((std::pair{frame.bit_count, frame.gap_bits}), (std::pair<size_t, size_t>{5, 0}));
    // The garage remote at 458 us bits: pulses of 2 bits, gaps of 4, 11 and 17.
    frame = quantise(garage_remote(), 14656, 128);
    ASSERT_EQ(frame.status, 0) << frame.error;
    EXPECT_EQ(frame.bits[0], 0xC3);  // 11 0000 11...
    // The last gap, 10000 us, is 21.8 bits of 458 us and rounds to 22.
    EXPECT_EQ(frame.gap_bits, 22u);
}

TEST(Quantise, RefusalsNameTheDuration)
{
    // A duration must make at least one bit, so a 0 is refused although it is a whole number of
    // bits. It has no sign to go by, and the message calls it a gap after a pulse and a pulse at
    // the start. A lone gap counts as the last one, which leaves the frame itself with no bits.
    const std::vector<std::tuple<durations_us, uint16_t, const char *>> cases = {
        {{500, -500, 750, -5000}, 16000,
         "a pulse of 750 us is not a whole number of 500.0 us bits (within a quarter bit, or a tenth of its length)"},
        {{500, 0, 500, -500}, 16000,
         "a gap of 0 us is not a whole number of 500.0 us bits (within a quarter bit, or a tenth of its length)"},
        {{500, -200, 500}, 16000,
         "a gap of 200 us is not a whole number of 500.0 us bits (within a quarter bit, or a tenth of its length)"},
        {{0, -500, 500}, 16000,
         "a pulse of 0 us is not a whole number of 500.0 us bits (within a quarter bit, or a tenth of its length)"},
        {{500, -500}, 976, "RegBitrate 976 is outside OOK's 977 to 26667"},
        {{500, -500}, 26668, "RegBitrate 26668 is outside OOK's 977 to 26667"},
        {{-500}, 16000, "the frame holds no bit before its last gap"},
    };
    for (const auto &[us, bitrate, message] : cases) {
        const quantised frame = quantise(us, bitrate);
        EXPECT_EQ(frame.status, -1);
        EXPECT_EQ(frame.error, message);
    }
    // With no room at all the call fails but still reports the 1 bit it needs, so a caller can
    // size the buffer from bit_count. The 8 bits of the last gap are not part of that need.
    const quantised long_frame = quantise({500, -4000}, 16000, 0);
    EXPECT_EQ(long_frame.status, -1);
    EXPECT_EQ(long_frame.error, "the frame needs 1 bits of 500.0 us: more than 0 bytes");
    EXPECT_EQ(long_frame.bit_count, 1u);
}

}  // namespace
