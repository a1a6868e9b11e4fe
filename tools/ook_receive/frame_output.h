// A received frame as one line of JSON (its schema in docs/receiving.md)
// and as a packet of an rtl_433 pulse file.
#ifndef OOK_RECEIVE_FRAME_OUTPUT_H
#define OOK_RECEIVE_FRAME_OUTPUT_H

#include <cstdint>
#include <string>

#include "splitter.h"

// The frame's time in UTC: the wall clock at the start of listening plus
// the monotonic time since, so that times never run backwards.
struct TimeAnchor {
    int64_t wall_ns = 0;
    uint64_t monotonic_ns = 0;
};
TimeAnchor time_anchor_now();

// The line, without its newline; rssi_dbm as measured at its pulses.
std::string frame_json(const Frame &frame, const TimeAnchor &anchor, double rssi_dbm);
// ";ook N pulses", a "PULSE GAP" line a pulse, ";end", each line ended.
std::string frame_pulses(const Frame &frame);
// What a new pulse file starts with.
extern const char pulse_file_header[];

#endif
