/* Bit codes and pulse files made into frames of the FIFO. */
#include "ook_frames.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hex_payload.h"

enum {
    max_pulses = ook_frame_bits / 2, /* each pulse takes a 1 and a 0 bit at least */
    max_shown = 256 /* of a path in a message */
};

static char problem[max_shown + 128];

static void set_bit(struct ook_frame *frame, unsigned index)
{
    frame->bytes[index / 8] |= (uint8_t)(0x80u >> (index % 8));
}

/* Reads the decimal number at *text up to a non-digit; false when there is
 * none or it passes limit. */
static bool read_number(const char **text, unsigned long limit, unsigned long *value)
{
    const char *start = *text;
    *value = 0;
    for (; **text >= '0' && **text <= '9'; ++*text) {
        *value = *value * 10 + (unsigned long)(**text - '0');
        if (*value > limit) {
            return false;
        }
    }
    return *text != start;
}

const char *ook_parse_bit_code(const char *text, struct ook_frame *frame)
{
    unsigned long bits = 0;
    const char *digits = text + 1;
    if (text[0] != '{' || !read_number(&digits, ook_frame_bits, &bits) || bits == 0 ||
        *digits != '}') {
        return "a bit code is {N}HEX with N from 1 to 256, e.g. {25}a5c3e08";
    }
    ++digits;
    const size_t count = strlen(digits);
    if (count == 0 || count > (bits + 3) / 4) {
        snprintf(problem, sizeof problem, "the bit code {%lu} takes 1 to %lu hex digits", bits,
                 (bits + 3) / 4);
        return problem;
    }
    memset(frame, 0, sizeof *frame);
    for (size_t index = 0; index < count; ++index) {
        const int digit = hex_digit(digits[index]);
        if (digit < 0) {
            return "the bit code is not hex after {N}";
        }
        for (unsigned bit = 0; bit < 4; ++bit) {
            if ((digit & (8 >> bit)) != 0 && 4 * index + bit < bits) {
                set_bit(frame, (unsigned)(4 * index + bit));
            }
        }
    }
    frame->length = (uint8_t)((bits + 7) / 8);
    return NULL;
}

/* ---- pulse files */

struct pulse {
    unsigned long on_us, off_us;
};

struct raw_frame {
    struct pulse pulses[max_pulses];
    size_t count;
    unsigned long declared;
};

struct pulse_file {
    const char *path;
    unsigned long line;
    struct raw_frame frames[ook_max_frames];
    size_t count;
    bool in_frame;
};

static struct pulse_file file_read; /* large: not on the stack */

static const char *file_problem(const struct pulse_file *file, const char *what)
{
    snprintf(problem, sizeof problem, "%s line %lu: %s", file->path, file->line, what);
    return problem;
}

static const char *start_frame(struct pulse_file *file, const char *line)
{
    const char *rest = line + strlen(";ook ");
    unsigned long declared = 0;
    if (file->in_frame) {
        return file_problem(file, "a packet starts before the last one ended (;end)");
    }
    if (!read_number(&rest, 1000000, &declared) || strncmp(rest, " pulses", 7) != 0) {
        return file_problem(file, "expected ';ook N pulses'");
    }
    if (file->count == ook_max_frames) {
        snprintf(problem, sizeof problem, "%s holds more than %d packets", file->path,
                 ook_max_frames);
        return problem;
    }
    file->frames[file->count] = (struct raw_frame){.count = 0, .declared = declared};
    file->in_frame = true;
    return NULL;
}

static const char *end_frame(struct pulse_file *file)
{
    if (!file->in_frame) {
        return file_problem(file, ";end outside a packet");
    }
    struct raw_frame *frame = &file->frames[file->count];
    if (frame->count != frame->declared) {
        return file_problem(file, "the packet has another number of pulses than it says");
    }
    file->in_frame = false;
    if (frame->count > 0) {
        ++file->count;
    }
    return NULL;
}

static const char *add_pulse(struct pulse_file *file, const char *line)
{
    struct pulse pulse;
    const char *rest = line;
    if (!file->in_frame || !read_number(&rest, 100000000, &pulse.on_us) || *rest++ != ' ' ||
        !read_number(&rest, 100000000, &pulse.off_us) || *rest != '\0') {
        return file_problem(file, "expected a pulse and a gap in microseconds inside a packet");
    }
    struct raw_frame *frame = &file->frames[file->count];
    if (frame->count == max_pulses) {
        snprintf(problem, sizeof problem,
                 "packet %zu of %s has more than %d pulses: it cannot fit in %d bytes",
                 file->count + 1, file->path, max_pulses, ook_frame_bytes);
        return problem;
    }
    frame->pulses[frame->count++] = pulse;
    return NULL;
}

static const char *read_line(struct pulse_file *file, const char *line)
{
    if (strncmp(line, ";ook ", 5) == 0) {
        return start_frame(file, line);
    }
    if (strncmp(line, ";fsk ", 5) == 0) {
        return file_problem(file, "an FSK packet: the transmitter sends OOK only");
    }
    if (strcmp(line, ";end") == 0) {
        return end_frame(file);
    }
    if (strncmp(line, ";timescale ", 11) == 0 && strncmp(line + 11, "1us", 3) != 0) {
        return file_problem(file, "timescale other than 1us");
    }
    if (line[0] == ';' || line[0] == '\0') {
        return NULL;
    }
    return add_pulse(file, line);
}

/* Cuts the line end, "\n" or "\r\n" (a file saved on Windows). */
static void cut_line_end(char *line, size_t *length)
{
    if (*length > 0 && line[*length - 1] == '\n') {
        line[--*length] = '\0';
    }
    if (*length > 0 && line[*length - 1] == '\r') {
        line[--*length] = '\0';
    }
}

/* Lines of any length; a NUL byte or a failed read is said as such, never
 * taken for the end of the file. */
static const char *read_lines(FILE *stream, struct pulse_file *file)
{
    char *line = NULL;
    size_t capacity = 0;
    const char *wrong = NULL;
    ssize_t read;
    while (wrong == NULL && (read = getline(&line, &capacity, stream)) >= 0) {
        size_t length = (size_t)read;
        ++file->line;
        if (memchr(line, '\0', length) != NULL) {
            wrong = file_problem(file, "a NUL byte: this is not a text file");
        } else {
            cut_line_end(line, &length);
            wrong = read_line(file, line);
        }
    }
    const int error = errno;
    free(line);
    if (wrong == NULL && ferror(stream)) {
        if (file->line == 0) {
            snprintf(problem, sizeof problem, "cannot read %s: %s", file->path, strerror(error));
        } else {
            snprintf(problem, sizeof problem, "cannot read %s after line %lu: %s", file->path,
                     file->line, strerror(error));
        }
        wrong = problem;
    }
    return wrong;
}

static const char *read_pulses(FILE *stream, struct pulse_file *file)
{
    const char *wrong = read_lines(stream, file);
    if (wrong != NULL) {
        return wrong;
    }
    if (file->in_frame) {
        return file_problem(file, "the file ends inside a packet (no ;end)");
    }
    if (file->count == 0) {
        snprintf(problem, sizeof problem, "%s holds no OOK packet", file->path);
        return problem;
    }
    return NULL;
}

static const char *file_kind(mode_t mode)
{
    return S_ISDIR(mode)    ? "a directory"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                            : "not a file";
}

/* The file at path for reading, or NULL with *wrong set. Opened without
 * waiting (a FIFO would wait for a writer), then refused unless it is a
 * regular file. */
static FILE *open_regular(const char *path, const char **wrong)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat facts;
    if (fd < 0 || fstat(fd, &facts) != 0) {
        snprintf(problem, sizeof problem, "cannot read %s: %s", path, strerror(errno));
    } else if (!S_ISREG(facts.st_mode)) {
        snprintf(problem, sizeof problem, "cannot read %s: %s, not a regular file", path,
                 file_kind(facts.st_mode));
    } else {
        FILE *stream = fcntl(fd, F_SETFL, 0) == 0 ? fdopen(fd, "r") : NULL;
        if (stream != NULL) {
            return stream;
        }
        snprintf(problem, sizeof problem, "cannot read %s: %s", path, strerror(errno));
    }
    if (fd >= 0) {
        close(fd);
    }
    *wrong = problem;
    return NULL;
}

static unsigned long shortest_pulse(const struct pulse_file *file)
{
    unsigned long shortest = (unsigned long)-1;
    for (size_t f = 0; f < file->count; ++f) {
        for (size_t p = 0; p < file->frames[f].count; ++p) {
            if (file->frames[f].pulses[p].on_us < shortest) {
                shortest = file->frames[f].pulses[p].on_us;
            }
        }
    }
    return shortest;
}

static const char *choose_bitrate(const struct pulse_file *file, uint16_t *bitrate)
{
    const unsigned long shortest = shortest_pulse(file);
    const double value = 32.0 * (double)shortest; /* RegBitrate: bit time x 32 MHz */
    if (value < ook_bitrate_register_min || value > ook_bitrate_register_max) {
        snprintf(problem, sizeof problem,
                 "the shortest pulse in %s, %lu us, makes a bit rate outside OOK's 1.2 to 32.768 "
                 "kbit/s (give --bitrate)",
                 file->path, shortest);
        return problem;
    }
    *bitrate = (uint16_t)lround(value);
    return NULL;
}

/* Whole bits in a pulse or gap of length_us, or -1 past the bound: a
 * quarter of a bit, or a tenth of the length when that is more. */
static long whole_bits(unsigned long length_us, double bit_us)
{
    const long bits = lround((double)length_us / bit_us);
    const double error = fabs((double)length_us - (double)bits * bit_us);
    const double bound = fmax(bit_us / 4, (double)length_us / 10);
    return error <= bound ? bits : -1;
}

static const char *quantise_problem(size_t frame, const char *what, unsigned long length_us,
                                    double bit_us)
{
    snprintf(problem, sizeof problem,
             "packet %zu: a %s of %lu us is not a whole number of %.1f us bits (within a quarter "
             "bit, or a tenth of its length)",
             frame + 1, what, length_us, bit_us);
    return problem;
}

static const char *too_long(size_t frame, double bit_us)
{
    snprintf(problem, sizeof problem,
             "packet %zu needs more than %d bits of %.1f us: it does not fit in %d bytes",
             frame + 1, ook_frame_bits, bit_us, ook_frame_bytes);
    return problem;
}

/* The last gap is the pause before the next copy: it keeps what fits. */
static const char *quantise(const struct raw_frame *raw, size_t index, double bit_us,
                            struct ook_frame *frame)
{
    long bit = 0;
    memset(frame, 0, sizeof *frame);
    for (size_t p = 0; p < raw->count; ++p) {
        const bool last = p + 1 == raw->count;
        const long on = whole_bits(raw->pulses[p].on_us, bit_us);
        const long off = whole_bits(raw->pulses[p].off_us, bit_us);
        if (on < 1) {
            return quantise_problem(index, "pulse", raw->pulses[p].on_us, bit_us);
        }
        if (!last && off < 1) {
            return quantise_problem(index, "gap", raw->pulses[p].off_us, bit_us);
        }
        if (bit + on + (last ? 0 : off) > ook_frame_bits) {
            return too_long(index, bit_us);
        }
        for (long n = 0; n < on; ++n) {
            set_bit(frame, (unsigned)bit++);
        }
        bit += last ? 0 : off;
        if (last) {
            const long pause = lround((double)raw->pulses[p].off_us / bit_us);
            bit = bit + pause < ook_frame_bits ? bit + pause : ook_frame_bits;
        }
    }
    frame->length = (uint8_t)((bit + 7) / 8);
    return NULL;
}

const char *ook_read_pulse_file(const char *path, struct ook_frame *frames, size_t *count,
                                uint16_t *bitrate)
{
    const char *wrong = NULL;
    FILE *stream = open_regular(path, &wrong);
    if (stream == NULL) {
        return wrong;
    }
    memset(&file_read, 0, sizeof file_read);
    file_read.path = path;
    wrong = read_pulses(stream, &file_read);
    fclose(stream);
    if (wrong == NULL && *bitrate == 0) {
        wrong = choose_bitrate(&file_read, bitrate);
    }
    const double bit_us = *bitrate / 32.0;
    for (size_t index = 0; wrong == NULL && index < file_read.count; ++index) {
        wrong = quantise(&file_read.frames[index], index, bit_us, &frames[index]);
    }
    *count = file_read.count;
    return wrong;
}
