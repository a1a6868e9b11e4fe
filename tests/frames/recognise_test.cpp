// Recognition of received frames: the protocols' own frames, as a
// receiver that parts frames at a reset gap hears them, come back as the
// same protocol and code; synthetic pulse lists get the modulation guess
// and the rows rtl_433 would print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ookframe.h"

namespace {

constexpr int32_t reset_gap_us = 10000;

std::vector<int32_t> protocol_durations(unsigned protocol, uint64_t code, unsigned bits, unsigned pulse_us = 0)
{
    std::vector<int32_t> us(4096);
    std::vector<size_t> ends(4);
    ookframe_durations out{us.data(), us.size(), 0, ends.data(), ends.size(), 0};
    char error[200] = "";
    EXPECT_EQ(ookframe_protocol(protocol, code, bits, pulse_us, &out, error, sizeof error), 0) << error;
    us.resize(out.count);
    return us;
}

// What a receiver hears of copies sent back to back after silence: from
// the first pulse on, in frames ended by a gap of the reset gap or more
// (kept as the frame's last duration, cut to the reset gap).
std::vector<std::vector<int32_t>> heard(const std::vector<int32_t> &copy, int copies)
{
    std::vector<int32_t> air;
    for (int n = 0; n < copies; ++n) {
        air.insert(air.end(), copy.begin(), copy.end());
    }
    air.push_back(-100000);  // silence after the last copy
    std::vector<std::vector<int32_t>> frames(1);
    for (int32_t us : air) {
        if (frames.back().empty() && us < 0) {
            continue;  // before the first pulse of a frame
        }
        if (us < 0 && -us >= reset_gap_us) {
            frames.back().push_back(-reset_gap_us);
            frames.emplace_back();
            continue;
        }
        if (!frames.back().empty() && (frames.back().back() > 0) == (us > 0)) {
            frames.back().back() += us;  // a gap and a gap joined: one level
        } else {
            frames.back().push_back(us);
        }
    }
    frames.pop_back();
    return frames;
}

ookframe_match match_of(const std::vector<int32_t> &frame)
{
    ookframe_match match{};
    char error[200] = "";
    EXPECT_EQ(ookframe_match_protocol(frame.data(), frame.size(), &match, error, sizeof error), 0) << error;
    return match;
}

struct sent {
    unsigned protocol;
    uint64_t code;
    unsigned bits;
};

TEST(ProtocolMatch, EachProtocolsFramesComeBackAsItsProtocolAndCode)
{
    const sent cases[] = {{1, 0x5A3C96, 24}, {2, 0x5A3C96, 24}, {3, 0x5A3C96, 24}, {4, 0x5A3C96, 24},
                          {5, 0x5A3C96, 24}, {6, 0x5A3C96, 24}, {7, 0x5A3C96, 24}, {8, 0x5A3C96, 24},
                          {9, 0x5A3C96, 24}, {10, 0x5A3C96, 24}, {11, 0x5A3C96, 24}, {12, 0x5A3C96, 24},
                          {1, 1315156, 24}, {1, 0xC0FFEE42, 32}, {6, 0x3A5, 12}, {11, 0xFFF, 12}};
    for (const sent &c : cases) {
        SCOPED_TRACE("protocol " + std::to_string(c.protocol) + " code " + std::to_string(c.code));
        const auto copy = protocol_durations(c.protocol, c.code, c.bits);
        const auto frames = heard(copy, 4);
        // An inverted protocol's copy starts with a gap, lost in the silence
        // before the first: a frame that starts with that copy may be read
        // as a shorter code. Its sync's pulse after the last copy is a frame
        // of its own.
        const bool first_cut = copy[0] < 0;
        unsigned matched = 0;
        for (size_t index = 0; index < frames.size(); ++index) {
            const ookframe_match match = match_of(frames[index]);
            if (frames[index].size() <= 2 || (index == 0 && first_cut && match.bit_count < c.bits)) {
                continue;
            }
            EXPECT_EQ(match.protocol, c.protocol) << "frame " << index;
            EXPECT_EQ(match.code, c.code);
            EXPECT_EQ(match.bit_count, c.bits);
            matched += match.copies;
        }
        // Every copy but the first one after silence (for the inverted
        // protocols, whose first gap is lost in it) is decoded.
        EXPECT_GE(matched, 3u);
    }
}

TEST(ProtocolMatch, AMeasuredPulseLengthIsGivenBack)
{
    for (unsigned pulse : {300u, 464u, 520u}) {
        const auto frames = heard(protocol_durations(1, 0x5A3C96, 24, pulse), 3);
        const ookframe_match match = match_of(frames.back());
        EXPECT_EQ(match.protocol, 1u);
        EXPECT_EQ(match.code, 0x5A3C96u);
        EXPECT_EQ(match.pulse_us, pulse);
    }
}

TEST(ProtocolMatch, PulsesThatAreLateOrEarlyWithinTheToleranceStillMatch)
{
    // A receiver's comparator lengthens pulses and shortens gaps alike.
    auto frames = heard(protocol_durations(1, 0x5A3C96, 24), 3);
    std::vector<int32_t> skewed = frames.back();
    for (int32_t &us : skewed) {
        us += us > 0 ? 80 : (us != -reset_gap_us ? 80 : 0);
    }
    const ookframe_match match = match_of(skewed);
    EXPECT_EQ(match.protocol, 1u);
    EXPECT_EQ(match.code, 0x5A3C96u);
}

TEST(ProtocolMatch, WhatIsNoProtocolMatchesNone)
{
    const std::vector<std::vector<int32_t>> others = {
        {},
        {500, -reset_gap_us},
        {350, -1050, 1050, -350, 350, -reset_gap_us},  // two bits: too few
        // Pulses of random-looking widths.
        {350, -700, 2100, -150, 990, -3000, 120, -450, 2200, -800, 640, -310, 1700, -260, 900, -1200, 420,
         -5000, 300, -880, 777, -reset_gap_us},
    };
    for (const auto &frame : others) {
        EXPECT_EQ(match_of(frame).protocol, 0u) << frame.size();
    }
    ookframe_match match{};
    char error[100] = "";
    EXPECT_EQ(ookframe_match_protocol(nullptr, 3, &match, error, sizeof error), -1);
    EXPECT_STREQ(error, "no durations to match, or no match to fill");
}

struct guess_case {
    const char *name;
    std::vector<int32_t> us;
    unsigned modulation;
    uint32_t short_us, long_us, gap_us;
    const char *rows;
};

std::vector<int32_t> pwm_rows(const std::vector<std::string> &rows, int32_t s, int32_t l, int32_t gap)
{
    std::vector<int32_t> us;
    for (size_t row = 0; row < rows.size(); ++row) {
        for (char bit : rows[row]) {
            us.push_back(bit == '1' ? s : l);
            us.push_back(-(bit == '1' ? l : s));
        }
        us.back() = -(row + 1 < rows.size() ? gap : reset_gap_us);
    }
    return us;
}

std::vector<int32_t> ppm_bits(const std::string &bits, int32_t pulse, int32_t s, int32_t l)
{
    std::vector<int32_t> us;
    for (char bit : bits) {
        us.push_back(pulse);
        us.push_back(-(bit == '1' ? l : s));
    }
    us.push_back(pulse);
    us.push_back(-reset_gap_us);
    return us;
}

TEST(ModulationGuess, SyntheticPulseListsGetTheirModulationWidthsAndRows)
{
    const guess_case cases[] = {
        {"PWM, one row", pwm_rows({"1010010111000011"}, 400, 1200, 0), OOKFRAME_GUESS_PWM, 400, 1200, 0,
         "{16}a5c3"},
        {"PWM, two rows parted by a long gap", pwm_rows({"1010", "1010"}, 500, 1000, 6000), OOKFRAME_GUESS_PWM,
         500, 1000, 3500, "{4}a,{4}a"},
        {"PPM", ppm_bits("110000111", 500, 1000, 2000), OOKFRAME_GUESS_PPM, 1000, 2000, 0, "{9}c38"},
        // 1 0 1 1 0 0 0 1 at 250 us a bit.
        {"PCM", {250, -250, 500, -750, 250, -reset_gap_us}, OOKFRAME_GUESS_PCM, 250, 250, 0, "{8}b1"},
        {"a lone pulse", {600, -reset_gap_us}, OOKFRAME_GUESS_PCM, 600, 600, 0, "{1}8"},
        {"nothing", {}, OOKFRAME_GUESS_NONE, 0, 0, 0, ""},
    };
    for (const guess_case &c : cases) {
        SCOPED_TRACE(c.name);
        char rows[256];
        ookframe_guess guess{};
        guess.rows = rows;
        guess.rows_size = sizeof rows;
        char error[100] = "";
        ASSERT_EQ(ookframe_guess_modulation(c.us.data(), c.us.size(), &guess, error, sizeof error), 0) << error;
        EXPECT_STREQ(ookframe_modulation_name(guess.modulation), ookframe_modulation_name(c.modulation));
        EXPECT_EQ(guess.short_us, c.short_us);
        EXPECT_EQ(guess.long_us, c.long_us);
        EXPECT_EQ(guess.gap_us, c.gap_us);
        EXPECT_EQ(guess.reset_us, c.us.empty() ? 0u : static_cast<uint32_t>(reset_gap_us));
        EXPECT_STREQ(rows, c.rows);
        EXPECT_EQ(guess.rows_cut, 0);
    }
}

TEST(ModulationGuess, AnEv1527FrameIsPwmWithItsSyncBit)
{
    // As rtl_433 -A shows such a remote: a short pulse is 1, so the code
    // inverted, and the sync's short pulse as a 25th bit.
    const auto frames = heard(protocol_durations(1, 0x5A3C96, 24, 464), 3);
    char rows[64];
    ookframe_guess guess{};
    guess.rows = rows;
    guess.rows_size = sizeof rows;
    ASSERT_EQ(ookframe_guess_modulation(frames.back().data(), frames.back().size(), &guess, nullptr, 0), 0);
    EXPECT_EQ(guess.modulation, static_cast<unsigned>(OOKFRAME_GUESS_PWM));
    EXPECT_EQ(guess.short_us, 464u);
    EXPECT_EQ(guess.long_us, 1392u);
    EXPECT_STREQ(rows, "{25}a5c3698");
}

TEST(ModulationGuess, RowsPastTheStorageAreCutAndSaidSo)
{
    const auto us = pwm_rows({"10100101110000111010010111000011"}, 400, 1200, 0);
    char rows[8];
    ookframe_guess guess{};
    guess.rows = rows;
    guess.rows_size = sizeof rows;
    ASSERT_EQ(ookframe_guess_modulation(us.data(), us.size(), &guess, nullptr, 0), 0);
    EXPECT_EQ(guess.rows_cut, 1);
    EXPECT_EQ(guess.bit_count, 32u);
    EXPECT_LT(strlen(rows), sizeof rows);
    char error[100] = "";
    guess.rows = nullptr;
    EXPECT_EQ(ookframe_guess_modulation(us.data(), us.size(), &guess, error, sizeof error), -1);
    EXPECT_STREQ(error, "the guess needs storage for its rows");
}

}  // namespace
