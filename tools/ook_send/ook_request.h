// What ook_send is asked to send: the registers beyond the driver's table,
// and the frames of one burst or one streamed transmission. The option
// parser (ook_args) and the frame builders (ook_frames) fill it; ook_send
// sends it.
#ifndef OOK_REQUEST_H
#define OOK_REQUEST_H

#include <cstddef>
#include <cstdint>

#include "ook_stream.h"
#include "rfm69_registers.h"

constexpr size_t ook_frame_bytes = 32;
constexpr size_t ook_frame_bits = 8 * ook_frame_bytes;
constexpr size_t ook_max_frames = 64;
// The streamed frame's storage: 64 s of bits at 32.768 kbit/s.
constexpr size_t ook_stream_capacity = size_t{1} << 18;

struct ook_frame {
    uint8_t bytes[ook_frame_bytes];
    uint8_t length;
};

// How a frame is repeated: repeat 0 and gap_us -1 when not given.
struct ook_repetition {
    unsigned repeat;
    long gap_us;
    unsigned default_repeat; // of the form: 10 for the protocols, else 1
};

// Registers to change after the driver's fixed table; each only when asked.
struct ook_radio {
    bool set_frequency;
    uint32_t frf; // RegFrf: carrier / (32 MHz / 2^19)
    bool set_bitrate;
    uint16_t bitrate; // RegBitrate: 32 MHz / bit rate
    bool set_power;
    uint8_t pa_level; // RegPaLevel
    bool high_power_boost; // +18..+20 dBm: test registers and over-current limit
};

struct ook_request {
    bool help;
    ook_radio radio;
    ook_frame frames[ook_max_frames];
    size_t frame_count;
    uint8_t count; // copies of each frame in one burst
    // Instead of the frames: one transmission streamed through the FIFO
    // (its bits in ook_send's static storage), at the bit rate of radio.
    bool streamed;
    ook_transmission transmission;
    // The line that says the bit rate chosen for the frame (ook_send's
    // standard error), or empty when it was given or is the table's.
    char chosen_bitrate[128];
    // What is wrong, when filling the request failed.
    char problem[512];
    // What was wrong is no fault of the arguments (the Somfy store could
    // not be kept): ook_send ends with status 1, not 2.
    bool store_failed;
};

// RegBitrate the request sends at: the one it sets, else the table's.
inline uint16_t ook_bitrate_register(const ook_radio *radio)
{
    return radio->set_bitrate ? radio->bitrate : TABLE_BITRATE;
}

#endif
