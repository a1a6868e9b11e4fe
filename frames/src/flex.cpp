// rtl_433's flex decoders ("m=OOK_PWM,s=464,l=1392,r=14444,...") with their
// rows of {N}HEX codes, made into the pulses and gaps that the same decoder,
// given to rtl_433 with -X, reads back as those rows, each copy a package of
// its own.
#include <string.h>

#include "frame_parts.h"
#include "ookframe.h"

namespace {

// Builds the pulses and gaps of one packet from two texts: a decoder's key=value items and rows of
// {N}HEX codes. ookframe_flex reads the decoder first, because the shape of a bit and the gap
// between rows both come from its durations. add_rows then takes the rows in turn from next_row
// and appends signed microseconds, positive for carrier on and negative for carrier off. A failure
// passes up as -1 with its message in error, while a list too long for its storage is reported
// only at the end.
enum class modulation { none, pcm, ppm, pwm };

// A duration of 0 means that the text left it out or gave 0; the two are not told apart. A
// repeated duration or modulation replaces the earlier one, while invert and reflect stay set once
// seen.
struct flex_decoder {
    modulation kind;
    uint64_t short_us, long_us, reset_us, gap_us, sync_us;
    bool invert, reflect;
};

// Points into the caller's text and has no NUL at its end, so the length must go with it into each
// comparison or message.
struct span {
    const char *text;
    size_t length;
};

bool is(span word, const char *whole)
{
    return word.length == strlen(whole) && memcmp(word.text, whole, word.length) == 0;
}

// The durations' keys, by rtl_433's short and long names.
uint64_t *duration_key(flex_decoder *decoder, span key)
{
    // Pointers to members let one table serve both to recognise a key and to find the field to
    // write. A null result tells read_item that the key is not a duration.
    const struct {
        const char *short_name, *long_name;
        uint64_t flex_decoder::*field;
    } keys[] = {{"s", "short", &flex_decoder::short_us}, {"l", "long", &flex_decoder::long_us},
                {"r", "reset", &flex_decoder::reset_us}, {"g", "gap", &flex_decoder::gap_us},
                {"y", "sync", &flex_decoder::sync_us}};
    for (const auto &entry : keys) {
        if (is(key, entry.short_name) || is(key, entry.long_name)) {
            return &(decoder->*entry.field);
        }
    }
    return nullptr;
}

int read_modulation(flex_decoder *decoder, span value, char *error, size_t error_size)
{
    const struct {
        const char *name;
        modulation kind;
    } names[] = {{"OOK_PCM", modulation::pcm}, {"OOK_PPM", modulation::ppm}, {"OOK_PWM", modulation::pwm}};
    for (const auto &entry : names) {
        if (is(value, entry.name)) {
            decoder->kind = entry.kind;
            return 0;
        }
    }
    // At most 32 characters of the value are quoted, which also keeps the length within the int
    // that %.* takes.
    return frame_fail(error, error_size,
                      "the flex decoder's modulation %.*s is not one this sender builds: OOK_PCM, "
                      "OOK_PPM or OOK_PWM",
                      static_cast<int>(value.length < 32 ? value.length : 32), value.text);
}

// One "key=value" or bare word of the decoder.
int read_item(flex_decoder *decoder, span item, char *error, size_t error_size)
{
    const char *equals = static_cast<const char *>(memchr(item.text, '=', item.length));
    const span key{item.text, equals != nullptr ? static_cast<size_t>(equals - item.text) : item.length};
    // A bare word such as "invert" gets an empty value placed at the item's end, so a duration's
    // key without "=" fails in the number reading below.
    const span value{equals != nullptr ? equals + 1 : item.text + item.length,
                     equals != nullptr ? item.length - key.length - 1 : 0};
    if (is(key, "m") || is(key, "modulation")) {
        return read_modulation(decoder, value, error, error_size);
    }
    uint64_t *duration = duration_key(decoder, key);
    if (duration != nullptr) {
        const char *cursor = value.text;
        // The number must fill the value: "s=" fails for want of a digit, and "s=464us" because
        // the cursor stops at the "u".
        if (!frame_read_number(&cursor, value.text + value.length, OOKFRAME_DURATION_MAX_US, duration) ||
            cursor != value.text + value.length) {
            return frame_fail(error, error_size,
                              "the flex decoder's %.*s takes whole microseconds up to %d, e.g. s=464",
                              static_cast<int>(key.length), key.text, OOKFRAME_DURATION_MAX_US);
        }
        return 0;
    }
    // Any item that is neither the modulation nor a duration comes through here, so the old flag
    // is kept with || or the next item would clear it.
    decoder->invert = decoder->invert || is(key, "invert");
    decoder->reflect = decoder->reflect || is(key, "reflect");
    return 0;  // the name, tolerance, bits, repeats and the rest: not needed to send
}

// Runs once all items are read, since they may come in any order and the rules compare one
// duration with another.
int check_decoder(const flex_decoder *decoder, char *error, size_t error_size)
{
    if (decoder->kind == modulation::none) {
        return frame_fail(error, error_size, "the flex decoder names no modulation (m=OOK_PCM, OOK_PPM or OOK_PWM)");
    }
    if (decoder->short_us == 0 || decoder->reset_us == 0) {
        return frame_fail(error, error_size, "the flex decoder needs s (the short width) and r (the reset gap)");
    }
    // PCM may leave l out, and its bit time is then s. An l below s would make the gap after a
    // pulse, l - s, wrap round in unsigned arithmetic.
    if (decoder->kind == modulation::pcm && decoder->long_us != 0 && decoder->long_us < decoder->short_us) {
        return frame_fail(error, error_size, "OOK_PCM's l, the bit time, is shorter than its pulse s");
    }
    // PPM and PWM tell a 1 from a 0 only by long against short, so equal widths are refused too.
    if (decoder->kind != modulation::pcm && decoder->long_us <= decoder->short_us) {
        return frame_fail(error, error_size, "the flex decoder's l must be longer than s");
    }
    // The longest gap built from these is r plus the longer of l and s; bounding the sum of all
    // three keeps it within a duration.
    if (decoder->reset_us + decoder->long_us + decoder->short_us > OOKFRAME_DURATION_MAX_US) {
        return frame_fail(error, error_size, "the flex decoder's r with s and l passes %d us",
                          OOKFRAME_DURATION_MAX_US);
    }
    return 0;
}

// Starts from an empty decoder, so nothing from an earlier use remains, and stops at the first
// item that fails.
int read_decoder(const char *text, flex_decoder *decoder, char *error, size_t error_size)
{
    *decoder = flex_decoder{modulation::none, 0, 0, 0, 0, 0, false, false};
    const char *cursor = text;
    const char *end = text + strlen(text);
    while (cursor < end) {
        const char *comma = static_cast<const char *>(memchr(cursor, ',', static_cast<size_t>(end - cursor)));
        const char *stop = comma != nullptr ? comma : end;
        // Empty items, as in "s=464,,l=1392" or after a last comma, are passed over.
        if (stop > cursor && read_item(decoder, span{cursor, static_cast<size_t>(stop - cursor)}, error, error_size) != 0) {
            return -1;
        }
        // Without a further comma this steps one past the NUL, which ends the loop.
        cursor = stop + 1;
    }
    return check_decoder(decoder, error, error_size);
}

// A row's hex digits, read in turn; spaces between them are skipped, as
// rtl_433's bit buffer prints them ("{25} a5 c3 69 80").
struct row_digits {
    const char *next, *end;
    uint64_t bits;

    // Takes the next two digits, high half first, and gives 0 for a digit that is missing. With
    // "a5c3e08" the fourth call finds only "8" and returns 0x80, so a short code is filled up with
    // zero bits at its end.
    uint8_t byte()
    {
        unsigned value = 0;
        for (int half = 0; half < 2; ++half) {
            while (next < end && (*next == ' ' || *next == '\t')) {
                ++next;
            }
            const int digit = next < end ? frame_hex_digit(*next) : -1;
            // Moves only over a digit, so next never passes end however many more bytes are asked
            // for.
            next += digit >= 0 ? 1 : 0;
            value = value << 4 | static_cast<unsigned>(digit >= 0 ? digit : 0);
        }
        return static_cast<uint8_t>(value);
    }
};

// The list holds signed 32-bit durations; callers negate the result for carrier off, so the value
// must fit before the cast.
int32_t us(uint64_t value) { return static_cast<int32_t>(value); }

// Joining matters for PCM, where neighbouring bits can share a level. With s=100 and l=200 a 1 is
// 100, -100 and a 0 is -200, so the bits 101 become 100, -300, 100, -100.
void add_bit(const flex_decoder *decoder, bool one, ookframe_durations *out)
{
    const uint64_t bit_time = decoder->long_us != 0 ? decoder->long_us : decoder->short_us;
    if (decoder->kind == modulation::pcm) {
        frame_list_join(out, one ? us(decoder->short_us) : -us(bit_time));
        // When l is absent or equal to s this gap is 0 and is dropped, so a run of ones stays one
        // long pulse: with s=100 the bits 1100 give 200, -200.
        frame_list_join(out, one ? -us(bit_time - decoder->short_us) : 0);
    } else if (decoder->kind == modulation::ppm) {
        frame_list_join(out, us(decoder->short_us));
        // PPM keeps the pulse at s and puts the bit in the gap after it, long for a 1.
        frame_list_join(out, -us(one ? decoder->long_us : decoder->short_us));
    } else {
        // In PWM a 1 is the short pulse with a long gap and a 0 the reverse, so both bits take s +
        // l.
        frame_list_join(out, us(one ? decoder->short_us : decoder->long_us));
        frame_list_join(out, -us(one ? decoder->long_us : decoder->short_us));
    }
}

// The row comes by value: reading its digits moves next in this copy only.
void add_row(const flex_decoder *decoder, row_digits row, ookframe_durations *out)
{
    // The sync pulse goes before the bits of each row, not just the first, with a short gap to
    // part it from the first bit.
    if (decoder->kind == modulation::pwm && decoder->sync_us > 0) {
        frame_list_join(out, us(decoder->sync_us));
        frame_list_join(out, -us(decoder->short_us));
    }
    for (uint64_t index = 0; index < row.bits; index += 8) {
        const uint8_t byte = row.byte();
        // The second test stops inside the last byte when N is no multiple of 8: for 25 bits the
        // fourth byte gives one bit.
        for (unsigned bit = 0; bit < 8 && index + bit < row.bits; ++bit) {
            // reflect: each byte least significant bit first, as rtl_433 reads it.
            const unsigned shift = decoder->reflect ? bit : 7 - bit;
            // Comparing with != flips the bit exactly when invert is set.
            add_bit(decoder, (((byte >> shift) & 1u) != 0) != decoder->invert, out);
        }
    }
}

// The carrier-off time after a row is at least gap_us: the last gap is
// lengthened to it, or added.
void end_row(ookframe_durations *out, uint64_t gap_us)
{
    // A last duration of 0 means that there is no stored one to change, and then neither branch
    // runs. A gap already as long as gap_us is left as it is.
    const int32_t last = frame_list_last(out);
    if (last < 0 && -static_cast<int64_t>(last) < static_cast<int64_t>(gap_us)) {
        out->us[out->count - 1] = -us(gap_us);
    } else if (last > 0) {
        frame_list_put(out, -us(gap_us));
    }
}

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; }

// A space is not a row's end, because the printed bytes are parted by spaces. "{" and "[" are, so
// that "{8}a5 {8}c3" splits into two rows.
bool is_row_end(char c) { return c == ',' || c == '\n' || c == '\r' || c == ':' || c == '[' || c == '{'; }

// Also keeps the product of a row's bits and the bit time in add_rows well inside 64 bits.
constexpr uint64_t most_row_bits = 8u << 20;

// Past separators, the bit buffer's row labels ("[01]") and what follows a
// colon on its line (the bits again, in binary).
const char *next_row_start(const char *cursor, const char *end)
{
    // Each turn skips one label or one colon part, then looks again, since separators and another
    // label may follow.
    for (;;) {
        while (cursor < end && is_separator(*cursor)) {
            ++cursor;
        }
        const char stop = cursor < end && *cursor == '[' ? ']' : cursor < end && *cursor == ':' ? '\n' : '\0';
        if (stop == '\0') {
            return cursor;
        }
        const char *found = static_cast<const char *>(memchr(cursor, stop, static_cast<size_t>(end - cursor)));
        // A label is passed with its bracket, but a colon part stops on the newline, which the
        // next turn skips as a separator. With no closing character the rest of the text is
        // skipped.
        cursor = found == nullptr ? end : stop == ']' ? found + 1 : found;
    }
}

// Quotes the text from start to the next separator, 32 characters at most, and returns -1 for the
// caller to pass on.
int not_a_row(const char *start, const char *end, char *error, size_t error_size)
{
    const char *stop = start;
    while (stop < end && !is_separator(*stop)) {
        ++stop;
    }
    return frame_fail(error, error_size,
                      "a flex code is {N}HEX rows, N from 1 to %llu, parted by commas or spaces, "
                      "e.g. {25}a5c3e08: '%.*s' is not one",
                      static_cast<unsigned long long>(most_row_bits),
                      static_cast<int>(stop - start < 32 ? stop - start : 32), start);
}

// The next row at *cursor: "{N}HEX" or, as rtl_433 prints its bit buffer,
// "[NN] {N} hh hh : bits". *found false at the end; -1 with the problem.
int next_row(const char **cursor, const char *end, row_digits *row, bool *found, char *error,
             size_t error_size)
{
    *cursor = next_row_start(*cursor, end);
    *found = false;
    if (*cursor == end) {
        return 0;
    }
    // Reads ahead on a copy, so that *cursor still marks the row's start for the message.
    const char *at = *cursor;
    uint64_t bits = 0;
    if (!frame_bit_code_count(&at, end, most_row_bits, &bits)) {
        return not_a_row(*cursor, end, error, error_size);
    }
    // The digits run to the row's end; spaces between them are taken.
    while (at < end && *at == ' ') {
        ++at;
    }
    const char *digits = at;
    while (at < end && !is_row_end(*at) && *at != '\t') {
        ++at;
    }
    const char *digits_end = at;
    // Trims the spaces before a colon or the next row, so that the digits' span ends at its last
    // digit.
    while (digits_end > digits && digits_end[-1] == ' ') {
        --digits_end;
    }
    // The bound is in whole bytes: 25 bits allow 2 * ((25 + 7) >> 3) = 8 digits, as in "a5 c3 69
    // 80", though 7 would hold them.
    uint64_t digit_count = 0;
    // rtl_433's bit buffer prints whole bytes.
    if (frame_bit_code_check(bits, digits, digits_end, 2 * ((bits + 7) >> 3), &digit_count, error,
                             error_size) != 0) {
        return -1;
    }
    *row = row_digits{digits, digits_end, bits};
    *cursor = at;
    *found = true;
    return 0;
}

// Each row in turn, parted by row_gap; the number of rows in *count.
int add_rows(const flex_decoder *decoder, const char *rows, uint64_t row_gap, ookframe_durations *out,
             size_t *count, char *error, size_t error_size)
{
    const char *cursor = rows;
    const char *end = rows + strlen(rows);
    // PCM joins a run of equal bits into one duration.
    const uint64_t bit_time = decoder->long_us != 0 ? decoder->long_us : decoder->short_us;
    // The count goes up only after a row has been added, so it is right at either return and also
    // tells the first row from the later ones.
    for (*count = 0;; ++*count) {
        row_digits row{};
        bool found = false;
        if (next_row(&cursor, end, &row, &found, error, error_size) != 0) {
            return -1;
        }
        if (!found) {
            return 0;
        }
        if (decoder->kind == modulation::pcm && row.bits * bit_time > OOKFRAME_DURATION_MAX_US) {
            return frame_fail(error, error_size, "a row of %llu bits of %llu us passes %d us",
                              static_cast<unsigned long long>(row.bits),
                              static_cast<unsigned long long>(bit_time), OOKFRAME_DURATION_MAX_US);
        }
        // The gap is written only once another row is known to follow; the last row's gap is left
        // to ookframe_flex, which needs the longer packet gap there.
        if (*count > 0) {
            end_row(out, row_gap);
        }
        add_row(decoder, row, out);
    }
}

// rtl_433 ends a package at a gap past 10 ms and past ten times the
// package's longest pulse (as it reads the board's air); copies parted by
// less are read as one package, though rtl_433 -A printed the decoder for
// one copy alone. So each copy ends past that by a tenth, and past r.
uint64_t copy_gap(const ookframe_durations *out, uint64_t reset_gap)
{
    uint64_t longest = 0;
    const size_t stored = out->count < out->capacity ? out->count : out->capacity;
    for (size_t index = 0; index < stored; ++index) {
        const int64_t duration = out->us[index];
        longest = duration > 0 && static_cast<uint64_t>(duration) > longest ? static_cast<uint64_t>(duration) : longest;
    }
    constexpr uint64_t least_us = 11000;
    uint64_t gap = longest * 11 > least_us ? longest * 11 : least_us;
    gap = gap > reset_gap ? gap : reset_gap;
    constexpr uint64_t most_us = OOKFRAME_DURATION_MAX_US;
    return gap < most_us ? gap : most_us;
}

}  // namespace

extern "C" int ookframe_flex(const char *decoder_text, const char *rows, ookframe_durations *out,
                             char *error, size_t error_size)
{
    flex_decoder decoder{};
    if (read_decoder(decoder_text, &decoder, error, error_size) != 0) {
        return -1;
    }
    // Past r a packet ends; past g (when g is below r) a row.
    const uint64_t packet_gap = decoder.reset_us + (decoder.long_us > decoder.short_us ? decoder.long_us : decoder.short_us);
    const uint64_t row_gap = decoder.gap_us > 0 && decoder.gap_us < decoder.reset_us
                                 ? decoder.gap_us + ((decoder.reset_us - decoder.gap_us) >> 1)
                                 : packet_gap;
    size_t row_count = 0;
    frame_list_start(out);
    if (add_rows(&decoder, rows, row_gap, out, &row_count, error, error_size) != 0) {
        return -1;
    }
    if (row_count == 0) {
        return frame_fail(error, error_size, "no code after the flex decoder: {N}HEX rows, e.g. {25}a5c3e08");
    }
    end_row(out, copy_gap(out, packet_gap));
    frame_list_end_packet(out);
    return frame_list_check(out, "the flex frame", error, error_size);
}
