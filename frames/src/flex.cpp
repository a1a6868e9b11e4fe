// rtl_433's flex specs ("m=OOK_PWM,s=464,l=1392,r=14444,...") with their
// rows of {N}HEX codes, made into the pulses and gaps that rtl_433's flex
// decoder of the same spec reads back as those rows.
#include <string.h>

#include "frame_parts.h"
#include "ookframe.h"

namespace {

enum class modulation { none, pcm, ppm, pwm };

struct flex_spec {
    modulation kind;
    uint64_t short_us, long_us, reset_us, gap_us, sync_us;
    bool invert, reflect;
};

struct span {
    const char *text;
    size_t length;
};

bool is(span word, const char *whole)
{
    return word.length == strlen(whole) && memcmp(word.text, whole, word.length) == 0;
}

// The durations' keys, by rtl_433's short and long names.
uint64_t *duration_key(flex_spec *spec, span key)
{
    const struct {
        const char *short_name, *long_name;
        uint64_t flex_spec::*field;
    } keys[] = {{"s", "short", &flex_spec::short_us}, {"l", "long", &flex_spec::long_us},
                {"r", "reset", &flex_spec::reset_us}, {"g", "gap", &flex_spec::gap_us},
                {"y", "sync", &flex_spec::sync_us}};
    for (const auto &entry : keys) {
        if (is(key, entry.short_name) || is(key, entry.long_name)) {
            return &(spec->*entry.field);
        }
    }
    return nullptr;
}

int read_modulation(flex_spec *spec, span value, char *error, size_t error_size)
{
    const struct {
        const char *name;
        modulation kind;
    } names[] = {{"OOK_PCM", modulation::pcm}, {"OOK_PPM", modulation::ppm}, {"OOK_PWM", modulation::pwm}};
    for (const auto &entry : names) {
        if (is(value, entry.name)) {
            spec->kind = entry.kind;
            return 0;
        }
    }
    return frame_fail(error, error_size,
                      "the flex spec's modulation %.*s is not one this sender builds: OOK_PCM, "
                      "OOK_PPM or OOK_PWM",
                      static_cast<int>(value.length < 32 ? value.length : 32), value.text);
}

// One "key=value" or bare word of the spec.
int read_item(flex_spec *spec, span item, char *error, size_t error_size)
{
    const char *equals = static_cast<const char *>(memchr(item.text, '=', item.length));
    const span key{item.text, equals != nullptr ? static_cast<size_t>(equals - item.text) : item.length};
    const span value{equals != nullptr ? equals + 1 : item.text + item.length,
                     equals != nullptr ? item.length - key.length - 1 : 0};
    if (is(key, "m") || is(key, "modulation")) {
        return read_modulation(spec, value, error, error_size);
    }
    uint64_t *duration = duration_key(spec, key);
    if (duration != nullptr) {
        const char *cursor = value.text;
        if (!frame_read_number(&cursor, value.text + value.length, OOKFRAME_DURATION_MAX_US, duration) ||
            cursor != value.text + value.length) {
            return frame_fail(error, error_size,
                              "the flex spec's %.*s takes whole microseconds up to %d, e.g. s=464",
                              static_cast<int>(key.length), key.text, OOKFRAME_DURATION_MAX_US);
        }
        return 0;
    }
    spec->invert = spec->invert || is(key, "invert");
    spec->reflect = spec->reflect || is(key, "reflect");
    return 0;  // the name, tolerance, bits, repeats and the rest: not needed to send
}

int check_spec(const flex_spec *spec, char *error, size_t error_size)
{
    if (spec->kind == modulation::none) {
        return frame_fail(error, error_size, "the flex spec names no modulation (m=OOK_PCM, OOK_PPM or OOK_PWM)");
    }
    if (spec->short_us == 0 || spec->reset_us == 0) {
        return frame_fail(error, error_size, "the flex spec needs s (the short width) and r (the reset gap)");
    }
    if (spec->kind == modulation::pcm && spec->long_us != 0 && spec->long_us < spec->short_us) {
        return frame_fail(error, error_size, "OOK_PCM's l, the bit time, is shorter than its pulse s");
    }
    if (spec->kind != modulation::pcm && spec->long_us <= spec->short_us) {
        return frame_fail(error, error_size, "the flex spec's l must be longer than s");
    }
    return 0;
}

int read_spec(const char *text, flex_spec *spec, char *error, size_t error_size)
{
    *spec = flex_spec{modulation::none, 0, 0, 0, 0, 0, false, false};
    const char *cursor = text;
    const char *end = text + strlen(text);
    while (cursor < end) {
        const char *comma = static_cast<const char *>(memchr(cursor, ',', static_cast<size_t>(end - cursor)));
        const char *stop = comma != nullptr ? comma : end;
        if (stop > cursor && read_item(spec, span{cursor, static_cast<size_t>(stop - cursor)}, error, error_size) != 0) {
            return -1;
        }
        cursor = stop + 1;
    }
    return check_spec(spec, error, error_size);
}

bool row_bit(const flex_spec *spec, const frame_bit_code *row, uint64_t index)
{
    // reflect: each byte least significant bit first, as rtl_433 reads it.
    const uint64_t source = spec->reflect ? (index & ~uint64_t{7}) | (7 - (index & 7)) : index;
    return frame_bit_code_bit(row, source) != spec->invert;
}

int32_t us(uint64_t value) { return static_cast<int32_t>(value); }

void add_row(const flex_spec *spec, const frame_bit_code *row, ookframe_durations *out)
{
    if (spec->kind == modulation::pwm && spec->sync_us > 0) {
        frame_list_join(out, us(spec->sync_us));
        frame_list_join(out, -us(spec->short_us));
    }
    const uint64_t bit_time = spec->long_us != 0 ? spec->long_us : spec->short_us;
    for (uint64_t index = 0; index < row->bits; ++index) {
        const bool one = row_bit(spec, row, index);
        if (spec->kind == modulation::pcm) {
            frame_list_join(out, one ? us(spec->short_us) : -us(bit_time));
            frame_list_join(out, one ? -us(bit_time - spec->short_us) : 0);
        } else if (spec->kind == modulation::ppm) {
            frame_list_join(out, us(spec->short_us));
            frame_list_join(out, -us(one ? spec->long_us : spec->short_us));
        } else {
            frame_list_join(out, us(one ? spec->short_us : spec->long_us));
            frame_list_join(out, -us(one ? spec->long_us : spec->short_us));
        }
    }
}

// The carrier-off time after a row is at least gap_us: the last gap is
// lengthened to it, or added.
void end_row(ookframe_durations *out, uint64_t gap_us)
{
    const int32_t last = frame_list_last(out);
    if (last < 0 && -static_cast<int64_t>(last) < static_cast<int64_t>(gap_us)) {
        out->us[out->count - 1] = -us(gap_us);
    } else if (last > 0) {
        frame_list_put(out, -us(gap_us));
    }
}

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int ookframe_flex(const char *spec_text, const char *rows, ookframe_durations *out,
                             char *error, size_t error_size)
{
    flex_spec spec{};
    if (read_spec(spec_text, &spec, error, error_size) != 0) {
        return -1;
    }
    // Past r a packet ends; past g (when g is below r) a row.
    const uint64_t packet_gap = spec.reset_us + (spec.long_us > spec.short_us ? spec.long_us : spec.short_us);
    const uint64_t row_gap = spec.gap_us > 0 && spec.gap_us < spec.reset_us
                                 ? spec.gap_us + (spec.reset_us - spec.gap_us) / 2
                                 : packet_gap;
    frame_list_start(out);
    const char *cursor = rows;
    const char *end = rows + strlen(rows);
    size_t row_count = 0;
    while (cursor < end) {
        if (is_separator(*cursor)) {
            ++cursor;
            continue;
        }
        const char *start = cursor;
        while (cursor < end && !is_separator(*cursor)) {
            ++cursor;
        }
        frame_bit_code row{};
        if (frame_bit_code_read(start, static_cast<size_t>(cursor - start), 8u << 20, &row, error,
                                error_size) != 0) {
            return -1;
        }
        if (row_count++ > 0) {
            end_row(out, row_gap);
        }
        add_row(&spec, &row, out);
    }
    if (row_count == 0) {
        return frame_fail(error, error_size, "no code after the flex spec: {N}HEX rows, e.g. {25}a5c3e08");
    }
    end_row(out, packet_gap);
    frame_list_end_packet(out);
    return frame_list_check(out, "the flex frame", error, error_size);
}
