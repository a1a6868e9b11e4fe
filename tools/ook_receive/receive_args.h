/* ook_receive's command line: the receiver's registers, the pin and way
 * that time DIO2's edges, how frames part and when the run ends. */
#ifndef RECEIVE_ARGS_H
#define RECEIVE_ARGS_H

#include <stdbool.h>
#include <stdint.h>

enum receive_edges { edges_default, edges_level, edges_events };

struct receive_request {
    bool help;
    bool set_frequency;
    uint32_t frf;          /* RegFrf: carrier / (32 MHz / 2^19) */
    bool set_bandwidth;
    uint8_t rx_bw;         /* RegRxBw */
    bool set_threshold;
    uint8_t ook_peak;      /* RegOokPeak: the threshold type */
    uint8_t ook_fix;       /* RegOokFix: the fixed threshold, dB */
    uint8_t dio2;          /* the GPIO wired to DIO2 */
    uint32_t reset_gap_us; /* a gap this long ends a frame */
    uint64_t frames;       /* frames before a normal end; 0: no end */
    uint64_t timeout_ns;   /* with no edge at all; 0: none */
    const char *pulse_file;
    enum receive_edges edges;
};

extern const char receive_usage_line[];
extern const char receive_help[];

/* Fills request from argv; NULL, or what is wrong (naming the option and
 * what it takes). */
const char *receive_parse_arguments(int argc, char **argv, struct receive_request *request);

#endif
