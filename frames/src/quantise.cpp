// Durations made into bits at a RegBitrate (bit time = RegBitrate / 32 MHz),
// and the bit rate chosen for a list. All in whole units of 1/32 us, so
// that no floating point or libgcc division is needed.
#include <string.h>

#include "frame_parts.h"
#include "ookframe.h"

namespace {

// At most this many whole fractions of the shortest pulse are tried.
constexpr uint64_t fractions_tried = 256;

uint64_t magnitude(int32_t us) { return us < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(us)) : static_cast<uint64_t>(us); }

// Each duration's kind: a 0 is the other kind than the one before it (a
// pulse file's gap of 0 us, or a pulse of 0 us first).
struct kinds {
    bool on = false;
    void next(int32_t us) { on = us > 0 || (us == 0 && !on); }
};

// Whole bits in a duration, or -1 past the bound: a quarter of a bit, or a
// tenth of the duration when that is more.
int64_t whole_bits(uint64_t us, uint64_t bitrate)
{
    const uint64_t length = 32 * us;  // in 1/32 us, as the register counts
    const uint64_t bits = frame_divide(2 * length + bitrate, 2 * bitrate);
    const uint64_t product = bits * bitrate;
    const uint64_t off = product > length ? product - length : length - product;
    const uint64_t bound = 10 * bitrate > 4 * length ? 10 * bitrate : 4 * length;
    return 40 * off <= bound ? static_cast<int64_t>(bits) : -1;
}

// A last carrier-off duration: the gap after the frame.
bool ends_in_gap(const int32_t *us, size_t count)
{
    kinds kind;
    for (size_t index = 0; index < count; ++index) {
        kind.next(us[index]);
    }
    return count > 0 && !kind.on;
}

struct measure {
    uint64_t bits;       // of the frame, without the gap after it
    uint64_t gap_bits;   // of the gap after it
    size_t failed;       // the duration past the bound, or count
};

measure measure_packet(const int32_t *us, size_t count, uint64_t bitrate)
{
    measure result{0, 0, count};
    const size_t body = ends_in_gap(us, count) ? count - 1 : count;
    for (size_t index = 0; index < body; ++index) {
        const int64_t bits = whole_bits(magnitude(us[index]), bitrate);
        if (bits < 1) {
            result.failed = index;
            return result;
        }
        result.bits += static_cast<uint64_t>(bits);
    }
    if (body < count) {
        result.gap_bits = frame_divide(64 * magnitude(us[body]) + bitrate, 2 * bitrate);
    }
    return result;
}

// Packet i of the list: its first duration and count.
size_t packet_start(const ookframe_durations *in, size_t packet)
{
    return packet == 0 ? 0 : in->packet_ends[packet - 1];
}

size_t packet_end(const ookframe_durations *in, size_t packet)
{
    return in->packet_ends != nullptr ? in->packet_ends[packet] : in->count;
}

size_t packets_of(const ookframe_durations *in)
{
    return in->packet_ends != nullptr ? in->packet_count : 1;
}

bool every_packet_fits(const ookframe_durations *in, uint64_t bitrate)
{
    for (size_t packet = 0; packet < packets_of(in); ++packet) {
        const size_t start = packet_start(in, packet);
        const size_t count = packet_end(in, packet) - start;
        if (measure_packet(in->us + start, count, bitrate).failed != count) {
            return false;
        }
    }
    return true;
}

// The shortest carrier-on duration, or false when there is none.
bool shortest_pulse(const ookframe_durations *in, uint64_t *shortest)
{
    bool found = false;
    for (size_t packet = 0; packet < packets_of(in); ++packet) {
        kinds kind;
        for (size_t index = packet_start(in, packet); index < packet_end(in, packet); ++index) {
            kind.next(in->us[index]);
            if (kind.on && (!found || magnitude(in->us[index]) < *shortest)) {
                *shortest = magnitude(in->us[index]);
                found = true;
            }
        }
    }
    return found;
}

size_t clamped(uint64_t value)
{
    constexpr uint64_t largest = static_cast<uint64_t>(static_cast<size_t>(-1));
    return static_cast<size_t>(value < largest ? value : largest);
}

double bit_us(uint64_t bitrate) { return static_cast<double>(static_cast<uint32_t>(bitrate)) / 32.0; }

}  // namespace

extern "C" int ookframe_choose_bitrate(const ookframe_durations *in, const char *name,
                                       uint16_t *bitrate_register, char *error, size_t error_size)
{
    const char *in_word = name != nullptr ? " in " : "";
    const char *named = name != nullptr ? name : "";
    uint64_t shortest = 0;
    if (in->count > in->capacity || !shortest_pulse(in, &shortest)) {
        return frame_fail(error, error_size, "there is no pulse%s%s to time the bits by", in_word, named);
    }
    if (32 * shortest < OOKFRAME_BITRATE_REGISTER_MIN) {
        return frame_fail(error, error_size,
                          "the shortest pulse%s%s, %llu us, makes a bit rate outside OOK's 1.2 to "
                          "32.768 kbit/s",
                          in_word, named, static_cast<unsigned long long>(shortest));
    }
    // The slowest legal fraction first: the fewest bits.
    uint64_t fraction = frame_divide(32 * shortest, OOKFRAME_BITRATE_REGISTER_MAX + 1) + 1;
    for (uint64_t tried = 0; tried < fractions_tried; ++fraction, ++tried) {
        const uint64_t bitrate = frame_divide(64 * shortest + fraction, 2 * fraction);
        if (bitrate < OOKFRAME_BITRATE_REGISTER_MIN) {
            break;
        }
        if (bitrate <= OOKFRAME_BITRATE_REGISTER_MAX && every_packet_fits(in, bitrate)) {
            *bitrate_register = static_cast<uint16_t>(bitrate);
            return 0;
        }
    }
    return frame_fail(error, error_size,
                      "no bit rate of OOK's 1.2 to 32.768 kbit/s that is a whole fraction of the "
                      "shortest pulse%s%s, %llu us, makes every pulse and gap whole bits (within a "
                      "quarter bit, or a tenth of its length)",
                      in_word, named, static_cast<unsigned long long>(shortest));
}

extern "C" int ookframe_quantise(const int32_t *us, size_t count, uint16_t bitrate_register,
                                 uint8_t *bits, size_t capacity, size_t *bit_count,
                                 size_t *gap_bits, char *error, size_t error_size)
{
    const uint64_t bitrate = bitrate_register;
    if (bitrate < OOKFRAME_BITRATE_REGISTER_MIN || bitrate > OOKFRAME_BITRATE_REGISTER_MAX) {
        return frame_fail(error, error_size, "RegBitrate %u is outside OOK's %d to %d", bitrate_register,
                          OOKFRAME_BITRATE_REGISTER_MIN, OOKFRAME_BITRATE_REGISTER_MAX);
    }
    const measure frame = measure_packet(us, count, bitrate);
    if (frame.failed != count) {
        kinds kind;
        for (size_t index = 0; index <= frame.failed; ++index) {
            kind.next(us[index]);
        }
        return frame_fail(error, error_size,
                          "a %s of %llu us is not a whole number of %.1f us bits (within a quarter "
                          "bit, or a tenth of its length)",
                          kind.on ? "pulse" : "gap",
                          static_cast<unsigned long long>(magnitude(us[frame.failed])), bit_us(bitrate));
    }
    if (frame.bits == 0) {
        return frame_fail(error, error_size, "the frame holds no bit before its last gap");
    }
    if (frame.bits > 8 * static_cast<uint64_t>(capacity)) {
        *bit_count = clamped(frame.bits);
        return frame_fail(error, error_size, "the frame needs %llu bits of %.1f us: more than %zu bytes",
                          static_cast<unsigned long long>(frame.bits), bit_us(bitrate), capacity);
    }
    memset(bits, 0, static_cast<size_t>((frame.bits + 7) / 8));
    size_t bit = 0;
    kinds kind;
    const size_t body = ends_in_gap(us, count) ? count - 1 : count;
    for (size_t index = 0; index < body; ++index) {
        kind.next(us[index]);
        const size_t run = static_cast<size_t>(whole_bits(magnitude(us[index]), bitrate));
        for (size_t n = 0; kind.on && n < run; ++n) {
            bits[(bit + n) / 8] = static_cast<uint8_t>(bits[(bit + n) / 8] | (0x80u >> ((bit + n) % 8)));
        }
        bit += run;
    }
    *bit_count = bit;
    *gap_bits = clamped(frame.gap_bits);
    return 0;
}
