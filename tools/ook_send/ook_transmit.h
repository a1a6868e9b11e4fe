// The transmit sequence of a parsed request: transmit mode with the
// request's registers, the frames or the stream, standby with the normal
// registers back. ook_send and the radio service both send through it.
#ifndef OOK_TRANSMIT_H
#define OOK_TRANSMIT_H

#include <cstdint>

#include "ook_args.h"

// Every way out that can be caught leaves the chip in standby, the
// request's registers back to normal (radio_signals.h): a signal silences
// the chip at once and ends the process at the host's next safe point
// (radio_signals_end_if_caught), which the transmit sequence has between
// its driver calls. Before radio_init.
void ook_transmit_catch_signals();

// The chip is out of standby for another reason (listening, nonzero) or
// back in it (0): a way out puts it in standby in the first case too.
void ook_transmit_chip_active(int active);

// The request's boost registers are written back on a way out.
void ook_transmit_prepare(const ook_request *request);

// Sends the request as ook_send always has: each frame COUNT times in one
// burst of the driver's, or the streamed transmission. 0, or 1 when the
// host fell behind a stream.
int ook_transmit(const ook_request *request);

// The same air, every frame streamed: the host sleeps while the FIFO
// drains instead of polling the chip.
int ook_transmit_sleeping(const ook_request *request);

// The bytes the request puts on air, and its RegBitrate.
uint64_t ook_transmit_bytes(const ook_request *request);
uint16_t ook_transmit_bitrate(const ook_request *request);

#endif
