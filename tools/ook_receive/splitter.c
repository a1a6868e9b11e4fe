/* Edges into frames, each reported by frame_output as it ends. */
#include "splitter.h"

#include <stdio.h>

#include "frame_output.h"

/* Collects alternating pulses and gaps in one struct splitter and hands each finished frame to the
   output. Three callbacks share that struct through their context pointer: on_edge turns each
   level change into a duration, on_quiet closes a frame after the reset gap or fails the run when
   no first edge came in time, and is_ending says when to stop. The first two return the time by
   which they want to be called again, 0 for none. */
enum { longest_us = 100000000 /* the frame library's longest duration */ };

static void finish_frame(struct splitter *s, bool split)
{
    const struct received_frame frame = {s->us, s->count, s->frame_ns, s->rssi_value, split};
    frame_output_json(&frame);
    if (!frame_output_pulses(s->pulse_file, &frame, s->problem, sizeof s->problem)) {
        s->failed = true;
    }
    s->in_frame = false;
    ++s->frames;
}

/* Widened before the multiplication, as gaps above about 4.29 s overflow 32 bits in nanoseconds. */
static uint64_t reset_gap_ns(const struct splitter *s) { return 1000u * (uint64_t)s->reset_gap_us; }

static bool waiting_first(const struct splitter *s) { return !s->edge_seen && s->timeout_ns != 0; }

/* The latest time to be called back by: the reset gap after a fall, the
 * timeout before the first edge. */
static uint64_t deadline(const struct splitter *s)
{
    if (s->in_frame && s->level == 0) {
        return s->last_ns + reset_gap_ns(s);
    }
    return waiting_first(s) ? s->listen_ns + s->timeout_ns : 0;
}

static int32_t microseconds(uint64_t ns)
{
    /* Rounds to the nearest: 1499 ns gives 1, 1500 ns gives 2. The cap comes before the narrowing
       to 32 bits. */
    const uint64_t us = (ns + 500) / 1000;
    return us > longest_us ? longest_us : (int32_t)us;
}

static uint64_t on_edge(void *context, int level, uint64_t at_ns)
{
    struct splitter *s = context;
    /* The first call only records the level. A repeated level leaves last_ns alone, so the running
       duration goes on. */
    if (!s->started || level == s->level) {
        s->started = true;
        s->level = level;
        return deadline(s);
    }
    s->level = level;
    s->edge_seen = true;
    if (s->in_frame) {
        const int32_t length = microseconds(at_ns - s->last_ns);
        /* The new level tells what just ended: low ends a pulse (positive), high ends a gap
           (negative). */
        s->us[s->count++] = level == 0 ? length : -length;
        if (s->count == frame_capacity) {
            finish_frame(s, true); /* at a rising edge: the next frame starts here */
        }
    }
    if (!s->in_frame && level == 1) {
        s->in_frame = true;
        s->count = 0;
        s->frame_ns = at_ns;
        s->rssi_value = s->rssi != NULL ? s->rssi() : 0xFF;
    }
    s->last_ns = at_ns;
    return deadline(s);
}

static uint64_t on_quiet(void *context, uint64_t now_ns)
{
    struct splitter *s = context;
    if (s->in_frame && s->level == 0 && now_ns - s->last_ns >= reset_gap_ns(s)) {
        /* There is room: at a low level count is odd, so at most 4095. */
        s->us[s->count++] = -microseconds(now_ns - s->last_ns);
        finish_frame(s, false);
    } else if (waiting_first(s) && now_ns - s->listen_ns >= s->timeout_ns) {
        snprintf(s->problem, sizeof s->problem,
                 "no edge on GPIO %u in %.3f s: check the wire from the module's DIO2 to GPIO %u, "
                 "the frequency and the threshold (--threshold)",
                 s->pin, (double)s->timeout_ns / 1e9, s->pin);
        s->failed = true;
    }
    return deadline(s);
}

static bool is_ending(void *context)
{
    const struct splitter *s = context;
    return s->failed || (s->frames_wanted != 0 && s->frames >= s->frames_wanted);
}

struct edge_user splitter_user(struct splitter *s, uint64_t now_ns)
{
    s->listen_ns = now_ns;
    return (struct edge_user){on_edge, on_quiet, is_ending, s};
}
