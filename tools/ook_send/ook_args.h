/* ook_send's command line: options, the payload and the repeat count. */
#ifndef OOK_ARGS_H
#define OOK_ARGS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ook_frames.h"
#include "ook_stream.h"

/* Registers to change after the driver's fixed table; each only when asked. */
struct ook_radio {
    bool set_frequency;
    uint32_t frf; /* RegFrf: carrier / (32 MHz / 2^19) */
    bool set_bitrate;
    uint16_t bitrate; /* RegBitrate: 32 MHz / bit rate */
    bool set_power;
    uint8_t pa_level; /* RegPaLevel */
    bool high_power_boost; /* +18..+20 dBm: test registers and over-current limit */
};

struct ook_request {
    bool help;
    struct ook_radio radio;
    struct ook_frame frames[ook_max_frames];
    size_t frame_count;
    uint8_t count; /* copies of each frame in one burst */
    /* Instead of the frames: one transmission streamed through the FIFO
     * (its bits in ook_send's static storage), at the bit rate of radio. */
    bool streamed;
    struct ook_transmission transmission;
    /* The line that says the bit rate chosen for the frame (ook_send's
     * standard error), or empty when it was given or is the table's. */
    char chosen_bitrate[128];
    /* What the parser found wrong is no fault of the arguments (the Somfy
     * store could not be kept): ook_send ends with status 1, not 2. */
    bool store_failed;
};

extern const char ook_usage_line[];
extern const char ook_help[];

/* Fills request from argv; returns NULL, or what is wrong (naming the
 * option and the accepted range). When it chose the bit rate, it also says
 * so on standard error, in the one line of request->chosen_bitrate. */
const char *ook_parse_arguments(int argc, char **argv, struct ook_request *request);

/* Whether argv names a Somfy press (--somfy among the options) and asks
 * for no help. */
bool ook_arguments_name_somfy(int argc, char **argv);

/* "ook_send: WHAT", the usage line and the hint on standard error;
 * returns ook_send's status for bad arguments (2). */
int ook_usage_failure(const char *what);

#endif
