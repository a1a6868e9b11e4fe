// What ook_send sends: frames of 1 to 32 bytes for the driver's one FIFO
// burst (hex, rtl_433's bit codes, pulse files whose packets fit), or one
// streamed transmission of any length, built by the ookframe library.
#ifndef OOK_FRAMES_H
#define OOK_FRAMES_H

#include <cstddef>
#include <cstdint>

#include "ook_request.h"

// Each returns 0, or -1 with what is wrong in request->problem.
//
// "{N}HEX": N bits, *bits = N; up to 256 into the request's first frame,
// any more into the stream's storage, for ook_stream_fixed_frame.
int ook_parse_bit_code(const char *text, ook_request *request, size_t *bits);

// A pulse file ("-w FILE.ook" of rtl_433): each packet its own frame when
// each fits in 32 bytes and no repeat or gap is given, else one streamed
// transmission of its packets in turn.
int ook_read_pulse_file(const char *path, const ook_repetition *repetition, ook_request *request);

// The forms of the options, each one streamed transmission: --protocol N
// with its pulse length (0: the protocol's) and bits, --flex DECODER with
// its rows, --raw LIST.
int ook_protocol_frame(unsigned protocol, unsigned pulse_us, unsigned bits, const char *code,
                       const ook_repetition *repetition, ook_request *request);
int ook_flex_frame(const char *decoder, const char *rows, const ook_repetition *repetition, ook_request *request);
int ook_raw_frame(const char *list, const ook_repetition *repetition, ook_request *request);

// count durations built elsewhere (one packet), streamed as --raw's are.
int ook_durations_frame(const int32_t *us, size_t count, const ook_repetition *repetition, ook_request *request);

// The HEX or {N}HEX frame of bits bits, already in the request: its count
// set by --repeat, or streamed instead when it is longer than 256 bits,
// the repeat is past 255 or a gap is given.
int ook_stream_fixed_frame(const ook_repetition *repetition, size_t bits, ook_request *request);

#endif
