// Bit codes, the pulse-length protocols' codes, and lists of signed
// microseconds.
#include <string.h>

#include "frame_parts.h"
#include "ookframe.h"

namespace {

// A (high, low) pair in units of the protocol's pulse length.
struct pulse_pair {
    // For {1, 31} at 350 us, add_pair works these out as 350 us and 10850 us.
    uint8_t high, low;
};

// One row of the table below, whose index is the protocol number less one, so the order of the
// rows matters.
struct pulse_protocol {
    // Used when the caller of ookframe_protocol gives a pulse length of 0.
    uint16_t pulse_us;
    pulse_pair sync, zero, one;
    bool inverted;
};

// The common numbering of the pulse-length protocols (PT2262, EV1527 and
// their kin): the frame is the code's bits, then the sync.
constexpr pulse_protocol protocols[OOKFRAME_PROTOCOLS] = {
    {350, {1, 31}, {1, 3}, {3, 1}, false},   {650, {1, 10}, {1, 2}, {2, 1}, false},
    {100, {30, 71}, {4, 11}, {9, 6}, false}, {380, {1, 6}, {1, 3}, {3, 1}, false},
    {500, {6, 14}, {1, 2}, {2, 1}, false},   {450, {23, 1}, {1, 2}, {2, 1}, true},
    {150, {2, 62}, {1, 6}, {6, 1}, false},   {200, {3, 130}, {7, 16}, {3, 16}, false},
    {200, {130, 7}, {16, 7}, {16, 3}, true}, {365, {18, 1}, {3, 1}, {1, 3}, true},
    {270, {36, 1}, {1, 2}, {2, 1}, true},    {320, {36, 1}, {1, 2}, {2, 1}, true},
};

// Keeps the products in add_pair small: the largest multiple in the table is 130, and 130 x 100000
// us = 13000000 us, well inside an int32_t.
constexpr unsigned longest_pulse_us = 100000;

// Inverted, the pair's first part is carrier off and its second on.
void add_pair(ookframe_durations *out, pulse_pair pair, uint32_t pulse_us, bool inverted)
{
    // Multiplied while still unsigned and given a sign only afterwards. A one bit of protocol 1
    // becomes 1050, -350; a zero bit of protocol 6, which is inverted, becomes -450, 900.
    const int32_t first = static_cast<int32_t>(pair.high * pulse_us);
    const int32_t second = static_cast<int32_t>(pair.low * pulse_us);
    frame_list_join(out, inverted ? -first : first);
    frame_list_join(out, inverted ? second : -second);
}

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int ookframe_bit_code(const char *text, uint8_t *bits, size_t capacity,
                                 size_t *bit_count, char *error, size_t error_size)
{
    frame_bit_code code{};
    if (frame_bit_code_read(text, strlen(text), 8 * static_cast<uint64_t>(capacity), &code, error,
                            error_size) != 0) {
        return -1;
    }
    // Rounded up to whole bytes: 12 bits give (12 + 7) >> 3 = 2. Clearing them first lets the loop
    // set only the one bits and leaves the padding zero.
    const size_t bytes = static_cast<size_t>((code.bits + 7) >> 3);
    memset(bits, 0, bytes);
    for (uint64_t index = 0; index < code.bits; ++index) {
        if (frame_bit_code_bit(&code, index)) {
            // Bit 10 goes to byte 1 with mask 0x80 >> 2 = 0x20.
            bits[index >> 3] = static_cast<uint8_t>(bits[index >> 3] | (0x80u >> (index & 7)));
        }
    }
    *bit_count = static_cast<size_t>(code.bits);
    return 0;
}

extern "C" int ookframe_parse_code(const char *text, uint64_t *code, char *error, size_t error_size)
{
    // An empty text stops at the first comparison, so text[1] is read only after a '0'.
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digit = text + (hex ? 2 : 0);
    uint64_t value = 0;
    size_t count = 0;
    for (; *digit != '\0'; ++digit, ++count) {
        const int number = hex ? frame_hex_digit(*digit) : (*digit >= '0' && *digit <= '9' ? *digit - '0' : -1);
        if (number < 0) {
            // A bad digit clears the count, so it ends in the same message as an empty text or a
            // bare "0x".
            count = 0;
            break;
        }
        // Tested before the digit is added, since the sum would wrap. In hex the top four bits
        // must still be free for the shift. In decimal, UINT64_MAX ends in 5, so at exactly
        // UINT64_MAX / 10 a last digit up to 5 still fits.
        const uint64_t limit = hex ? UINT64_MAX >> 4 : UINT64_MAX / 10;
        if (value > limit || (!hex && value == limit && number > 5)) {
            return frame_fail(error, error_size, "the code %.40s is more than 64 bits", text);
        }
        value = hex ? value << 4 | static_cast<uint64_t>(number) : value * 10 + static_cast<uint64_t>(number);
    }
    if (count == 0) {
        return frame_fail(error, error_size,
                          "a code is a decimal number, or 0x and hex digits, e.g. 1315156 or 0x1411D4");
    }
    *code = value;
    return 0;
}

extern "C" int ookframe_protocol(unsigned protocol, uint64_t code, unsigned bit_count,
                                 unsigned pulse_us, ookframe_durations *out, char *error,
                                 size_t error_size)
{
    if (protocol < 1 || protocol > OOKFRAME_PROTOCOLS) {
        return frame_fail(error, error_size, "protocol %u is not one of 1 to %d", protocol,
                          OOKFRAME_PROTOCOLS);
    }
    if (bit_count < 1 || bit_count > 64) {
        return frame_fail(error, error_size, "a code has 1 to 64 bits, not %u", bit_count);
    }
    // A shift by 64 is undefined in C++, so a 64-bit code skips the test; every code fits there
    // anyway.
    if (bit_count < 64 && (code >> bit_count) != 0) {
        return frame_fail(error, error_size, "the code %llu does not fit in %u bits",
                          static_cast<unsigned long long>(code), bit_count);
    }
    if (pulse_us > longest_pulse_us) {
        return frame_fail(error, error_size, "a pulse length is 1 to %u us, not %u", longest_pulse_us,
                          pulse_us);
    }
    const pulse_protocol &timing = protocols[protocol - 1];
    const uint32_t length_us = pulse_us != 0 ? pulse_us : timing.pulse_us;
    frame_list_start(out);
    // Counts from bit_count - 1 down to 0; testing before the decrement lets an unsigned counter
    // end the loop after bit 0.
    for (unsigned bit = bit_count; bit-- > 0;) {
        add_pair(out, ((code >> bit) & 1u) != 0 ? timing.one : timing.zero, length_us, timing.inverted);
    }
    // Protocol 1 at its own length ends in 350, -10850, while inverted protocol 6 ends in -10350,
    // 450, so with a pulse last.
    add_pair(out, timing.sync, length_us, timing.inverted);
    frame_list_end_packet(out);
    return frame_list_check(out, "the protocol's frame", error, error_size);
}

extern "C" int ookframe_raw(const char *list, ookframe_durations *out, char *error, size_t error_size)
{
    const char *cursor = list;
    const char *end = list + strlen(list);
    bool pulse = false;
    frame_list_start(out);
    while (cursor < end) {
        if (is_separator(*cursor)) {
            ++cursor;
            continue;
        }
        const char *start = cursor;
        const bool negative = *cursor == '-';
        cursor += (*cursor == '-' || *cursor == '+') ? 1 : 0;
        uint64_t us = 0;
        const bool number = frame_read_number(&cursor, end, OOKFRAME_DURATION_MAX_US, &us);
        // The number must reach a separator or the end of the list, so "350-1050" is refused
        // rather than read as two durations.
        if (!number || (cursor < end && !is_separator(*cursor))) {
            // Moves to the end of the bad item so that the message can quote it whole, up to 32
            // characters.
            while (cursor < end && !is_separator(*cursor)) {
                ++cursor;
            }
            return frame_fail(error, error_size,
                              "a raw list is signed microseconds up to %d, parted by commas or "
                              "spaces, e.g. 350,-1050,1050,-350: '%.*s' is not one",
                              OOKFRAME_DURATION_MAX_US, static_cast<int>(cursor - start < 32 ? cursor - start : 32),
                              start);
        }
        // Zero has no sign to tell a pulse from a gap, so "-0" is refused too.
        if (us == 0) {
            return frame_fail(error, error_size,
                              "a raw list holds no 0: each duration is a pulse (positive) or a gap "
                              "(negative)");
        }
        pulse = pulse || !negative;
        frame_list_put(out, negative ? -static_cast<int32_t>(us) : static_cast<int32_t>(us));
    }
    // Also catches an empty list and one of separators alone.
    if (!pulse) {
        return frame_fail(error, error_size, "the raw list holds no pulse (a positive duration)");
    }
    frame_list_end_packet(out);
    return frame_list_check(out, "the raw list", error, error_size);
}

// Hands out a table row as multiples plus the inverted flag, with no signs applied. protocol must
// be 1 to OOKFRAME_PROTOCOLS, because it indexes the table without a check here.
frame_protocol_timing frame_protocol_timing_of(unsigned protocol)
{
    const pulse_protocol &p = protocols[protocol - 1];
    return frame_protocol_timing{p.pulse_us, {p.sync.high, p.sync.low}, {p.zero.high, p.zero.low},
                                 {p.one.high, p.one.low}, p.inverted};
}
