// What the frame builders share: the message of a failure, reading numbers
// from text that need not end in a NUL, the durations list, and a division
// of the library's own (ARMv6 has no divide instruction, and the library
// links without libgcc).
#ifndef FRAME_PARTS_H
#define FRAME_PARTS_H

#include <stddef.h>
#include <stdint.h>

#include "ookframe.h"

// Writes the message to error (if any) and returns -1.
int frame_fail(char *error, size_t error_size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Reads the decimal digits at *text, before end, up to a non-digit; false
// when there is none or the number passes limit. *text moves past them.
bool frame_read_number(const char **text, const char *end, uint64_t limit, uint64_t *value);

// A hex digit's value, or -1.
int frame_hex_digit(char c);

// n / d and the remainder, for any d > 0, without a libgcc routine.
uint64_t frame_divide(uint64_t n, uint64_t d);

// Starts the list empty: no duration, no packet.
void frame_list_start(ookframe_durations *out);
// Adds a duration as it is; counted past the storage, stored within it.
void frame_list_put(ookframe_durations *out, int32_t us);
// Adds a duration, joined to the last one when it has the same sign.
void frame_list_join(ookframe_durations *out, int32_t us);
// Ends the packet at the list's count.
void frame_list_end_packet(ookframe_durations *out);
// 0, or -1 with the message when the storage was too small for the list.
int frame_list_check(const ookframe_durations *out, const char *what, char *error,
                     size_t error_size);

// A last duration that the list's storage holds, or 0.
int32_t frame_list_last(const ookframe_durations *out);

// A bit code "{N}HEX" checked: N bits, of which the digits give the first
// (the rest are zero bits).
struct frame_bit_code {
    const char *digits;
    uint64_t digit_count;
    uint64_t bits;
};

// "{N}" at *text (spaces allowed after the brace, as rtl_433 pads it):
// false when it is not there or N is not 1 to max_bits. *text moves past it.
bool frame_bit_code_count(const char **text, const char *end, uint64_t max_bits, uint64_t *bits);
// The hex digits of a bit code of bits bits, spaces between them taken:
// *count of them, 1 to most. 0, or -1 with the message.
int frame_bit_code_check(uint64_t bits, const char *digits, const char *end, uint64_t most,
                         uint64_t *count, char *error, size_t error_size);
// "{N}HEX" at text (length bytes): N from 1 to max_bits, then 1 to N/4
// rounded up hex digits. 0, or -1 with the message.
int frame_bit_code_read(const char *text, size_t length, uint64_t max_bits, frame_bit_code *code,
                        char *error, size_t error_size);
// Bit index (0 the first sent) of a checked bit code.
bool frame_bit_code_bit(const frame_bit_code *code, uint64_t index);

// A pulse-length protocol's timing: the base pulse and the (high, low)
// units of its sync, 0 bit and 1 bit; inverted, high is carrier off.
struct frame_protocol_timing {
    uint16_t pulse_us;
    uint8_t sync[2], zero[2], one[2];
    bool inverted;
};
// Protocol 1 to OOKFRAME_PROTOCOLS.
frame_protocol_timing frame_protocol_timing_of(unsigned protocol);

#endif
