// What the driver writes for people: the trace on standard output and the
// messages of fatal conditions. Every layer writes through here, so that
// each kind of line has one spelling and every fatal path ends the same
// way. Internal to the libraries (hidden), never exported.
#ifndef DIAGNOSTICS_H
#define DIAGNOSTICS_H

#include <stddef.h>

#define DIAGNOSTICS_INTERNAL __attribute__((visibility("hidden")))

// Room for any formatted message of the driver (snprintf into it, then
// hand it on): the longest holds a device path, a line's 32-byte consumer
// or the first device-tree string, well below this.
constexpr size_t diagnostic_message_size = 256;

// The trace. Each item is flushed, except a lone separator, which goes out
// with the next item: a line of the driver's steps ("radio_init"), a
// number alone on its line ("36"), or a label with two numbers ("writereg
// 1 4", "irqflags1,2=48,0"). Numbers are unsigned decimals.
DIAGNOSTICS_INTERNAL void trace_line(const char *text);
DIAGNOSTICS_INTERNAL void trace_number_line(unsigned number);
DIAGNOSTICS_INTERNAL void trace_number_pair(const char *label, unsigned first, char separator, unsigned second);

// Fatal conditions end the process with status 255, restoring nothing.
// The text goes to standard error unformatted, byte for byte.
[[noreturn]] DIAGNOSTICS_INTERNAL void fatal_message(const char *text);
// The GPIO layer's start-up failures: their line on standard output (sent
// by the exit), then what to do, if anything is known, on standard error.
[[noreturn]] DIAGNOSTICS_INTERNAL void fatal_start_failure(const char *out, const char *detail);

#endif
