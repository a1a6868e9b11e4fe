/*
 * Trace output goes through stdio and is flushed item by item, so it stays in order with other
 * writers and survives an abrupt end. Both fatal functions write their text, then leave through
 * end_process.
 */
#include "diagnostics.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void trace_number(unsigned number)
{
    printf("%d", static_cast<int>(number));
    fflush(stdout);
}

void trace_end_of_line()
{
    putchar('\n');
    fflush(stdout);
}

// The text is never a format string, so a percent sign in it comes out as it stands.
void write_all(const char *text, FILE *stream) { (void)fwrite(text, 1, strlen(text), stream); }

// The one exit policy of every fatal path.
[[noreturn]] void end_process() { exit(-1); }

}  // namespace

void trace_line(const char *text)
{
    printf("%s\n", text);
    fflush(stdout);
}

void trace_number_line(unsigned number)
{
    trace_number(number);
    trace_end_of_line();
}

void trace_number_pair(const char *label, unsigned first, char separator, unsigned second)
{
    printf("%s", label);
    fflush(stdout);
    trace_number(first);
    putchar(separator);
    trace_number(second);
    trace_end_of_line();
}

void fatal_message(const char *text)
{
    write_all(text, stderr);
    end_process();
}

void fatal_start_failure(const char *out, const char *detail)
{
    // Not flushed here: with stdout in a pipe, the detail on stderr can appear first.
    write_all(out, stdout);
    if (detail != nullptr) {
        write_all(detail, stderr);
    }
    end_process();
}
