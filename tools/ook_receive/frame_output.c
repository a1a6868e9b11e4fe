/* What ook_receive makes of a frame: the JSON line (with the frame
 * library's recognition) and the rtl_433 pulse file's packet. Fixed
 * storage: a line and a packet are built whole, then written at once. */
#include "frame_output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "edges.h"
#include "ookframe.h"

/* Turns one frame of signed durations into text, once as JSON for standard output and once as a
   packet for a pulse file. Both writers start an empty text_out and append through put to the one
   static buffer, so each must finish before the other begins, and two threads cannot use them
   together. The pulse file's descriptor comes from frame_output_open, and the caller keeps it. */
enum { rows_capacity = 16384, text_capacity = 1 << 17 };

static char text[text_capacity];
static char rows[rows_capacity];

struct text_out {
    size_t used;
};

static void put(struct text_out *out, const char *format, ...) __attribute__((format(printf, 2, 3)));


/* used counts the length wanted, not the length stored, so a value of 131072 or more marks a cut
   text. With 131000 used, a piece of 200 characters makes it 131200; later calls then return at
   once, which also keeps the size passed to vsnprintf from wrapping below zero. */
static void put(struct text_out *out, const char *format, ...)
{
    if (out->used >= sizeof text) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(text + out->used, sizeof text - out->used, format, arguments);
    va_end(arguments);
    out->used += length > 0 ? (size_t)length : 0;
}

/* Only an empty file gets the three header lines, 38 bytes in all, so appending to an older file
   does not repeat them. */
int frame_output_open(const char *path, char *problem, size_t size)
{
    /* O_NONBLOCK makes a FIFO without a reader fail here instead of hanging the program. The fcntl
       below clears it again once the file is known to be regular. */
    int fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        /* O_EXCL makes this fail if something took the name since the first open, rather than open
           what is there now. */
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    struct stat facts;
    if (fd < 0 || fstat(fd, &facts) != 0) {
        /* A FIFO without a reader (ENXIO) or a directory is no file to append to. */
        snprintf(problem, size, "cannot write %.200s: %s", path,
                 errno == ELOOP                       ? "a symbolic link, not a regular file"
                 : errno == ENXIO || errno == EISDIR ? "not a regular file"
                                                      : strerror(errno));
    } else if (!S_ISREG(facts.st_mode)) {
        snprintf(problem, size, "cannot write %.200s: not a regular file", path);
    } else if (fcntl(fd, F_SETFL, O_APPEND) != 0) {
        snprintf(problem, size, "cannot write %.200s: %s", path, strerror(errno));
    } else if (facts.st_size == 0 &&
               write(fd, ";pulse data\n;version 1\n;timescale 1us\n", 38) != 38) {
        snprintf(problem, size, "cannot write %.200s: %s", path, strerror(errno));
    } else {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

/* Prints one sign's durations as magnitudes: 350, -1050, 1050, -350 gives "350,1050" for sign 1
   and "1050,350" for sign -1. */
static void put_durations(struct text_out *out, const struct received_frame *frame, int sign)
{
    const char *comma = "";
    for (size_t n = 0; n < frame->count; ++n) {
        if ((frame->us[n] > 0) == (sign > 0)) {
            put(out, "%s%ld", comma, (long)(frame->us[n] > 0 ? frame->us[n] : -frame->us[n]));
            comma = ",";
        }
    }
}

/* The frame's start is on the monotonic clock, which has no date, so its age is taken from the
   wall clock: at 100.5 s, a frame begun 0.2 s ago is stamped 100.3 s. The fraction is cut to
   microseconds. */
static void put_time(struct text_out *out, uint64_t start_ns)
{
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    const uint64_t ago_ns = edges_now_ns() - start_ns;
    int64_t ns = (int64_t)wall.tv_sec * 1000000000 + wall.tv_nsec - (int64_t)ago_ns;
    const time_t seconds = (time_t)(ns / 1000000000);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    put(out, "{\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ\"", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, (long)(ns % 1000000000 / 1000));
}

static void put_guess(struct text_out *out, const struct received_frame *frame)
{
    struct ookframe_guess guess;
    memset(&guess, 0, sizeof guess);
    guess.rows = rows;
    guess.rows_size = sizeof rows;
    if (ookframe_guess_modulation(frame->us, frame->count, &guess, NULL, 0) != 0) {
        return;
    }
    put(out, ",\"modulation\":\"%s\",\"short\":%lu,\"long\":%lu,\"gap\":%lu,\"reset\":%lu,\"rows\":[",
        ookframe_modulation_name(guess.modulation), (unsigned long)guess.short_us,
        (unsigned long)guess.long_us, (unsigned long)guess.gap_us, (unsigned long)guess.reset_us);
    for (const char *row = rows; *row != '\0';) {
        const size_t length = strcspn(row, ",");
        put(out, "%s\"%.*s\"", row == rows ? "" : ",", (int)length, row);
        row += length + (row[length] == ',' ? 1 : 0);
    }
    put(out, "]%s", guess.rows_cut ? ",\"rows_cut\":true" : "");
    struct ookframe_match match;
    if (ookframe_match_protocol(frame->us, frame->count, &match, NULL, 0) == 0 && match.protocol != 0) {
        put(out, ",\"protocol\":%u,\"code\":%llu,\"bits\":%u,\"pulse_length\":%u", match.protocol,
            (unsigned long long)match.code, match.bit_count, match.pulse_us);
    }
    struct ookframe_family family;
    char fields[256];
    if (ookframe_recognise_family(frame->us, frame->count, &family, NULL, 0) == 0 &&
        ookframe_family_json(&family, fields, sizeof fields, NULL, 0) == 0) {
        put(out, "%s", fields);
    }
}

void frame_output_json(const struct received_frame *frame)
{
    struct text_out out = {0};
    put_time(&out, frame->start_ns);
    /* The register counts half decibels below zero: 151 becomes -75.5. */
    put(&out, ",\"rssi\":%.1f,\"pulses\":[", -frame->rssi_value / 2.0);
    put_durations(&out, frame, 1);
    put(&out, "],\"gaps\":[");
    put_durations(&out, frame, -1);
    put(&out, "]%s", frame->split ? ",\"split\":true" : "");
    put_guess(&out, frame);
    put(&out, "}\n");
    fwrite(text, 1, out.used < sizeof text ? out.used : sizeof text, stdout);
    /* Without the flush a program reading through a pipe would get the line only when stdio's
       buffer fills. */
    fflush(stdout);
}

bool frame_output_pulses(int fd, const struct received_frame *frame, char *problem, size_t size)
{
    struct text_out out = {0};
    size_t pulses = 0;
    /* The packet's first line states the number of pulses, so they are counted before any is
       written. */
    for (size_t n = 0; n < frame->count; ++n) {
        pulses += frame->us[n] > 0 ? 1 : 0;
    }
    put(&out, ";ook %zu pulses\n", pulses);
    for (size_t n = 0; n < frame->count; ++n) {
        if (frame->us[n] > 0) {
            /* A pulse with no gap after it gets 0, and a gap before the first pulse is left out:
               -200, 350, -1050, 400 gives "350 1050" and "400 0". */
            const int32_t gap = n + 1 < frame->count && frame->us[n + 1] < 0 ? -frame->us[n + 1] : 0;
            put(&out, "%ld %ld\n", (long)frame->us[n], (long)gap);
        }
    }
    put(&out, ";end\n");
    if (fd < 0) {
        return true;
    }
    /* A packet that was cut is not written at all; the size is tested first. */
    if (out.used >= sizeof text || write(fd, text, out.used) != (ssize_t)out.used) {
        snprintf(problem, size, "cannot write the pulse file: %s",
                 out.used >= sizeof text ? "the packet is too long" : strerror(errno));
        return false;
    }
    return true;
}
