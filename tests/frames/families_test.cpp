// The two families' frames: built from their fields, heard as a receiver
// parts them (at a reset gap, with its timing off by some tens of us),
// they come back as the same fields; a frame with one bit wrong is not
// taken; the fields are printed as ook_receive's JSON members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ookframe.h"

namespace {

constexpr int32_t reset_gap_us = 10000;

// The packets of a press, each as a receiver hears it: parted at gaps of
// the reset gap or more, each pulse stretched by stretch_us (and each gap
// shortened by as much), as a slow comparator does.
std::vector<std::vector<int32_t>> heard(const std::vector<int32_t> &air, int32_t stretch_us)
{
    std::vector<std::vector<int32_t>> frames(1);
    for (int32_t us : air) {
        if (us < 0 && -us >= reset_gap_us) {
            if (!frames.back().empty()) {
                frames.back().push_back(-reset_gap_us);
                frames.emplace_back();
            }
            continue;
        }
        frames.back().push_back(us > 0 ? us + stretch_us : us + stretch_us);
    }
    frames.pop_back();
    return frames;
}

// The durations of a press that build (the library's ookframe_..._press) makes.
template <typename Fields, typename Build>
std::vector<int32_t> press_of(Build build, const Fields &fields, unsigned frames)
{
    std::vector<int32_t> us(8192);
    ookframe_durations out{us.data(), us.size(), 0, nullptr, 0, 0};
    char error[200] = "";
    EXPECT_EQ(build(&fields, frames, &out, error, sizeof error), 0) << error;
    us.resize(out.count);
    return us;
}

std::vector<int32_t> somfy_press(const ookframe_somfy &fields, unsigned repeats)
{
    return press_of(ookframe_somfy_press, fields, repeats);
}

std::vector<int32_t> switch_press(const ookframe_switch &fields, unsigned frames)
{
    return press_of(ookframe_switch_press, fields, frames);
}

ookframe_family recognised(const std::vector<int32_t> &frame)
{
    ookframe_family found{};
    char error[200] = "";
    EXPECT_EQ(ookframe_recognise_family(frame.data(), frame.size(), &found, error, sizeof error), 0) << error;
    return found;
}

std::string json_of(const ookframe_family &found)
{
    char text[300] = "";
    char error[200] = "";
    EXPECT_EQ(ookframe_family_json(&found, text, sizeof text, error, sizeof error), 0) << error;
    return text;
}

TEST(SomfyFrames, EachFrameOfAPressComesBackWithItsFieldsAndWhetherItRepeats)
{
    const ookframe_somfy cases[] = {
        {0x123456, 5, OOKFRAME_SOMFY_UP, 0xA7, 0},
        {0xFFFFFF, 0xFFFF, OOKFRAME_SOMFY_PROG, 0xA0, 0},
        {0x000001, 0, OOKFRAME_SOMFY_MY, 0xAF, 0},
        {0xA5C369, 0x8001, OOKFRAME_SOMFY_SUN_FLAG, 0xA3, 0},
    };
    for (const ookframe_somfy &sent : cases) {
        for (int32_t stretch : {0, 60, -60}) {
            SCOPED_TRACE(std::to_string(sent.address) + " stretch " + std::to_string(stretch));
            const auto frames = heard(somfy_press(sent, 2), stretch);
            // The wake-up pulse alone, then the first frame and two repeats.
            ASSERT_EQ(frames.size(), 4u);
            EXPECT_EQ(recognised(frames[0]).family, unsigned{OOKFRAME_FAMILY_NONE});
            for (size_t n = 1; n < frames.size(); ++n) {
                const ookframe_family found = recognised(frames[n]);
                ASSERT_EQ(found.family, unsigned{OOKFRAME_FAMILY_SOMFY});
                EXPECT_EQ(found.somfy.address, sent.address);
                EXPECT_EQ(found.somfy.counter, sent.counter);
                EXPECT_EQ(found.somfy.command, sent.command);
                EXPECT_EQ(found.somfy.key, sent.key);
                EXPECT_EQ(found.somfy.repeated, n > 1 ? 1 : 0);
            }
        }
    }
}

TEST(SomfyFrames, AFrameWithOneHalfSymbolFlippedIsNotTaken)
{
    const auto frames = heard(somfy_press({0x123456, 5, OOKFRAME_SOMFY_DOWN, 0xA1, 0}, 0), 0);
    ASSERT_EQ(frames.size(), 2u);
    // Every way of moving one edge of the data by a half-symbol breaks the
    // Manchester code or the checksum.
    const size_t data_start = 6;  // 2 hardware syncs, the software sync's pulse and gap
    for (size_t at = data_start; at + 2 < frames[1].size(); ++at) {
        std::vector<int32_t> broken = frames[1];
        const int32_t shift = broken[at] > 0 ? 604 : -604;
        if ((broken[at] > 0 ? broken[at] : -broken[at]) < 1000) {
            broken[at] += shift;
            broken[at + 1] -= broken[at + 1] > 0 ? 604 : -604;
        } else {
            broken[at] -= shift;
            broken[at + 1] += broken[at + 1] > 0 ? 604 : -604;
        }
        if (broken[at + 1] == 0) {
            continue;
        }
        EXPECT_EQ(recognised(broken).family, unsigned{OOKFRAME_FAMILY_NONE}) << "edge " << at;
    }
}

TEST(SomfyFrames, CommandNamesGoBothWays)
{
    for (unsigned command = 0; command < 16; ++command) {
        const char *name = ookframe_somfy_command_name(command);
        const bool known = command >= 1 && command <= 10 && command != 7;
        ASSERT_EQ(name != nullptr, known) << command;
        if (known) {
            unsigned back = 0;
            EXPECT_EQ(ookframe_somfy_command_of(name, &back, nullptr, 0), 0);
            EXPECT_EQ(back, command);
        }
    }
    unsigned command = 99;
    char error[200] = "";
    EXPECT_EQ(ookframe_somfy_command_of("open", &command, error, sizeof error), -1);
    EXPECT_STREQ(error, "a Somfy command is up, down, my, prog, my-up, my-down, up-down, sun-flag or flag");
    EXPECT_EQ(command, 99u);
}

TEST(SwitchFrames, OnOffDimGroupAndUnitComeBackFromEveryFrameOfAPress)
{
    const ookframe_switch cases[] = {
        {0x1234567, 5, 0, 1, 0, 0},
        {0x3FFFFFF, 15, 1, 0, 0, 0},
        {0, 0, 0, 1, 0, 0},
        {0x2AAAAAA, 3, 0, 0, 1, 9},
        {0x1555555, 0, 1, 0, 1, 15},
        {0x0000001, 12, 0, 0, 1, 0},
    };
    for (const ookframe_switch &sent : cases) {
        for (int32_t stretch : {0, 50, -40}) {
            SCOPED_TRACE(std::to_string(sent.address) + " stretch " + std::to_string(stretch));
            const auto frames = heard(switch_press(sent, 4), stretch);
            ASSERT_EQ(frames.size(), 4u);
            for (const auto &frame : frames) {
                const ookframe_family found = recognised(frame);
                ASSERT_EQ(found.family, unsigned{OOKFRAME_FAMILY_SWITCH});
                EXPECT_EQ(found.light.address, sent.address);
                EXPECT_EQ(found.light.unit, sent.unit);
                EXPECT_EQ(found.light.group, sent.group);
                EXPECT_EQ(found.light.dim, sent.dim);
                EXPECT_EQ(found.light.on, sent.dim ? 0 : sent.on);
                EXPECT_EQ(found.light.level, sent.level);
            }
        }
    }
}

TEST(SwitchFrames, AFrameShortOfABitOrWithABrokenBitIsNotTaken)
{
    const auto frames = heard(switch_press({0x1234567, 5, 0, 1, 0, 0}, 1), 0);
    ASSERT_EQ(frames.size(), 1u);
    std::vector<int32_t> short_one = frames[0];
    short_one.erase(short_one.begin() + 2, short_one.begin() + 6);  // the first logical bit
    EXPECT_EQ(recognised(short_one).family, unsigned{OOKFRAME_FAMILY_NONE});
    std::vector<int32_t> broken = frames[0];
    broken[2 + 4 * 10 + 3] = -250;  // bit 10's second symbol: physical 0 0, no bit
    EXPECT_EQ(recognised(broken).family, unsigned{OOKFRAME_FAMILY_NONE});
}

TEST(FamilyJson, EachFamilyPrintsItsFieldsAndNoneNothing)
{
    ookframe_family somfy{};
    somfy.family = OOKFRAME_FAMILY_SOMFY;
    somfy.somfy = {1193046, 5, OOKFRAME_SOMFY_MY_DOWN, 0xA7, 1};
    EXPECT_EQ(json_of(somfy), ",\"family\":\"somfy-rts\",\"address\":1193046,\"command\":\"my-down\","
                              "\"counter\":5,\"repeat\":true,\"key\":167");
    ookframe_family light{};
    light.family = OOKFRAME_FAMILY_SWITCH;
    light.light = {19088743, 5, 0, 1, 0, 0};
    EXPECT_EQ(json_of(light), ",\"family\":\"self-learning\",\"address\":19088743,\"group\":false,"
                              "\"unit\":5,\"command\":\"on\"");
    light.light = {3, 0, 1, 0, 1, 12};
    EXPECT_EQ(json_of(light), ",\"family\":\"self-learning\",\"address\":3,\"group\":true,"
                              "\"unit\":0,\"command\":\"dim\",\"level\":12");
    EXPECT_EQ(json_of(ookframe_family{}), "");
    char small[20];
    char error[200] = "";
    EXPECT_EQ(ookframe_family_json(&somfy, small, sizeof small, error, sizeof error), -1);
    EXPECT_STREQ(small, "");
    EXPECT_STREQ(error, "the family's fields need 96 bytes of text");
}

TEST(FamilyBuilders, FieldsOutOfRangeAndSmallStorageAreRefused)
{
    std::vector<int32_t> us(8192);
    ookframe_durations out{us.data(), us.size(), 0, nullptr, 0, 0};
    char error[200] = "";
    const ookframe_somfy bad_somfy[] = {{0x1000000, 1, OOKFRAME_SOMFY_UP, 0xA0, 0},
                                        {1, 1, 7, 0xA0, 0}};
    for (const auto &fields : bad_somfy) {
        EXPECT_EQ(ookframe_somfy_press(&fields, 0, &out, error, sizeof error), -1);
        EXPECT_STREQ(error, "a Somfy address has 24 bits and the command must be known");
    }
    const ookframe_switch bad_switch[] = {{0x4000000, 0, 0, 1, 0, 0}, {1, 16, 0, 1, 0, 0},
                                          {1, 0, 0, 1, 1, 16}};
    for (const auto &fields : bad_switch) {
        EXPECT_EQ(ookframe_switch_press(&fields, 4, &out, error, sizeof error), -1);
        EXPECT_STREQ(error, "a switch address has 26 bits, a unit and a dim level 0 to 15");
    }
    const ookframe_switch good{1, 0, 0, 1, 0, 0};
    EXPECT_EQ(ookframe_switch_press(&good, 0, &out, error, sizeof error), -1);
    EXPECT_STREQ(error, "a switch press sends its frame 1 to 255 times");
    ookframe_durations small{us.data(), 10, 0, nullptr, 0, 0};
    EXPECT_EQ(ookframe_switch_press(&good, 1, &small, error, sizeof error), -1);
    EXPECT_STREQ(error, "the switch press needs room for 132 durations in 1 packets: the storage holds 10 "
                        "durations and 1 packets");
}

}  // namespace
