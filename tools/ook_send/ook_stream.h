// A transmission of any length through the transceiver's 66-byte FIFO: a
// frame of bits, sent a number of times with carrier-off bits between,
// as one stream of the chip's unlimited packet format, refilled while it
// goes out (the datasheet's large packets).
#ifndef OOK_STREAM_H
#define OOK_STREAM_H

#include <cstddef>
#include <cstdint>

// The transceiver's crystal: RegBitrate = crystal / bit rate.
constexpr uint32_t ook_crystal_hz = 32000000;

struct ook_transmission {
    const uint8_t *bits; // the frame, most significant bit of each byte first
    size_t bit_count;    // bits in the frame, 1 or more
    unsigned repeat;     // frames sent, 1 or more
    size_t gap_bits;     // carrier-off bits between two frames
};

// The stream's bits: the frames and the gaps between them, bit after bit
// (a frame need not end on a byte).
inline uint64_t ook_stream_bit_count(const ook_transmission *transmission)
{
    return uint64_t{transmission->repeat} * transmission->bit_count +
           uint64_t{transmission->repeat - 1u} * transmission->gap_bits;
}

// The bytes it puts on air, the last one padded with carrier-off bits. Its
// air time is bytes x 8 x RegBitrate / 32 MHz, all of it keyed.
inline uint64_t ook_stream_bytes(const ook_transmission *transmission)
{
    return (ook_stream_bit_count(transmission) + 7u) / 8u;
}

// Streams the transmission: the transceiver is in transmit mode, in the
// unlimited format, at RegBitrate bitrate_register. Returns once the last
// bit has left the chip: 0, or 1 after one line on standard error when the
// host fell behind and the FIFO ran dry before the end (or may have: the
// stream stops where that cannot be ruled out); the caller then leaves
// transmit at once, which cuts what is still in the FIFO. 2 when a signal
// was caught (radio_signals.h): the stream stops at the next refill.
int ook_stream_send(const ook_transmission *transmission, uint16_t bitrate_register);

// Waits until the last bit written to the FIFO has left the chip: the FIFO
// empty, then the byte in the shift register, 8 bit times. The unlimited
// format has no PacketSent to wait for.
void ook_stream_wait_last_bit(uint16_t bitrate_register);

#endif
