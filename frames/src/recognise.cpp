// What a received frame is: a guess of its modulation in rtl_433's flex
// terms with its rows of bits, and the pulse-length protocol whose copies
// it holds. Widths are grouped into clusters; doubles only from and to
// 32-bit integers (no libgcc conversion routine on 32-bit ARM).
#include <stdio.h>
#include <string.h>

#include "frame_parts.h"
#include "ookframe.h"

namespace {

constexpr size_t most_clusters = 8;
constexpr double cluster_spread = 0.3;  // a width within 30 % of a cluster's mean joins it
constexpr double row_gap_ratio = 3;     // a gap cluster this far past the next one parts rows
constexpr unsigned fewest_bits = 8;     // of a protocol's code
constexpr unsigned most_pcm_run = 1024; // bits of one duration in a PCM row

uint32_t magnitude(int32_t us) { return us < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(us)) : static_cast<uint32_t>(us); }
double real(uint32_t value) { return static_cast<double>(value); }
uint32_t whole(double value) { return value <= 0 ? 0 : static_cast<uint32_t>(value + 0.5); }
double distance(double a, double b) { return a > b ? a - b : b - a; }

struct cluster {
    double sum;
    uint32_t count, low, high;
    double mean() const { return sum / real(count); }
};

struct cluster_set {
    cluster at[most_clusters];
    size_t count;
    uint32_t total;
};

void cluster_add(cluster_set *set, uint32_t width)
{
    size_t nearest = set->count;
    double off = 0;
    for (size_t index = 0; index < set->count; ++index) {
        const double mean = set->at[index].mean();
        const double this_off = distance(real(width), mean) / mean;
        if (nearest == set->count || this_off < off) {
            nearest = index;
            off = this_off;
        }
    }
    ++set->total;
    if (nearest == set->count || (off > cluster_spread && set->count < most_clusters)) {
        set->at[set->count++] = cluster{real(width), 1, width, width};
        return;
    }
    cluster &joined = set->at[nearest];
    joined.sum += real(width);
    ++joined.count;
    joined.low = width < joined.low ? width : joined.low;
    joined.high = width > joined.high ? width : joined.high;
}

void sort_by_width(cluster_set *set)
{
    for (size_t index = 1; index < set->count; ++index) {
        for (size_t at = index; at > 0 && set->at[at].mean() < set->at[at - 1].mean(); --at) {
            const cluster swapped = set->at[at];
            set->at[at] = set->at[at - 1];
            set->at[at - 1] = swapped;
        }
    }
}

// The frame's durations but the gap that ended it, in clusters.
struct frame_view {
    const int32_t *us;
    size_t body;        // durations before the ending gap
    uint32_t reset_us;  // the ending gap, or 0
    cluster_set pulses, gaps;
};

void view_frame(const int32_t *us, size_t count, frame_view *view)
{
    memset(view, 0, sizeof *view);
    view->us = us;
    view->body = count > 0 && us[count - 1] < 0 ? count - 1 : count;
    view->reset_us = view->body < count ? magnitude(us[count - 1]) : 0;
    for (size_t index = 0; index < view->body; ++index) {
        if (us[index] != 0) {
            cluster_add(us[index] > 0 ? &view->pulses : &view->gaps, magnitude(us[index]));
        }
    }
    sort_by_width(&view->pulses);
    sort_by_width(&view->gaps);
}

// ---- the guess

struct rows_writer {
    ookframe_guess *guess;
    size_t used, row_start, row_bits;
    unsigned nibble;
};

void emit(rows_writer *w, char c)
{
    if (w->guess->rows_cut || w->used + 2 > w->guess->rows_size) {
        w->guess->rows_cut = 1;
        return;
    }
    w->guess->rows[w->used++] = c;
    w->guess->rows[w->used] = '\0';
}

void put_bit(rows_writer *w, bool one)
{
    if (w->row_bits == 0) {
        if (w->guess->row_count > 0) {
            emit(w, ',');
        }
        w->row_start = w->used;
    }
    w->nibble = (w->nibble << 1) | (one ? 1u : 0u);
    ++w->row_bits;
    ++w->guess->bit_count;
    if ((w->row_bits & 3u) == 0) {
        emit(w, "0123456789abcdef"[w->nibble & 15]);
        w->nibble = 0;
    }
}

// The row's last digit padded with 0 bits, and "{N}" put before its digits.
void end_row(rows_writer *w)
{
    if (w->row_bits == 0) {
        return;
    }
    if ((w->row_bits & 3u) != 0) {
        emit(w, "0123456789abcdef"[(w->nibble << (4 - (w->row_bits & 3u))) & 15]);
    }
    char prefix[24];
    const size_t length = static_cast<size_t>(snprintf(prefix, sizeof prefix, "{%zu}", w->row_bits));
    ookframe_guess *guess = w->guess;
    if (!guess->rows_cut && w->used + length + 1 <= guess->rows_size) {
        memmove(guess->rows + w->row_start + length, guess->rows + w->row_start, w->used - w->row_start + 1);
        memcpy(guess->rows + w->row_start, prefix, length);
        w->used += length;
    } else {
        guess->rows_cut = 1;
    }
    ++guess->row_count;
    w->row_bits = 0;
    w->nibble = 0;
}

// The gap that parts rows: the widest gap cluster when it is far past the
// next, and past a bit's whole period (the widest pulse and the next gap):
// a pulse-width code's long gap is about three of its short ones, and a
// receiver's timing makes it a little more. 0 for none.
uint32_t row_gap(const cluster_set &gaps, const cluster_set &pulses)
{
    if (gaps.count < 2) {
        return 0;
    }
    const cluster &widest = gaps.at[gaps.count - 1];
    const cluster &next = gaps.at[gaps.count - 2];
    const double period = (pulses.count > 0 ? pulses.at[pulses.count - 1].mean() : 0) + next.mean();
    const bool parts = widest.mean() > row_gap_ratio * next.mean() && widest.mean() > period;
    return parts ? (next.high + widest.low) >> 1 : 0;
}

// The two most populated clusters, narrower first; false when they hold
// less than 80 % of the widths or there are not two.
bool two_widths(const cluster_set &set, size_t skip_widest, double *narrow, double *wide)
{
    const size_t count = set.count - skip_widest;
    if (count < 2) {
        return false;
    }
    size_t first = 0, second = 1;
    for (size_t index = 0; index < count; ++index) {
        if (set.at[index].count > set.at[first].count) {
            first = index;
        }
    }
    second = first == 0 ? 1 : 0;
    for (size_t index = 0; index < count; ++index) {
        if (index != first && set.at[index].count > set.at[second].count) {
            second = index;
        }
    }
    uint32_t held = set.at[first].count + set.at[second].count, all = 0;
    for (size_t index = 0; index < count; ++index) {
        all += set.at[index].count;
    }
    const size_t lower = first < second ? first : second, upper = first < second ? second : first;
    *narrow = set.at[lower].mean();
    *wide = set.at[upper].mean();
    return 5 * held >= 4 * all;
}

bool nearer_first(uint32_t width, double first, double second)
{
    return distance(real(width), first) <= distance(real(width), second);
}

void pwm_rows(const frame_view &view, ookframe_guess *guess, rows_writer *w)
{
    for (size_t index = 0; index < view.body; ++index) {
        const uint32_t width = magnitude(view.us[index]);
        if (view.us[index] > 0) {
            put_bit(w, nearer_first(width, guess->short_us, guess->long_us));
        } else if (guess->gap_us != 0 && width >= guess->gap_us) {
            end_row(w);
        }
    }
}

void ppm_rows(const frame_view &view, ookframe_guess *guess, rows_writer *w)
{
    for (size_t index = 1; index < view.body; ++index) {
        const uint32_t width = magnitude(view.us[index]);
        if (view.us[index] >= 0) {
            continue;
        }
        if (guess->gap_us != 0 && width >= guess->gap_us) {
            end_row(w);
        } else {
            put_bit(w, !nearer_first(width, guess->short_us, guess->long_us));
        }
    }
}

void pcm_rows(const frame_view &view, ookframe_guess *guess, rows_writer *w)
{
    for (size_t index = 0; index < view.body; ++index) {
        const uint32_t width = magnitude(view.us[index]);
        if (view.us[index] < 0 && guess->gap_us != 0 && width >= guess->gap_us) {
            end_row(w);
            continue;
        }
        uint32_t bits = whole(real(width) / real(guess->short_us));
        bits = bits == 0 ? 1 : bits > most_pcm_run ? most_pcm_run : bits;
        for (uint32_t bit = 0; bit < bits; ++bit) {
            put_bit(w, view.us[index] > 0);
        }
    }
}

// PWM's periods (a pulse and the gap after it) are all alike, PCM's not.
bool steady_period(const frame_view &view, uint32_t row_gap_us)
{
    cluster_set periods{};
    for (size_t index = 0; index + 1 < view.body; index += 2) {
        const uint32_t gap = magnitude(view.us[index + 1]);
        if (view.us[index] > 0 && (row_gap_us == 0 || gap < row_gap_us)) {
            cluster_add(&periods, magnitude(view.us[index]) + gap);
        }
    }
    uint32_t most = 0;
    for (size_t index = 0; index < periods.count; ++index) {
        most = periods.at[index].count > most ? periods.at[index].count : most;
    }
    return 5 * most >= 4 * periods.total;
}

void choose_modulation(const frame_view &view, ookframe_guess *guess)
{
    double narrow = 0, wide = 0;
    guess->gap_us = row_gap(view.gaps, view.pulses);
    const size_t row_gaps = guess->gap_us != 0 ? 1 : 0;
    if (two_widths(view.pulses, 0, &narrow, &wide) && steady_period(view, guess->gap_us)) {
        guess->modulation = OOKFRAME_GUESS_PWM;
    } else if (view.pulses.count == 1 && two_widths(view.gaps, row_gaps, &narrow, &wide)) {
        guess->modulation = OOKFRAME_GUESS_PPM;
    } else {
        guess->modulation = OOKFRAME_GUESS_PCM;
        narrow = view.pulses.at[0].mean();
        if (view.gaps.count > 0 && view.gaps.at[0].mean() < narrow) {
            narrow = view.gaps.at[0].mean();
        }
        wide = narrow;
    }
    guess->short_us = whole(narrow);
    guess->long_us = whole(wide);
}

// ---- the protocols

struct pair_units {
    uint32_t first, second; // in signal order: the pair's first duration, then its second
};

struct protocol_shape {
    unsigned number;
    double pulse_us;
    pair_units zero, one;
    uint32_t sync_short, sync_long; // the sync's pulse and its long gap
    bool inverted;
};

protocol_shape shape_of(unsigned number)
{
    const frame_protocol_timing t = frame_protocol_timing_of(number);
    return protocol_shape{number, real(t.pulse_us), {t.zero[0], t.zero[1]}, {t.one[0], t.one[1]},
                          t.inverted ? t.sync[1] : t.sync[0], t.inverted ? t.sync[0] : t.sync[1],
                          t.inverted};
}

bool within(uint32_t width, uint32_t units, double pulse_us)
{
    return distance(real(width), real(units) * pulse_us) <= 0.4 * pulse_us + 0.1 * real(units) * pulse_us;
}

// Ratio of a/b against h/l: 1 when equal, larger the further apart.
double ratio_off(uint32_t a, uint32_t b, pair_units units)
{
    const double x = real(a) * real(units.second), y = real(b) * real(units.first);
    return x > y ? x / y : y / x;
}

struct copy_decoded {
    bool ok;
    unsigned bits;
    uint64_t code;
    double pulse_us, error_us, length_us;
};

// One copy of durations [start, end): its pairs and its sync's pulse
// (after them; inverted, before them).
copy_decoded decode_copy(const int32_t *us, size_t start, size_t end, const protocol_shape &p)
{
    copy_decoded copy{false, 0, 0, 0, 0, 0};
    const size_t count = end - start;
    if (count < 3 || (count & 1) == 0 || (count - 1) >> 1 > 64 || (count - 1) >> 1 < fewest_bits) {
        return copy;
    }
    const size_t pairs_start = start + (p.inverted ? 1 : 0);
    const size_t sync_at = p.inverted ? start : end - 1;
    copy.bits = static_cast<unsigned>((count - 1) >> 1);
    uint32_t units_sum = p.sync_short;
    for (unsigned bit = 0; bit < copy.bits; ++bit) {
        const uint32_t a = magnitude(us[pairs_start + 2 * bit]), b = magnitude(us[pairs_start + 2 * bit + 1]);
        const bool one = ratio_off(a, b, p.one) < ratio_off(a, b, p.zero);
        copy.code = copy.code << 1 | (one ? 1u : 0u);
        units_sum += one ? p.one.first + p.one.second : p.zero.first + p.zero.second;
    }
    for (size_t index = start; index < end; ++index) {
        copy.length_us += real(magnitude(us[index]));
    }
    copy.pulse_us = copy.length_us / real(units_sum);
    if (!within(magnitude(us[sync_at]), p.sync_short, copy.pulse_us)) {
        return copy;
    }
    copy.error_us = distance(real(magnitude(us[sync_at])), real(p.sync_short) * copy.pulse_us);
    for (unsigned bit = 0; bit < copy.bits; ++bit) {
        const bool one = ((copy.code >> (copy.bits - 1 - bit)) & 1u) != 0;
        const pair_units units = one ? p.one : p.zero;
        const uint32_t a = magnitude(us[pairs_start + 2 * bit]), b = magnitude(us[pairs_start + 2 * bit + 1]);
        if (!within(a, units.first, copy.pulse_us) || !within(b, units.second, copy.pulse_us)) {
            return copy;
        }
        copy.error_us += distance(real(a), real(units.first) * copy.pulse_us) +
                         distance(real(b), real(units.second) * copy.pulse_us);
    }
    copy.ok = true;
    return copy;
}

struct candidate {
    bool ok;
    double score;
    ookframe_match match;
};

// The frame's copies, parted by the gaps of separator_us or more (0: the
// frame is one copy): every copy decodes to the same code, but a first or
// last one that was cut, and every parting gap is the sync's long gap.
candidate try_copies(const frame_view &view, const protocol_shape &p, uint32_t separator_us)
{
    constexpr size_t most_parts = 64;
    candidate best{false, 0, {}};
    copy_decoded copies[most_parts];
    uint32_t separators[most_parts];
    size_t parts = 0, start = 0;
    for (size_t index = 0; index <= view.body; ++index) {
        const bool ends = index == view.body ||
                          (separator_us != 0 && view.us[index] < 0 && magnitude(view.us[index]) >= separator_us);
        if (!ends) {
            continue;
        }
        if (parts == most_parts) {
            return best;
        }
        separators[parts] = index < view.body ? magnitude(view.us[index]) : 0;
        copies[parts++] = decode_copy(view.us, start, index, p);
        start = index + 1;
    }
    // The code of an inner copy, else of the first that decodes.
    const copy_decoded *reference = nullptr;
    for (size_t part = 0; part < parts; ++part) {
        if (copies[part].ok && (reference == nullptr || (part > 0 && part + 1 < parts))) {
            reference = &copies[part];
            if (part > 0 && part + 1 < parts) {
                break;
            }
        }
    }
    if (reference == nullptr) {
        return best;
    }
    double error_us = 0, length_us = 0, pulse_sum = 0;
    unsigned decoded = 0;
    for (size_t part = 0; part < parts; ++part) {
        const copy_decoded &copy = copies[part];
        const bool same = copy.ok && copy.code == reference->code && copy.bits == reference->bits;
        if (!same && part > 0 && part + 1 < parts) {
            return best;
        }
        if (same) {
            ++decoded;
            error_us += copy.error_us;
            length_us += copy.length_us;
            pulse_sum += copy.pulse_us;
        }
    }
    const double pulse_us = pulse_sum / real(decoded);
    for (size_t part = 0; part + 1 < parts; ++part) {
        if (!within(separators[part], p.sync_long, pulse_us)) {
            return best;
        }
    }
    best.ok = true;
    best.score = error_us / length_us + 0.01 * distance(pulse_us, p.pulse_us) / p.pulse_us;
    // One copy ended by silence: a sync that could not have parted it fits less well.
    if (parts == 1 && view.reset_us != 0 && real(p.sync_long) * pulse_us < 0.8 * real(view.reset_us)) {
        best.score += 0.1;
    }
    best.match = ookframe_match{p.number, reference->code, reference->bits, whole(pulse_us), decoded};
    return best;
}

}  // namespace

extern "C" const char *ookframe_modulation_name(unsigned modulation)
{
    return modulation == OOKFRAME_GUESS_PCM   ? "OOK_PCM"
           : modulation == OOKFRAME_GUESS_PPM ? "OOK_PPM"
           : modulation == OOKFRAME_GUESS_PWM ? "OOK_PWM"
                                              : "none";
}

extern "C" int ookframe_guess_modulation(const int32_t *us, size_t count, ookframe_guess *guess,
                                         char *error, size_t error_size)
{
    if (guess == nullptr || guess->rows == nullptr || guess->rows_size == 0) {
        return frame_fail(error, error_size, "the guess needs storage for its rows");
    }
    if (us == nullptr && count > 0) {
        return frame_fail(error, error_size, "no durations to guess from");
    }
    char *rows = guess->rows;
    const size_t rows_size = guess->rows_size;
    *guess = ookframe_guess{OOKFRAME_GUESS_NONE, 0, 0, 0, 0, 0, 0, 0, rows, rows_size};
    rows[0] = '\0';
    frame_view view;
    view_frame(us, count, &view);
    guess->reset_us = view.reset_us;
    if (view.pulses.count == 0) {
        return 0;
    }
    choose_modulation(view, guess);
    rows_writer writer{guess, 0, 0, 0, 0};
    if (guess->modulation == OOKFRAME_GUESS_PWM) {
        pwm_rows(view, guess, &writer);
    } else if (guess->modulation == OOKFRAME_GUESS_PPM) {
        ppm_rows(view, guess, &writer);
    } else {
        pcm_rows(view, guess, &writer);
    }
    end_row(&writer);
    return 0;
}

extern "C" int ookframe_match_protocol(const int32_t *us, size_t count, ookframe_match *match,
                                       char *error, size_t error_size)
{
    if (match == nullptr || (us == nullptr && count > 0)) {
        return frame_fail(error, error_size, "no durations to match, or no match to fill");
    }
    *match = ookframe_match{0, 0, 0, 0, 0};
    frame_view view;
    view_frame(us, count, &view);
    candidate best{false, 0, {}};
    for (unsigned number = 1; number <= OOKFRAME_PROTOCOLS; ++number) {
        const protocol_shape p = shape_of(number);
        // One copy, or copies parted at each boundary between gap clusters.
        for (size_t boundary = 0; boundary < (view.gaps.count > 0 ? view.gaps.count : 1); ++boundary) {
            const uint32_t separator =
                boundary == 0 ? 0 : ((view.gaps.at[boundary - 1].high + view.gaps.at[boundary].low) >> 1) + 1;
            const candidate tried = try_copies(view, p, separator);
            if (tried.ok && (!best.ok || tried.score < best.score)) {
                best = tried;
            }
        }
    }
    if (best.ok) {
        *match = best.match;
    }
    return 0;
}
