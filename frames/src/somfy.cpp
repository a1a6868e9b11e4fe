// Somfy RTS frames: 7 bytes (key, command and checksum, rolling code,
// address least significant byte first), scrambled by XOR with the byte
// before, Manchester at a half-symbol of 604 us (1 = low then high).
#include <string.h>

#include "families.h"
#include "frame_parts.h"

namespace {

constexpr int32_t half_us = 604;
constexpr int32_t wake_up_us = 9415, wake_up_gap_us = 89565;
constexpr int32_t hardware_sync_us = 2416, software_sync_us = 4550;
constexpr int32_t frame_gap_us = 30415;
constexpr unsigned first_syncs = 2, repeat_syncs = 7;
constexpr size_t frame_bytes = 7;

struct command_name {
    unsigned command;
    const char *name;
};
constexpr command_name command_names[] = {
    {OOKFRAME_SOMFY_MY, "my"},           {OOKFRAME_SOMFY_UP, "up"},
    {OOKFRAME_SOMFY_MY_UP, "my-up"},     {OOKFRAME_SOMFY_DOWN, "down"},
    {OOKFRAME_SOMFY_MY_DOWN, "my-down"}, {OOKFRAME_SOMFY_UP_DOWN, "up-down"},
    {OOKFRAME_SOMFY_PROG, "prog"},       {OOKFRAME_SOMFY_SUN_FLAG, "sun-flag"},
    {OOKFRAME_SOMFY_FLAG, "flag"}};

unsigned nibble_sum(const uint8_t *bytes)
{
    unsigned sum = 0;
    for (size_t index = 0; index < frame_bytes; ++index) {
        sum ^= bytes[index] ^ (bytes[index] >> 4);
    }
    return sum & 0xFu;
}

void plain_bytes(const ookframe_somfy &fields, uint8_t *bytes)
{
    bytes[0] = fields.key;
    bytes[1] = static_cast<uint8_t>(fields.command << 4);
    bytes[2] = static_cast<uint8_t>(fields.counter >> 8);
    bytes[3] = static_cast<uint8_t>(fields.counter);
    bytes[4] = static_cast<uint8_t>(fields.address);
    bytes[5] = static_cast<uint8_t>(fields.address >> 8);
    bytes[6] = static_cast<uint8_t>(fields.address >> 16);
    bytes[1] = static_cast<uint8_t>(bytes[1] | nibble_sum(bytes));
}

void put_frame(const uint8_t *plain, bool repeated, ookframe_durations *out)
{
    if (!repeated) {
        frame_list_put(out, wake_up_us);
        frame_list_put(out, -wake_up_gap_us);
    }
    for (unsigned sync = 0; sync < (repeated ? repeat_syncs : first_syncs); ++sync) {
        frame_list_put(out, hardware_sync_us);
        frame_list_put(out, -hardware_sync_us);
    }
    frame_list_put(out, software_sync_us);
    frame_list_put(out, -half_us);
    uint8_t sent = 0;
    for (size_t index = 0; index < frame_bytes; ++index) {
        sent = static_cast<uint8_t>(index == 0 ? plain[0] : plain[index] ^ sent);
        for (int bit = 7; bit >= 0; --bit) {
            const bool one = ((sent >> bit) & 1u) != 0;
            frame_list_join(out, one ? -half_us : half_us);
            frame_list_join(out, one ? half_us : -half_us);
        }
    }
    frame_list_join(out, -frame_gap_us);
    frame_list_end_packet(out);
}

// ---- recognition

bool near(uint32_t width, int32_t nominal)
{
    const uint32_t n = static_cast<uint32_t>(nominal);
    return width + (n >> 2) >= n && width <= n + (n >> 2);
}

// The half-symbols a duration holds: 1 or 2, else 0 (not data).
unsigned halves_of(uint32_t width)
{
    return width >= 300 && width < 906 ? 1 : width >= 906 && width < 1600 ? 2 : 0;
}

// The data after the software sync's pulse at us[start]: 56 bits
// Manchester-decoded into bytes (as sent, still scrambled).
bool read_data(const int32_t *us, size_t count, size_t start, uint8_t *sent)
{
    bool levels[2 * 8 * frame_bytes + 2];
    size_t have = 0;
    const size_t wanted = 2 * 8 * frame_bytes;
    // The sync's own half-symbol of gap comes first; a 1 bit's low half joins it.
    bool skip = true;
    for (size_t index = start + 1; index < count && have < wanted; ++index) {
        unsigned halves = halves_of(family_width(us[index]));
        const bool last = index + 1 == count || (halves == 0 && us[index] < 0);
        if (last && us[index] < 0) {
            halves = 2;  // the gap after the frame holds a last 0 bit's low half
        }
        if (halves == 0) {
            return false;
        }
        if (skip) {
            skip = false;
            --halves;
        }
        for (unsigned half = 0; half < halves && have < wanted; ++half) {
            levels[have++] = us[index] > 0;
        }
        if (last) {
            break;
        }
    }
    if (have != wanted) {
        return false;
    }
    memset(sent, 0, frame_bytes);
    for (size_t bit = 0; bit < 8 * frame_bytes; ++bit) {
        const bool first = levels[2 * bit], second = levels[2 * bit + 1];
        if (first == second) {
            return false;
        }
        sent[bit >> 3] = static_cast<uint8_t>(sent[bit >> 3] | (second ? 0x80u >> (bit & 7u) : 0u));
    }
    return true;
}

bool fields_of(const uint8_t *sent, unsigned syncs, ookframe_somfy *fields)
{
    uint8_t plain[frame_bytes];
    plain[0] = sent[0];
    for (size_t index = 1; index < frame_bytes; ++index) {
        plain[index] = static_cast<uint8_t>(sent[index] ^ sent[index - 1]);
    }
    if (nibble_sum(plain) != 0) {
        return false;
    }
    fields->key = plain[0];
    fields->command = static_cast<uint8_t>(plain[1] >> 4);
    fields->counter = static_cast<uint16_t>(plain[2] << 8 | plain[3]);
    fields->address = static_cast<uint32_t>(plain[4]) | static_cast<uint32_t>(plain[5]) << 8 |
                      static_cast<uint32_t>(plain[6]) << 16;
    fields->repeated = syncs > first_syncs ? 1 : 0;
    return true;
}

}  // namespace

bool somfy_recognise(const int32_t *us, size_t count, ookframe_somfy *fields)
{
    for (size_t at = 0; at < count; ++at) {
        if (us[at] <= 0 || !near(family_width(us[at]), software_sync_us)) {
            continue;
        }
        unsigned syncs = 0;
        while (at >= 2 * (syncs + 1) && us[at - 2 * syncs - 2] > 0 &&
               near(family_width(us[at - 2 * syncs - 2]), hardware_sync_us) &&
               near(family_width(us[at - 2 * syncs - 1]), hardware_sync_us)) {
            ++syncs;
        }
        uint8_t sent[frame_bytes];
        if (syncs > 0 && read_data(us, count, at, sent) && fields_of(sent, syncs, fields)) {
            return true;
        }
    }
    return false;
}

extern "C" const char *ookframe_somfy_command_name(unsigned command)
{
    for (const command_name &known : command_names) {
        if (known.command == command) {
            return known.name;
        }
    }
    return nullptr;
}

extern "C" int ookframe_somfy_command_of(const char *name, unsigned *command, char *error,
                                         size_t error_size)
{
    for (const command_name &known : command_names) {
        if (name != nullptr && command != nullptr && strcmp(known.name, name) == 0) {
            *command = known.command;
            return 0;
        }
    }
    return frame_fail(error, error_size,
                      "a Somfy command is up, down, my, prog, my-up, my-down, up-down, sun-flag or flag");
}

extern "C" int ookframe_somfy_press(const ookframe_somfy *fields, unsigned repeats,
                                    ookframe_durations *out, char *error, size_t error_size)
{
    if (fields == nullptr || out == nullptr || (out->us == nullptr && out->capacity > 0)) {
        return frame_fail(error, error_size, "no fields, or no list to fill");
    }
    if (fields->address > 0xFFFFFFu || ookframe_somfy_command_name(fields->command) == nullptr) {
        return frame_fail(error, error_size, "a Somfy address has 24 bits and the command must be known");
    }
    if (repeats > 255) {
        return frame_fail(error, error_size, "a Somfy press repeats its frame 0 to 255 times");
    }
    uint8_t plain[frame_bytes];
    plain_bytes(*fields, plain);
    frame_list_start(out);
    for (unsigned frame = 0; frame <= repeats; ++frame) {
        put_frame(plain, frame > 0, out);
    }
    return frame_list_check(out, "the Somfy press", error, error_size);
}
