/* What the tools share to read their command lines: one number parser, one
 * option scanner, one file-name test. Flat C, for the tools in C and C++.
 *
 * Every function takes whole arguments (NUL-terminated); nothing is
 * printed and nothing is kept: a problem goes to the caller's buffer,
 * problem[size] (one line, no line end), and the result is 0 or -1, as the
 * ookframe library reports. */
#ifndef COMMAND_LINE_H
#define COMMAND_LINE_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A whole decimal number, digits only, from low to high: false when the
 * text is anything else (empty, a sign, a fraction, out of range). */
bool command_line_whole(const char *text, unsigned long low, unsigned long high, unsigned long *value);

/* A decimal with an optional fraction ("868.3"), at most 15 digits, and
 * when is_signed a leading "-" or "+" ("+13", as a help text writes it):
 * false when the text is anything else ("1.", ".5", "1e3"). */
bool command_line_decimal(const char *text, bool is_signed, double *value);

/* true when text ends with end (a text equal to end included). */
bool command_line_ends_with(const char *text, const char *end);

/* An option "--name" that takes a value ("--name VALUE" or "--name=VALUE")
 * or none (a flag); the scanner stores the value's text or true. */
struct command_line_option {
    const char *name;   /* with its dashes: "--frequency" */
    const char **value; /* the value's text, for an option that takes one; else NULL */
    bool *given;        /* set for a flag; else NULL */
};

/* Takes the option at argv[*index] (one starting with "--") and its value,
 * moving *index past what it took. A later one of the same name wins.
 * 0, or -1 with "unknown option ARG (see --help)", "NAME needs a value (see
 * --help)" or "NAME takes no value (see --help)". */
int command_line_take_option(int argc, char **argv, int *index, const struct command_line_option *options,
                             size_t count, char *problem, size_t size);

/* true when text is one or more decimal digits and nothing else, of any
 * length: a number, though perhaps out of a range. */
bool command_line_digits(const char *text);

/* A decimal without sign or exponent, of any length, rounded to the
 * nearest double: digits with at most one point, a digit on either side of
 * it ("0.30000000000000004", as a program prints a double; "5.", ".5"):
 * false when the text is anything else ("", ".", "1e3", "1.2.3", "-1"). */
bool command_line_unsigned_real(const char *text, double *value);

#ifdef __cplusplus
}
#endif

#endif
