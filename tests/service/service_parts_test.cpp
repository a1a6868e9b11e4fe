#include <gtest/gtest.h>

#include <string>

#include "duty_budget.h"
#include "json_value.h"

namespace {

using json::Value;

TEST(JsonLine, ReadsEveryKindAndKeepsAnObjectsOwnText)
{
    const std::string line =
        R"({"v":1,"ok":true,"n":null,"x":-2.5e1,"s":"a\"b\\\n\u00e9\ud83d\ude00","a":[1,{"k":[]}],"frame":{"code": 5}})";
    Value value;
    std::string problem;
    ASSERT_TRUE(json::parse(line, value, problem)) << problem;
    EXPECT_EQ(value.get("v")->number, 1);
    EXPECT_TRUE(value.get("ok")->boolean);
    EXPECT_TRUE(value.get("n")->is(Value::Kind::null));
    EXPECT_EQ(value.get("x")->number, -25);
    EXPECT_EQ(value.get("s")->text, "a\"b\\\n\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(value.get("a")->items.size(), 2u);
    EXPECT_EQ(value.get("a")->items[1].get("k")->raw, "[]");
    EXPECT_EQ(value.get("frame")->raw, R"({"code": 5})");
    EXPECT_EQ(value.get("missing"), nullptr);
}

TEST(JsonLine, RefusesWhatIsNotOneValue)
{
    const struct {
        const char *text;
        const char *problem;
    } cases[] = {
        {"", "a value missing at byte 0"},
        {"{\"a\":1} x", "text after the value at byte 8"},
        {"{\"a\" 1}", "a colon missing at byte 5"},
        {"[1 2]", "a comma or a closing bracket missing at byte 3"},
        {"\"unended", "an unended string at byte 8"},
        {"\"tab\there\"", "a control character in a string at byte 5"},
        {"\"\\x\"", "a bad escape at byte 3"},
        {"\"\\u12\"", "a short \\u escape at byte 3"},
        {"\"\\u12zz\"", "a bad \\u escape at byte 6"},
        {"-", "not a JSON value at byte 0"},
        {"1.2.3x", "not a JSON value at byte 0"},
        {"tru", "not a JSON value at byte 0"},
        {"{1:2}", "a key missing at byte 1"},
    };
    for (const auto &c : cases) {
        Value value;
        std::string problem;
        EXPECT_FALSE(json::parse(c.text, value, problem)) << c.text;
        EXPECT_EQ(problem, c.problem) << c.text;
    }
    std::string deep(100, '[');
    Value value;
    std::string problem;
    EXPECT_FALSE(json::parse(deep, value, problem));
    EXPECT_EQ(problem.rfind("nested too deep", 0), 0u) << problem;
}

TEST(JsonLine, QuotedTextReadsBackAsItWas)
{
    const std::string text = std::string("quote \" slash \\ line\nend \x01 tab\t\xc3\xa9");
    Value value;
    std::string problem;
    ASSERT_TRUE(json::parse(json::quote(text), value, problem)) << problem;
    EXPECT_EQ(value.text, text);
    EXPECT_EQ(json::quote("\x01"), "\"\\u0001\"");
}

TEST(DutyBudget, BandsOfTheCarrier)
{
    const struct {
        double mhz;
        const char *band;  // nullptr: none
        double duty;
    } cases[] = {
        {433.92, "433.050-434.790 MHz", 0.10}, {433.05, "433.050-434.790 MHz", 0.10},
        {434.79, nullptr, 0},                  {868.3, "868.000-868.600 MHz", 0.01},
        {868.95, "868.700-869.200 MHz", 0.001}, {869.525, "869.400-869.650 MHz", 0.10},
        {315.0, nullptr, 0},                    {915.0, nullptr, 0},
    };
    for (const auto &c : cases) {
        const Band *band = DutyBudget::band_of(c.mhz);
        if (c.band == nullptr) {
            EXPECT_EQ(band, nullptr) << c.mhz;
            continue;
        }
        ASSERT_NE(band, nullptr) << c.mhz;
        EXPECT_EQ(DutyBudget::name(*band), c.band);
        EXPECT_EQ(band->duty, c.duty);
    }
}

TEST(DutyBudget, TheHourSlidesAndTheRefusalGivesItsFigures)
{
    DutyBudget budget;
    const Band &band = *DutyBudget::band_of(868.95);  // 0.1 %: 3.6 s an hour
    EXPECT_EQ(budget.refusal(band, 2.0, 100), "");
    budget.spend(band, 2.0, 100);
    EXPECT_EQ(budget.refusal(band, 1.5, 200), "");
    budget.spend(band, 1.5, 200);
    EXPECT_EQ(budget.refusal(band, 0.2, 300),
              "the 868.700-869.200 MHz band allows 0.1 % of an hour, 3.6 s on air: 3.50 s went on air in the last "
              "hour and this frame needs 0.20 s; it fits again in 3400 s");
    EXPECT_EQ(budget.refusal(band, 4.0, 300),
              "the 868.700-869.200 MHz band allows 0.1 % of an hour, 3.6 s on air: this frame alone needs 4.00 s");
    // Another band keeps its own hour.
    EXPECT_EQ(budget.refusal(*DutyBudget::band_of(433.92), 3.0, 300), "");
    // An hour after the first frame ended, its 2 s are no longer counted.
    EXPECT_NE(budget.refusal(band, 0.2, 3699.9), "");
    EXPECT_EQ(budget.refusal(band, 0.2, 3700.0), "");
    EXPECT_DOUBLE_EQ(budget.used(band, 3700.0), 1.5);
    EXPECT_DOUBLE_EQ(budget.used(band, 3800.0), 0);
}

// What one service kept counts in the next, whose monotonic clock starts
// anew: ends are carried on the wall clock.
TEST(DutyBudget, TheHoursAirIsCarriedToTheNextServiceByItsWallClockEnds)
{
    DutyBudget first;
    const Band &band = *DutyBudget::band_of(868.95);
    first.spend(band, 2.0, 100);
    first.spend(*DutyBudget::band_of(433.92), 1.25, 150);
    const std::string text = first.saved_text(200, 1.8e9);
    EXPECT_EQ(text, "# rfm69-ook air time of the last hour: band (MHz), end (s since 1970), s on air\n"
                    "868.700-869.200 1799999900.000 2.000000\n433.050-434.790 1799999950.000 1.250000\n");

    DutyBudget next;
    std::string problem;
    ASSERT_TRUE(next.restore(text, 5, 1.8e9 + 1000, problem)) << problem;  // 1000 s later, a fresh clock
    EXPECT_DOUBLE_EQ(next.used(band, 5), 2.0);
    EXPECT_EQ(next.refusal(band, 2.0, 5),
              "the 868.700-869.200 MHz band allows 0.1 % of an hour, 3.6 s on air: 2.00 s went on air in the last "
              "hour and this frame needs 2.00 s; it fits again in 2500 s");
    EXPECT_DOUBLE_EQ(next.used(band, 5 + 2500), 0);

    // A wall clock set back: the air counts as just ended. An hour later it is gone.
    DutyBudget early;
    ASSERT_TRUE(early.restore(text, 0, 1.7e9, problem)) << problem;
    EXPECT_DOUBLE_EQ(early.used(band, 3599), 2.0);
    DutyBudget late;
    ASSERT_TRUE(late.restore(text, 0, 1.8e9 + 3600, problem)) << problem;
    EXPECT_DOUBLE_EQ(late.used(band, 0), 0);
    EXPECT_EQ(late.saved_text(0, 1.8e9 + 3600),
              "# rfm69-ook air time of the last hour: band (MHz), end (s since 1970), s on air\n");
}

TEST(DutyBudget, TextThatIsNoRecordOfAirIsRefusedByItsLine)
{
    const std::string header = "# rfm69-ook air time of the last hour: band (MHz), end (s since 1970), s on air\n";
    const struct {
        std::string text;
        std::string problem;
    } cases[] = {
        {header + "868.700-869.200 1800000000.000 2.0", "line 2 is cut short"},
        {header + "868.700-869.201 1800000000.000 2.0\n", "line 2 is not a band, an end and seconds on air"},
        {header + "868.700-869.200 1800000000.000\n", "line 2 is not a band, an end and seconds on air"},
        {header + "868.700-869.200 1800000000.000 2.0 x\n", "line 2 is not a band, an end and seconds on air"},
        {header + "868.700-869.200 1800000000.000 -1\n", "line 2 is not a band, an end and seconds on air"},
        {header + "868.700-869.200 nan 1\n", "line 2 is not a band, an end and seconds on air"},
        {header + "\n", "line 2 is not a band, an end and seconds on air"},
        {std::string("\0\0\0\n", 4), "line 1 is not a band, an end and seconds on air"},
    };
    for (const auto &c : cases) {
        DutyBudget budget;
        std::string problem;
        EXPECT_FALSE(budget.restore(c.text, 0, 1.8e9, problem)) << c.text;
        EXPECT_EQ(problem, c.problem) << c.text;
    }
}

}  // namespace
