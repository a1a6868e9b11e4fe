// rtl_433's pulse files: ";ook N pulses" blocks of "PULSE GAP" lines, each a
// packet of the list. Every pulse gives a carrier-on and a carrier-off
// duration as written, a gap of 0 included (the quantiser tells it by its
// place).
#include <stdio.h>
#include <string.h>

#include "frame_parts.h"
#include "ookframe.h"

namespace {

// Turns the text of a pulse file into the list, two durations for each pulse line.
// ookframe_pulse_text cuts the text into lines with next_line and hands each to read_line, which
// picks the step by the line's start: open a packet, close it, add a pulse or pass over it. A
// pulse_reading carries the state between lines, above all whether a packet is open and how many
// pulses it has had. The first bad line ends the reading with its number in the message, and the
// list's storage is checked after the last line.
struct line_span {
    const char *text;
    size_t length;
};

// Declared is the number from the ";ook" line and pulses the number read since; both matter only
// while in_packet is true.
struct pulse_reading {
    const char *name;
    unsigned long line;
    bool in_packet;
    uint64_t declared, pulses;
    ookframe_durations *out;
    char *error;
    size_t error_size;
};

// The length is compared first, because the line has no NUL of its own to stop memcmp.
bool starts_with(line_span line, const char *prefix)
{
    const size_t length = strlen(prefix);
    return line.length >= length && memcmp(line.text, prefix, length) == 0;
}

bool is(line_span line, const char *whole)
{
    return line.length == strlen(whole) && memcmp(line.text, whole, line.length) == 0;
}

int line_problem(const pulse_reading *reading, const char *what)
{
    return frame_fail(reading->error, reading->error_size, "%s line %lu: %s", reading->name,
                      reading->line, what);
}

// Relies on read_line having matched ";ook ", since it skips those characters unchecked.
int start_packet(pulse_reading *reading, line_span line)
{
    const char *rest = line.text + strlen(";ook ");
    const char *end = line.text + line.length;
    if (reading->in_packet) {
        return line_problem(reading, "a packet starts before the last one ended (;end)");
    }
    // At ";ook 36 pulses" the number stops at the space, so the rest must begin with " pulses";
    // anything after that word is ignored.
    if (!frame_read_number(&rest, end, 1000000, &reading->declared) ||
        !starts_with(line_span{rest, static_cast<size_t>(end - rest)}, " pulses")) {
        return line_problem(reading, "expected ';ook N pulses'");
    }
    reading->pulses = 0;
    reading->in_packet = true;
    return 0;
}

int end_packet(pulse_reading *reading)
{
    if (!reading->in_packet) {
        return line_problem(reading, ";end outside a packet");
    }
    // Catches a block that has lost or gained lines, which would otherwise pass as a shorter or
    // longer packet.
    if (reading->pulses != reading->declared) {
        return line_problem(reading, "the packet has another number of pulses than it says");
    }
    reading->in_packet = false;
    // An empty packet is accepted but not recorded, so a file with only ";ook 0 pulses" and ";end"
    // is later refused as holding no packet.
    if (reading->pulses > 0) {
        frame_list_end_packet(reading->out);
    }
    return 0;
}

int add_pulse(pulse_reading *reading, line_span line)
{
    const char *rest = line.text;
    const char *end = line.text + line.length;
    uint64_t on_us = 0;
    uint64_t off_us = 0;
    // The order counts: rest is compared with end before it is read, then stepped past the one
    // space. "500 1000" passes, while two spaces or anything after the gap fail.
    if (!reading->in_packet || !frame_read_number(&rest, end, OOKFRAME_DURATION_MAX_US, &on_us) ||
        rest == end || *rest++ != ' ' ||
        !frame_read_number(&rest, end, OOKFRAME_DURATION_MAX_US, &off_us) || rest != end) {
        return line_problem(reading, "expected a pulse and a gap in microseconds inside a packet");
    }
    // Uses put, not join, because join drops a 0 and a pulse would then no longer have two
    // entries.
    frame_list_put(reading->out, static_cast<int32_t>(on_us));
    frame_list_put(reading->out, -static_cast<int32_t>(off_us));
    ++reading->pulses;
    return 0;
}

int read_line(pulse_reading *reading, line_span line)
{
    if (starts_with(line, ";ook ")) {
        return start_packet(reading, line);
    }
    // Must come before the general test for ";", which would pass over the line as a comment and
    // leave its pulses to fail with a less clear message.
    if (starts_with(line, ";fsk ")) {
        return line_problem(reading, "an FSK packet: the transmitter sends OOK only");
    }
    if (is(line, ";end")) {
        return end_packet(reading);
    }
    // 11 is the length of ";timescale ". Durations are stored as written, so another unit would
    // give wrong times.
    if (starts_with(line, ";timescale ") && !starts_with(line_span{line.text + 11, line.length - 11}, "1us")) {
        return line_problem(reading, "timescale other than 1us");
    }
    // Other lines starting with ";" and empty lines carry no pulses and are allowed inside and
    // outside a packet.
    if (line.length == 0 || line.text[0] == ';') {
        return 0;
    }
    return add_pulse(reading, line);
}

// The next line of the text and its line end ("\n", or "\r\n" as a file
// saved on Windows has it) cut; false at the end.
bool next_line(const char **cursor, const char *end, line_span *line, bool *has_nul)
{
    if (*cursor >= end) {
        return false;
    }
    const char *start = *cursor;
    const char *newline = static_cast<const char *>(memchr(start, '\n', static_cast<size_t>(end - start)));
    // A last line without a newline runs to the end of the text and is still read.
    const char *stop = newline != nullptr ? newline : end;
    *cursor = newline != nullptr ? newline + 1 : end;
    *has_nul = memchr(start, '\0', static_cast<size_t>(stop - start)) != nullptr;
    size_t length = static_cast<size_t>(stop - start);
    if (length > 0 && start[length - 1] == '\r') {
        --length;
    }
    *line = line_span{start, length};
    return true;
}

}  // namespace

extern "C" int ookframe_pulse_text(const char *text, size_t length, const char *name,
                                   ookframe_durations *out, char *error, size_t error_size)
{
    pulse_reading reading{name, 0, false, 0, 0, out, error, error_size};
    frame_list_start(out);
    if (length > OOKFRAME_PULSE_TEXT_MAX_BYTES) {
        return frame_fail(error, error_size, "%s is more than %d bytes: no remote's pulse file is that long",
                          name, OOKFRAME_PULSE_TEXT_MAX_BYTES);
    }
    const char *cursor = text;
    line_span line{};
    bool has_nul = false;
    while (next_line(&cursor, text + length, &line, &has_nul)) {
        ++reading.line;
        if (has_nul) {
            return line_problem(&reading, "a NUL byte: this is not a text file");
        }
        if (read_line(&reading, line) != 0) {
            return -1;
        }
    }
    if (reading.in_packet) {
        return line_problem(&reading, "the file ends inside a packet (no ;end)");
    }
    if (out->packet_count == 0) {
        return frame_fail(error, error_size, "%s holds no OOK packet", name);
    }
    return frame_list_check(out, name, error, error_size);
}

namespace {

// A glitch is at most a quarter of a neighbour.
constexpr uint64_t glitch_ratio = 4;

uint32_t length_of(int32_t us) { return us < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(us)) : static_cast<uint32_t>(us); }

// One packet's durations, from in on, cleaned into out on (out <= in);
// the count kept.
size_t join_packet(int32_t *us, size_t in, size_t end, size_t out, uint32_t min_us, size_t *joined)
{
    const size_t first_out = out;
    for (size_t index = in; index < end; ++index) {
        const uint32_t length = length_of(us[index]);
        const bool pulse = (index - in) % 2 == 0;
        // Much shorter than a neighbour, too: a packet that is fast on
        // purpose (31 us bits) keeps its pulses.
        const uint64_t before = out > first_out ? length_of(us[out - 1]) : 0;
        const uint64_t after = length_of(us[index + 1 < end ? index + 1 : index]);
        const bool outlier = before >= glitch_ratio * uint64_t{length} || after >= glitch_ratio * uint64_t{length};
        if (index + 1 == end || length >= min_us || !outlier) {
            us[out++] = pulse ? static_cast<int32_t>(length) : -static_cast<int32_t>(length);
            continue;
        }
        ++*joined;
        ++index;  // the neighbour after it goes with it
        if (out > first_out && index < end) {
            const uint64_t sum = uint64_t{length_of(us[out - 1])} + length + length_of(us[index]);
            constexpr uint64_t longest = OOKFRAME_DURATION_MAX_US;
            const int32_t whole = static_cast<int32_t>(sum < longest ? sum : longest);
            us[out - 1] = us[out - 1] < 0 ? -whole : whole;
        }
    }
    return out - first_out;
}

}  // namespace

extern "C" size_t ookframe_join_glitches(ookframe_durations *list, uint32_t min_us)
{
    if (list->count > list->capacity || min_us == 0) {
        return 0;
    }
    const bool packets = list->packet_ends != nullptr;
    const size_t packet_count = packets ? list->packet_count : 1;
    size_t joined = 0;
    size_t out = 0;
    size_t kept = 0;
    size_t start = 0;
    for (size_t packet = 0; packet < packet_count && (!packets || packet < list->packet_capacity); ++packet) {
        const size_t end = packets ? list->packet_ends[packet] : list->count;
        const size_t length = join_packet(list->us, start, end, out, min_us, &joined);
        start = end;
        out += length;
        if (length > 0 && packets) {
            list->packet_ends[kept++] = out;
        }
    }
    list->count = out;
    list->packet_count = packets ? kept : list->packet_count;
    return joined;
}

extern "C" size_t ookframe_pulse_text_limit(void) { return OOKFRAME_PULSE_TEXT_MAX_BYTES; }
