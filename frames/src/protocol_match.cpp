// The pulse-length protocol match: the protocol (1 to OOKFRAME_PROTOCOLS)
// whose copies, each a code of pairs and a sync, the frame holds with the
// least error.
#include "frame_parts.h"
#include "frame_widths.h"
#include "recognisers.h"

namespace {

constexpr unsigned fewest_bits = 8;  // of a protocol's code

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

bool best_protocol(const frame_view &view, ookframe_match *match)
{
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
    return best.ok;
}
