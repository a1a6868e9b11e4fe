/* A transmission of any length through the transceiver's 66-byte FIFO: a
 * frame of bits, sent a number of times with carrier-off bits between,
 * as one stream of the chip's unlimited packet format, refilled while it
 * goes out (the datasheet's large packets). */
#ifndef OOK_STREAM_H
#define OOK_STREAM_H

#include <stddef.h>
#include <stdint.h>

struct ook_transmission {
    const uint8_t *bits; /* the frame, most significant bit of each byte first */
    size_t bit_count;    /* bits in the frame, 1 or more */
    unsigned repeat;     /* frames sent, 1 or more */
    size_t gap_bits;     /* carrier-off bits between two frames */
};

/* Streams the transmission: the transceiver is in transmit mode, in the
 * unlimited format, at RegBitrate bitrate_register. Returns once the last
 * bit has left the chip: 0, or 1 after one line on standard error when the
 * host fell behind and the FIFO ran dry before the end. */
int ook_stream_send(const struct ook_transmission *transmission, uint16_t bitrate_register);

#endif
