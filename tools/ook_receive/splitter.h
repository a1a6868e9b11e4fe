/* DIO2's edges made into frames: a frame starts at a rising edge and ends
 * once the carrier has been off for the reset gap. Fixed storage whatever
 * the hours of listening: a frame past frame_capacity durations is
 * reported split, and the next one goes on at the next pulse. */
#ifndef SPLITTER_H
#define SPLITTER_H

#include <stdbool.h>
#include <stdint.h>

#include "edges.h"

enum { frame_capacity = 4096 };

struct splitter {
    /* Settings, before splitter_user. */
    uint32_t reset_gap_us;
    uint64_t frames_wanted; /* 0: no end */
    uint64_t timeout_ns;    /* with no edge at all; 0: none */
    uint8_t pin;            /* named in the message of the timeout */
    int pulse_file;         /* -1: none */
    int (*rssi)(void);      /* RegRssiValue at a frame's first pulse, or NULL */
    /* State. */
    int32_t us[frame_capacity];
    size_t count;
    bool started, edge_seen, in_frame, failed;
    int level, rssi_value;
    uint64_t last_ns, frame_ns, listen_ns, frames;
    char problem[256];
};

/* The listener's callbacks for s, listening from now_ns on. */
struct edge_user splitter_user(struct splitter *s, uint64_t now_ns);

#endif
