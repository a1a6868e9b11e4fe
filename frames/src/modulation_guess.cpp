// The modulation guess, in rtl_433's flex terms: PWM, PPM or PCM, the short
// and long widths, the gap that parts rows, and the rows of bits.
#include <stdio.h>
#include <string.h>

#include "frame_widths.h"
#include "recognisers.h"

namespace {

constexpr double row_gap_ratio = 3;     // a gap cluster this far past the next one parts rows
constexpr unsigned most_pcm_run = 1024; // bits of one duration in a PCM row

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

}  // namespace

void guess_from_view(const frame_view &view, ookframe_guess *guess)
{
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
}
