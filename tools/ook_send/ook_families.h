// ook_send --somfy and --switch: a press of the two families, built by the
// frame library and streamed as any frame.
#ifndef OOK_FAMILIES_H
#define OOK_FAMILIES_H

#include "ook_frames.h"

// --somfy NAME --command C: validates, then takes NAME's next rolling code
// from the store (durable before anything goes on air) and builds the
// press: repeat frames in all (3 unless given), on 433.42 MHz unless
// --frequency was given. 0, or -1 with what is wrong in request->problem:
// with the arguments, or with the store (then request->store_failed is
// set).
int ook_somfy_frame(const char *name, const char *command, const ook_repetition *repetition,
                    ook_request *request);

// --switch ADDRESS --unit N|all --command on|off|dim:LEVEL: repeat frames
// (5 unless given). 0, or -1 with what is wrong in request->problem.
int ook_switch_frame(const char *address, const char *unit, const char *command,
                     const ook_repetition *repetition, ook_request *request);

#endif
