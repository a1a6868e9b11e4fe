// The tools' command-line module: the forms of number it takes and the
// value each gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "command_line.h"

namespace {

// Any number of digits, with the point anywhere, as programs print a
// double; rounded as the C library reads it.
TEST(CommandLine, AnUnsignedRealIsTakenAtAnyLengthAndRoundedToTheNearestDouble)
{
    const struct {
        const char *text;
        double value;
    } taken[] = {
        {"10", 10},
        {"0.5", 0.5},
        {".5", 0.5},
        {"5.", 5},
        {"0.30000000000000004", 0.1 + 0.2},
        {"0.020000000000000004", 0.1 * 0.2},
        {"000000000000000000086400.000000000000000000001", 86400},
    };
    for (const auto &c : taken) {
        double value = -1;
        EXPECT_TRUE(command_line_unsigned_real(c.text, &value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(value, strtod(c.text, nullptr)) << c.text;
    }
    const char *refused[] = {"", ".", "..5", "1.2.3", "-1", "+1", " 1", "1 ", "1e3", "0x10", "inf", "nan", "1,5"};
    for (const char *text : refused) {
        double value = -1;
        EXPECT_FALSE(command_line_unsigned_real(text, &value)) << '"' << text << '"';
        EXPECT_EQ(value, -1) << "left as it was: " << text;
    }
}

}  // namespace
