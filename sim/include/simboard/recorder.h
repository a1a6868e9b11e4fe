/* The simulated board's pin recorder: every change of the given pins,
 * timed in board time, and their waveform as a VCD file. */
#ifndef SIMBOARD_RECORDER_H
#define SIMBOARD_RECORDER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records every change of level or direction of the given pins, with a
 * monotonic timestamp. With a path, also writes a VCD file there (one
 * signal per pin, named by names[i] or "gpioN", timed in board time from
 * the start); NULL writes nothing. The file takes its name when the
 * recording stops, whole: until then it is PATH.partial. Returns 0, or -1
 * when the file cannot be created. */
int simboard_record_start(const char *vcd_path, const unsigned *pins,
                          const char *const *names, size_t count);
/* Completes the VCD; returns 0, or the errno of a failed write (no file is
 * left then). */
int simboard_record_stop(void);
/* Changes recorded since the start, whether the log keeps them or not. */
size_t simboard_pin_changes_recorded(void);

struct simboard_pin_event {
    uint64_t time_ns;     /* monotonic, from the start of the recording */
    unsigned pin;
    int level;            /* the level GPLEV0 would show */
    int output;           /* direction after the change */
};
size_t simboard_pin_event_count(void);
int simboard_pin_event_at(size_t index, struct simboard_pin_event *out);

#ifdef __cplusplus
}
#endif

#endif
