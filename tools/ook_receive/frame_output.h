/* A received frame as one line of JSON, and appended to a pulse file. */
#ifndef FRAME_OUTPUT_H
#define FRAME_OUTPUT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

struct received_frame {
    const int32_t *us;  /* pulses > 0, gaps < 0; the last gap the one that ended it */
    size_t count;
    uint64_t start_ns;  /* monotonic time of the first edge */
    int rssi_value;     /* RegRssiValue at the first pulse */
    bool split;         /* the storage filled: the next frame goes on with it */
};

/* The pulse file at path: an existing regular file appended to, else a new
 * one (never through a symbolic link). -1 with the problem said. */
int frame_output_open(const char *path, char *problem, size_t size);

/* The line on standard output, and the packet in the file (fd, or -1):
 * false with the problem said when the file cannot be written. */
void frame_output_json(const struct received_frame *frame);
bool frame_output_pulses(int fd, const struct received_frame *frame, char *problem, size_t size);

#endif
