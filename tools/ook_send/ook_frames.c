/* The forms of a frame made into what ook_send sends, through the ookframe
 * library: the driver's frames of 1 to 32 bytes, or one streamed
 * transmission. The storage is static: a frame of any length up to
 * ook_stream_capacity, and the durations it comes from. */
#include "ook_frames.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ookframe.h"

enum {
    max_durations = 1 << 20,
    max_packets = 1 << 16,
    max_copies = 255
};

/* The request's transmission points here instead of owning a copy, so the contents must stay
   untouched until it has been sent. */
static uint8_t stream_bits[ook_stream_capacity];
/* Scratch for one packet, quantised from bit 0 and then shifted to its place in stream_bits. */
static uint8_t packet_bits[ook_stream_capacity];
static int32_t durations_us[max_durations];
/* Exclusive end of each packet as an index into durations_us; a packet starts where the one before
   it ended. */
static size_t packet_ends[max_packets];

static struct ookframe_durations durations = {durations_us, max_durations, 0, packet_ends, max_packets, 0};

int ook_parse_bit_code(const char *text, struct ook_request *request, size_t *bits)
{
    struct ook_frame *frame = &request->frames[0];
    memset(frame, 0, sizeof *frame);
    if (ookframe_bit_code(text, stream_bits, sizeof stream_bits, bits, request->problem, sizeof request->problem) != 0) {
        return -1;
    }
    if (*bits <= ook_frame_bits) {
        frame->length = (uint8_t)((*bits + 7) / 8);
        memcpy(frame->bytes, stream_bits, frame->length);
    }
    return 0;
}

/* ---- the bit rate */

static size_t packet_start(size_t packet) { return packet == 0 ? 0 : packet_ends[packet - 1]; }

/* Whether packet makes whole bits at bitrate. */
static bool packet_fits(size_t packet, uint16_t bitrate)
{
    size_t bits = 0;
    size_t gap_bits = 0;
    const size_t start = packet_start(packet);
    return ookframe_quantise(durations.us + start, packet_ends[packet] - start, bitrate, packet_bits,
                             sizeof packet_bits, &bits, &gap_bits, NULL, 0) == 0;
}

/* No one bit rate fits every packet: each packet's own rate is tried (of
 * the first packets_tried), and the one most packets fit is taken; those
 * that do not are skipped when they are made into bits. */
static bool choose_for_most(uint16_t *chosen)
{
    enum { packets_tried = 64 };
    size_t best = 0;
    for (size_t packet = 0; packet < durations.packet_count && packet < packets_tried; ++packet) {
        const size_t start = packet_start(packet);
        struct ookframe_durations one = {durations.us + start, packet_ends[packet] - start,
                                         packet_ends[packet] - start, NULL, 0, 0};
        uint16_t bitrate = 0;
        if (ookframe_choose_bitrate(&one, NULL, &bitrate, NULL, 0) != 0) {
            continue;
        }
        size_t fitting = 0;
        for (size_t other = 0; other < durations.packet_count; ++other) {
            fitting += packet_fits(other, bitrate) ? 1 : 0;
        }
        if (fitting > best) {
            best = fitting;
            *chosen = bitrate;
        }
    }
    return best > 0;
}

static const char *choose_bitrate(const char *name, struct ook_request *request)
{
    struct ook_radio *radio = &request->radio;
    if (radio->set_bitrate) {
        return NULL;
    }
    if (ookframe_choose_bitrate(&durations, name, &radio->bitrate, request->problem,
                                sizeof request->problem - sizeof " (give --bitrate)") != 0 &&
        (durations.packet_count < 2 || !choose_for_most(&radio->bitrate))) {
        strcat(request->problem, " (give --bitrate)");
        return request->problem;
    }
    radio->set_bitrate = true;
    snprintf(request->chosen_bitrate, sizeof request->chosen_bitrate,
             "ook_send: bits of %.1f us (%.1f bit/s), a whole fraction of the shortest pulse; "
             "--bitrate sets another\n",
             radio->bitrate / 32.0, 32e6 / radio->bitrate);
    return NULL;
}

/* Gap in bits, rounded to the nearest: gap x 32 / bitrate, with both sides doubled so that adding
   bitrate adds one half. 1000 us at 6667 is 70667 / 13334, so 5 bits. Needs a gap of 0 or more and
   a nonzero bitrate. */
static size_t gap_bits_of(long gap_us, uint16_t bitrate)
{
    return (size_t)((64 * (uint64_t)gap_us + bitrate) / (2u * bitrate));
}

/* ---- streamed transmissions */

static void copy_bits(const uint8_t *from, size_t count, uint8_t *to, size_t offset)
{
    /* Only sets ones, so the target bits must already be zero. Bits run from the most significant
       down: bit 0 copied to offset 10 lands in byte 1 under mask 0x20. */
    for (size_t bit = 0; bit < count; ++bit) {
        if ((from[bit / 8] & (0x80u >> (bit % 8))) != 0) {
            to[(offset + bit) / 8] |= (uint8_t)(0x80u >> ((offset + bit) % 8));
        }
    }
}

static const char *too_long(struct ook_request *request, uint64_t bits, uint16_t bitrate)
{
    snprintf(request->problem, sizeof request->problem,
             "the frame needs %llu bits of %.1f us: more than the %d that ook_send holds",
             (unsigned long long)bits, bitrate / 32.0, 8 * ook_stream_capacity);
    return request->problem;
}

static void stream(size_t bit_count, size_t own_gap_bits, const struct ook_repetition *repetition,
                   struct ook_request *request)
{
    const uint16_t bitrate = ook_bitrate_register(&request->radio);
    request->streamed = true;
    request->transmission = (struct ook_transmission){
        .bits = stream_bits,
        .bit_count = bit_count,
        .repeat = repetition->repeat != 0 ? repetition->repeat : repetition->default_repeat,
        .gap_bits = repetition->gap_us >= 0 ? gap_bits_of(repetition->gap_us, bitrate) : own_gap_bits,
    };
}

/* The list's one packet, quantised straight into the stream. */
static const char *stream_durations(const char *name, const struct ook_repetition *repetition,
                                    struct ook_request *request)
{
    const char *wrong = choose_bitrate(name, request);
    size_t bits = 0;
    size_t gap_bits = 0;
    if (wrong != NULL) {
        return wrong;
    }
    if (ookframe_quantise(durations.us, durations.count, request->radio.bitrate, stream_bits,
                          sizeof stream_bits, &bits, &gap_bits, request->problem, sizeof request->problem) != 0) {
        return bits > 8 * sizeof stream_bits ? too_long(request, bits, request->radio.bitrate) : request->problem;
    }
    stream(bits, gap_bits, repetition, request);
    return NULL;
}

int ook_protocol_frame(unsigned protocol, unsigned pulse_us, unsigned bits, const char *code,
                       const struct ook_repetition *repetition, struct ook_request *request)
{
    uint64_t value = 0;
    if (ookframe_parse_code(code, &value, request->problem, sizeof request->problem) != 0 ||
        ookframe_protocol(protocol, value, bits, pulse_us, &durations, request->problem, sizeof request->problem) != 0) {
        return -1;
    }
    return stream_durations(NULL, repetition, request) == NULL ? 0 : -1;
}

int ook_flex_frame(const char *decoder, const char *rows, const struct ook_repetition *repetition,
                   struct ook_request *request)
{
    if (ookframe_flex(decoder, rows, &durations, request->problem, sizeof request->problem) != 0) {
        return -1;
    }
    return stream_durations(NULL, repetition, request) == NULL ? 0 : -1;
}

int ook_raw_frame(const char *list, const struct ook_repetition *repetition,
                  struct ook_request *request)
{
    if (ookframe_raw(list, &durations, request->problem, sizeof request->problem) != 0) {
        return -1;
    }
    return stream_durations(NULL, repetition, request) == NULL ? 0 : -1;
}

int ook_durations_frame(const int32_t *us, size_t count, const struct ook_repetition *repetition,
                        struct ook_request *request)
{
    if (count > max_durations) {
        snprintf(request->problem, sizeof request->problem, "the frame has more durations than ook_send holds");
        return -1;
    }
    memcpy(durations_us, us, count * sizeof us[0]);
    durations.count = count;
    packet_ends[0] = count;
    durations.packet_count = 1;
    return stream_durations(NULL, repetition, request) == NULL ? 0 : -1;
}

/* The burst's count is a uint8_t, so 255 copies fit and 256 must be streamed. Repeat 0, not given,
   fits; any given gap, even 0, does not. */
static bool fits_one_burst(const struct ook_repetition *repetition)
{
    return repetition->gap_us < 0 && repetition->repeat <= max_copies;
}

int ook_stream_fixed_frame(const struct ook_repetition *repetition, size_t bits,
                           struct ook_request *request)
{
    const struct ook_frame *frame = &request->frames[0];
    if (bits <= ook_frame_bits && fits_one_burst(repetition)) {
        if (repetition->repeat != 0) {
            request->count = (uint8_t)repetition->repeat;
        }
        return 0;
    }
    if (bits <= ook_frame_bits) { /* a longer bit code is in the stream's storage already */
        memcpy(stream_bits, frame->bytes, frame->length);
    }
    stream(bits, 0, repetition, request);
    return 0;
}

/* ---- pulse files */

static const char *file_kind(mode_t mode)
{
    return S_ISDIR(mode)    ? "a directory"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                            : "not a file";
}

/* The file at path for reading, or -1 with the problem said. Opened
 * without waiting (a FIFO would wait for a writer), then refused unless it
 * is a regular file. */
static int open_regular(const char *path, struct ook_request *request)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat facts;
    if (fd < 0 || fstat(fd, &facts) != 0) {
        snprintf(request->problem, sizeof request->problem, "cannot read %s: %s", path, strerror(errno));
    } else if (!S_ISREG(facts.st_mode)) {
        snprintf(request->problem, sizeof request->problem, "cannot read %s: %s, not a regular file", path,
                 file_kind(facts.st_mode));
    } else if (fcntl(fd, F_SETFL, 0) != 0) {
        snprintf(request->problem, sizeof request->problem, "cannot read %s: %s", path, strerror(errno));
    } else {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

static unsigned long lines_in(const char *text, size_t length)
{
    unsigned long lines = 0;
    /* Each search resumes just past the newline found, over the length that remains, so the text
       needs no terminator. */
    for (const char *at = text; (at = memchr(at, '\n', length - (size_t)(at - text))) != NULL; ++at) {
        ++lines;
    }
    return lines;
}

/* The whole file, in *text (the caller frees it), or NULL with the problem
 * said; a failed read is said as such, with the line it came after. One
 * byte past the frame library's bound at most: it refuses what is longer. */
static const char *read_file(const char *path, char **text, size_t *length, struct ook_request *request)
{
    const int fd = open_regular(path, request);
    size_t capacity = 0;
    ssize_t got = 1;
    *text = NULL;
    *length = 0;
    if (fd < 0) {
        return request->problem;
    }
    const size_t most = (size_t)OOKFRAME_PULSE_TEXT_MAX_BYTES + 1;
    while (got > 0 && *length < most) {
        if (*length == capacity) {
            char *larger = realloc(*text, capacity = capacity * 2 + 65536);
            if (larger == NULL) {
                got = -1;
                break;
            }
            *text = larger;
        }
        const size_t room = capacity - *length, left = most - *length;
        got = read(fd, *text + *length, room < left ? room : left);
        *length += got > 0 ? (size_t)got : 0;
    }
    const int error = errno;
    close(fd);
    if (got >= 0) {
        return NULL;
    }
    const unsigned long lines = *text != NULL ? lines_in(*text, *length) : 0;
    if (lines == 0) {
        snprintf(request->problem, sizeof request->problem, "cannot read %s: %s", path, strerror(error));
    } else {
        snprintf(request->problem, sizeof request->problem, "cannot read %s after line %lu: %s", path, lines,
                 strerror(error));
    }
    return request->problem;
}

/* Each packet quantised on its own; its last gap is the pause before what
 * follows. As one frame of the burst it keeps what fits of that pause. */
static const char *quantise_packets(const char *name, const struct ook_repetition *repetition,
                                    struct ook_request *request, bool *each_fits)
{
    uint64_t offset = 0;
    size_t gap_bits = 0;
    size_t sent = 0;
    bool some_fit = false;
    for (size_t packet = 0; packet < durations.packet_count && !some_fit; ++packet) {
        some_fit = packet_fits(packet, request->radio.bitrate);
    }
    *each_fits = durations.packet_count <= ook_max_frames && fits_one_burst(repetition);
    memset(stream_bits, 0, sizeof stream_bits);
    for (size_t packet = 0; packet < durations.packet_count; ++packet) {
        const size_t start = packet == 0 ? 0 : packet_ends[packet - 1];
        size_t bits = 0;
        char detail[256];
        size_t next_gap_bits = 0;
        if (ookframe_quantise(durations.us + start, packet_ends[packet] - start, request->radio.bitrate,
                              packet_bits, sizeof packet_bits, &bits, &next_gap_bits, detail,
                              sizeof detail) != 0) {
            if (bits > 8 * sizeof packet_bits) {
                return too_long(request, bits, request->radio.bitrate);
            }
            if (!some_fit) {
                snprintf(request->problem, sizeof request->problem, "packet %zu: %s", packet + 1, detail);
                return request->problem;
            }
            fprintf(stderr, "ook_send: %s: packet %zu skipped: %s\n", name, packet + 1, detail);
            continue;
        }
        offset += sent == 0 ? 0 : gap_bits;
        gap_bits = next_gap_bits;
        ++sent;
        if (offset + bits > 8 * sizeof stream_bits) {
            return too_long(request, offset + bits, request->radio.bitrate);
        }
        copy_bits(packet_bits, bits, stream_bits, (size_t)offset);
        offset += bits;
        *each_fits = *each_fits && bits <= ook_frame_bits;
        if (*each_fits) {
            struct ook_frame *frame = &request->frames[sent - 1];
            const size_t kept = bits + (gap_bits < ook_frame_bits - bits ? gap_bits : ook_frame_bits - bits);
            memset(frame, 0, sizeof *frame);
            memcpy(frame->bytes, packet_bits, (bits + 7) / 8);
            frame->length = (uint8_t)((kept + 7) / 8);
        }
    }
    if (*each_fits) {
        request->frame_count = sent;
        if (repetition->repeat != 0) {
            request->count = (uint8_t)repetition->repeat;
        }
    } else {
        stream((size_t)offset, gap_bits, repetition, request);
    }
    return NULL;
}

int ook_read_pulse_file(const char *path, const struct ook_repetition *repetition,
                        struct ook_request *request)
{
    char *text = NULL;
    size_t length = 0;
    bool each_fits = false;
    const char *wrong = read_file(path, &text, &length, request);
    if (wrong == NULL && ookframe_pulse_text(text != NULL ? text : "", length, path, &durations,
                                             request->problem, sizeof request->problem) != 0) {
        wrong = request->problem;
    }
    free(text);
    const size_t joined = wrong == NULL ? ookframe_join_glitches(&durations, OOKFRAME_GLITCH_US) : 0;
    if (joined > 0) {
        fprintf(stderr, "ook_send: %s: %zu pulses or gaps of 0 or under %d us joined to their neighbours\n", path,
                joined, OOKFRAME_GLITCH_US);
    }
    if (wrong == NULL && durations.packet_count == 0) {
        snprintf(request->problem, sizeof request->problem, "%s holds glitches alone, no packet to send", path);
        wrong = request->problem;
    }
    if (wrong == NULL) {
        wrong = choose_bitrate(path, request);
    }
    if (wrong == NULL) {
        wrong = quantise_packets(path, repetition, request, &each_fits);
    }
    return wrong == NULL ? 0 : -1;
}
