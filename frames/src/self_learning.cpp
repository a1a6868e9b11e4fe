// Self-learning switch frames: a sync, 32 logical bits (36 in the dim
// form) of two physical symbols each, a pulse and a 10 ms pause. Physical
// 0 is (T on, T off), physical 1 (T on, 5 T off); logical 0 is physical 0
// then 1, logical 1 physical 1 then 0.
#include "families.h"
#include "frame_parts.h"

namespace {

constexpr int32_t t_us = 250;
constexpr int32_t sync_gap_units = 10, long_gap_units = 5, pause_units = 40;
constexpr unsigned address_bits = 26, plain_bits = 32, dim_bits = 36;
constexpr unsigned on_off_bit = address_bits + 1;  // after the group bit

void put_symbol(bool one, ookframe_durations *out)
{
    frame_list_put(out, t_us);
    frame_list_put(out, -t_us * (one ? long_gap_units : 1));
}

void put_bits(uint32_t value, unsigned count, ookframe_durations *out)
{
    for (unsigned bit = count; bit-- > 0;) {
        const bool one = ((value >> bit) & 1u) != 0;
        put_symbol(one, out);
        put_symbol(!one, out);
    }
}

void put_frame(const ookframe_switch &fields, ookframe_durations *out)
{
    frame_list_put(out, t_us);
    frame_list_put(out, -t_us * sync_gap_units);
    put_bits(fields.address, address_bits, out);
    put_bits(fields.group, 1, out);
    if (fields.dim) {
        // The dim form's third symbol: two long gaps, as rtl_433 reads it.
        put_symbol(true, out);
        put_symbol(true, out);
    } else {
        put_bits(fields.on, 1, out);
    }
    put_bits(fields.unit, 4, out);
    if (fields.dim) {
        put_bits(fields.level, 4, out);
    }
    frame_list_put(out, t_us);
    frame_list_put(out, -t_us * pause_units);
    frame_list_end_packet(out);
}

// ---- recognition

// Physical symbols after the sync whose gap is us[at]: each a pulse and its
// gap, short below 3 units, long below 8; up to the first longer gap.
size_t read_symbols(const int32_t *us, size_t count, size_t at, uint32_t unit_us, bool *symbols)
{
    size_t have = 0;
    for (size_t index = at + 1; index + 1 < count && have < 2 * dim_bits + 1; index += 2) {
        const uint32_t pulse = family_width(us[index]), gap = family_width(us[index + 1]);
        if (us[index] <= 0 || us[index + 1] >= 0 || pulse >= 3 * unit_us || gap >= 8 * unit_us) {
            break;
        }
        symbols[have++] = gap >= 3 * unit_us;
    }
    return have;
}

bool fields_of(const bool *symbols, size_t count, ookframe_switch *fields)
{
    if (count != 2 * plain_bits && count != 2 * dim_bits) {
        return false;
    }
    uint64_t value = 0;
    bool dim = false;
    for (unsigned bit = 0; bit < (count >> 1); ++bit) {
        const bool first = symbols[2 * bit], second = symbols[2 * bit + 1];
        // The dim symbol: two long gaps (as sent here), or two short (as write-ups give it).
        if (first == second && !(bit == on_off_bit && count == 2 * dim_bits)) {
            return false;
        }
        dim = dim || first == second;
        value = value << 1 | (first ? 1u : 0u);
    }
    if (dim != (count == 2 * dim_bits)) {
        return false;
    }
    const unsigned tail = dim ? 8 : 4;  // unit, and level
    fields->address = static_cast<uint32_t>(value >> ((count >> 1) - address_bits));
    fields->group = static_cast<uint8_t>((value >> ((count >> 1) - address_bits - 1)) & 1u);
    fields->on = dim ? 0 : static_cast<uint8_t>((value >> tail) & 1u);
    fields->dim = dim ? 1 : 0;
    fields->unit = static_cast<uint8_t>((value >> (tail - 4)) & 0xFu);
    fields->level = dim ? static_cast<uint8_t>(value & 0xFu) : 0;
    return true;
}

}  // namespace

bool switch_recognise(const int32_t *us, size_t count, ookframe_switch *fields)
{
    for (size_t at = 1; at < count; ++at) {
        const uint32_t pulse = family_width(us[at - 1]), gap = family_width(us[at]);
        // The sync: a pulse of T, then about 10 T off (T of 150 to 400 us).
        if (us[at - 1] <= 0 || us[at] >= 0 || gap < 1500 || gap > 4000 || 4 * pulse > gap) {
            continue;
        }
        const uint32_t unit_us = static_cast<uint32_t>(frame_divide(gap, sync_gap_units));
        bool symbols[2 * dim_bits + 1];
        const size_t have = read_symbols(us, count, at, unit_us, symbols);
        if (fields_of(symbols, have, fields)) {
            return true;
        }
    }
    return false;
}

extern "C" int ookframe_switch_press(const ookframe_switch *fields, unsigned frames,
                                     ookframe_durations *out, char *error, size_t error_size)
{
    if (fields == nullptr || out == nullptr || (out->us == nullptr && out->capacity > 0)) {
        return frame_fail(error, error_size, "no fields, or no list to fill");
    }
    if (fields->address > OOKFRAME_SWITCH_ADDRESS_MAX || fields->unit > OOKFRAME_SWITCH_UNIT_MAX ||
        fields->level > OOKFRAME_SWITCH_LEVEL_MAX || fields->group > 1 || fields->on > 1 ||
        fields->dim > 1) {
        return frame_fail(error, error_size,
                          "a switch address has 26 bits, a unit and a dim level 0 to 15");
    }
    if (frames < 1 || frames > 255) {
        return frame_fail(error, error_size, "a switch press sends its frame 1 to 255 times");
    }
    frame_list_start(out);
    for (unsigned frame = 0; frame < frames; ++frame) {
        put_frame(*fields, out);
    }
    return frame_list_check(out, "the switch press", error, error_size);
}
