// The tools' number parser and option scanner (command_line.h).
#include "command_line.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t most_decimal_digits = 15;  // all exact in a double

int fail(char *problem, size_t size, const char *what, const char *argument)
{
    if (problem != nullptr && size > 0) {
        snprintf(problem, size, what, argument);
    }
    return -1;
}

}  // namespace

extern "C" {

bool command_line_whole(const char *text, unsigned long low, unsigned long high, unsigned long *value)
{
    unsigned long number = 0;
    for (const char *digit = text; *digit != '\0'; ++digit) {
        const unsigned long next = static_cast<unsigned long>(*digit - '0');
        if (*digit < '0' || *digit > '9' || number > high / 10 || next > high - number * 10) {
            return false;
        }
        number = number * 10 + next;
    }
    if (text[0] == '\0' || number < low) {
        return false;
    }
    *value = number;
    return true;
}

bool command_line_decimal(const char *text, bool is_signed, double *value)
{
    const bool negative = is_signed && text[0] == '-';
    const bool sign = is_signed && (text[0] == '-' || text[0] == '+');
    double whole = 0;
    double scale = 0;  // 1 once the point is read, then 10 a fraction digit
    size_t count = 0;
    for (const char *digit = text + (sign ? 1 : 0); *digit != '\0'; ++digit) {
        if (*digit == '.' && scale == 0 && count > 0) {
            scale = 1;
            continue;
        }
        if (*digit < '0' || *digit > '9' || count == most_decimal_digits) {
            return false;
        }
        whole = whole * 10 + (*digit - '0');
        scale *= 10;
        ++count;
    }
    if (count == 0 || scale == 1) {
        return false;
    }
    *value = (negative ? -whole : whole) / (scale > 0 ? scale : 1);
    return true;
}

bool command_line_ends_with(const char *text, const char *end)
{
    const size_t length = strlen(text);
    const size_t end_length = strlen(end);
    return length >= end_length && strcmp(text + length - end_length, end) == 0;
}

int command_line_take_option(int argc, char **argv, int *index, const struct command_line_option *options,
                             size_t count, char *problem, size_t size)
{
    const char *argument = argv[*index];
    for (size_t n = 0; n < count; ++n) {
        const size_t length = strlen(options[n].name);
        if (strncmp(argument, options[n].name, length) != 0 || (argument[length] != '\0' && argument[length] != '=')) {
            continue;
        }
        const char *value = argument[length] == '=' ? argument + length + 1 : nullptr;
        if (options[n].value == nullptr) {
            if (value != nullptr) {
                return fail(problem, size, "%.200s takes no value (see --help)", options[n].name);
            }
            *options[n].given = true;
            return 0;
        }
        if (value == nullptr && *index + 1 < argc) {
            value = argv[++*index];
        }
        if (value == nullptr) {
            return fail(problem, size, "%.200s needs a value (see --help)", options[n].name);
        }
        *options[n].value = value;
        return 0;
    }
    return fail(problem, size, "unknown option %.200s (see --help)", argument);
}

bool command_line_digits(const char *text)
{
    return text[0] != '\0' && strspn(text, "0123456789") == strlen(text);
}

bool command_line_unsigned_real(const char *text, double *value)
{
    const size_t whole = strspn(text, "0123456789");
    const bool point = text[whole] == '.';
    const size_t fraction = point ? strspn(text + whole + 1, "0123456789") : 0;
    if (whole + fraction == 0 || text[whole + (point ? 1 + fraction : 0)] != '\0') {
        return false;
    }
    *value = strtod(text, nullptr);
    return true;
}

}  // extern "C"
