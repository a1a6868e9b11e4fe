// The parts every frame builder uses.
#include "frame_parts.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Gives the frame builders their common steps: failure messages, parsing of numbers and bit codes,
// division and the list of durations. frame_fail returns -1 whether or not there is room for a
// message, so a caller can return its result directly. The list is started, filled by put or join,
// and checked last: it goes on counting when its storage is full, so builders need not test every
// addition. A bit code must pass frame_bit_code_read before frame_bit_code_bit reads from it.
int frame_fail(char *error, size_t error_size, const char *format, ...)
{
    if (error != nullptr && error_size > 0) {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(error, error_size, format, arguments);
        va_end(arguments);
    }
    return -1;
}

bool frame_read_number(const char **text, const char *end, uint64_t limit, uint64_t *value)
{
    const char *start = *text;
    *value = 0;
    for (; *text < end && **text >= '0' && **text <= '9'; ++*text) {
        *value = *value * 10 + static_cast<uint64_t>(**text - '0');
        // Tested after every digit, so a long number stops early instead of wrapping. With a limit
        // of 100, "123" fails at 123 and *text stays on the "3".
        if (*value > limit) {
            return false;
        }
    }
    return *text != start;
}

int frame_hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Long division in binary, one bit of n per turn from the top. For 7 / 2 the remainder reaches 3
// at bits 1 and 0, each time leaving 1, which sets 2 and 1 in the quotient: 3.
uint64_t frame_divide(uint64_t n, uint64_t d)
{
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    for (int bit = 63; bit >= 0; --bit) {
        remainder = (remainder << 1) | ((n >> bit) & 1u);
        if (remainder >= d) {
            remainder -= d;
            quotient |= uint64_t{1} << bit;
        }
    }
    return quotient;
}

// Only the counts are reset; the storage and its capacities are the caller's and must be set
// before.
void frame_list_start(ookframe_durations *out)
{
    out->count = 0;
    out->packet_count = 0;
}

void frame_list_put(ookframe_durations *out, int32_t us)
{
    if (out->count < out->capacity) {
        out->us[out->count] = us;
    }
    ++out->count;
}

int32_t frame_list_last(const ookframe_durations *out)
{
    // Once the count has passed the capacity the last duration was never stored, so 0 is given
    // instead of reading beyond the storage.
    return out->count > 0 && out->count <= out->capacity ? out->us[out->count - 1] : 0;
}

void frame_list_join(ookframe_durations *out, int32_t us)
{
    const int32_t last = frame_list_last(out);
    // A zero has no sign to join by and would part two durations that belong together.
    if (us == 0) {
        return;
    }
    if ((last > 0 && us > 0) || (last < 0 && us < 0)) {
        // A last duration other than 0 means that count - 1 is within the storage.
        out->us[out->count - 1] = last + us;
        return;
    }
    frame_list_put(out, us);
}

// The entry is the index just past the packet's last duration: packets of 3 and 5 durations give 3
// and 8.
void frame_list_end_packet(ookframe_durations *out)
{
    if (out->packet_ends != nullptr && out->packet_count < out->packet_capacity) {
        out->packet_ends[out->packet_count] = out->count;
    }
    ++out->packet_count;
}

int frame_list_check(const ookframe_durations *out, const char *what, char *error,
                     size_t error_size)
{
    // Without packet_ends the caller wants no packet ends, so only the durations can overflow.
    if (out->count > out->capacity ||
        (out->packet_ends != nullptr && out->packet_count > out->packet_capacity)) {
        return frame_fail(error, error_size,
                          "%s needs room for %zu durations in %zu packets: the storage holds %zu "
                          "durations and %zu packets",
                          what, out->count, out->packet_count, out->capacity,
                          out->packet_ends != nullptr ? out->packet_capacity : out->packet_count);
    }
    return 0;
}

int frame_bit_code_read(const char *text, size_t length, uint64_t max_bits, frame_bit_code *code,
                        char *error, size_t error_size)
{
    uint64_t *bits = &code->bits;
    const char *end = text + length;
    const char *cursor = text + 1;
    if (length == 0 || text[0] != '{' || !frame_read_number(&cursor, end, max_bits, bits) ||
        *bits == 0 || cursor == end || *cursor != '}') {
        return frame_fail(error, error_size,
                          "a bit code is {N}HEX with N from 1 to %llu, e.g. {25}a5c3e08",
                          static_cast<unsigned long long>(max_bits));
    }
    ++cursor;
    const uint64_t count = static_cast<uint64_t>(end - cursor);
    // Four bits to a digit, rounded up: 25 bits take at most (25 + 3) / 4 = 7.
    const uint64_t most = (*bits + 3) / 4;
    if (count == 0 || count > most) {
        return frame_fail(error, error_size, "the bit code {%llu} takes 1 to %llu hex digits",
                          static_cast<unsigned long long>(*bits),
                          static_cast<unsigned long long>(most));
    }
    for (const char *digit = cursor; digit < end; ++digit) {
        if (frame_hex_digit(*digit) < 0) {
            return frame_fail(error, error_size, "the bit code is not hex after {N}");
        }
    }
    // The code points into text and copies nothing, so text must outlive it.
    code->digits = cursor;
    code->digit_count = count;
    return 0;
}

bool frame_bit_code_bit(const frame_bit_code *code, uint64_t index)
{
    // Bits past the given digits are zero without a read.
    if (index >= code->bits || index / 4 >= code->digit_count) {
        return false;
    }
    const int digit = frame_hex_digit(code->digits[index / 4]);
    // The first bit sent is a digit's highest: in "a5", index 5 is the second bit of "5" (0101),
    // tested with 8 >> 1 = 4, and is set.
    return (digit & (8 >> (index % 4))) != 0;
}
