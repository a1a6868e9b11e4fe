// What happens in the RFM69, as a stream: register writes, mode changes
// and what its transmitter puts on air.
#ifndef SIMBOARD_DEVICES_EVENTS_H
#define SIMBOARD_DEVICES_EVENTS_H

#include <cstdint>

#include "simboard/rfm69.h"
#include "soc/subscribers.h"

namespace simboard {

// A byte as its first bit goes out, with the bit rate and carrier registers
// of that moment.
struct AirByte {
    uint64_t time_ns;
    uint8_t value;
    uint16_t bitrate;  // RegBitrateMsb:Lsb, one bit lasts bitrate / 32 MHz
    uint32_t frf;      // RegFrfMsb:Mid:Lsb, carrier frf * 32 MHz / 2^19
};

class ChipListener {
public:
    virtual void register_written(const simboard_rfm69_write &) {}
    virtual void mode_changed(const simboard_rfm69_mode_change &) {}
    virtual void sent_on_air(const AirByte &) {}
    // The transmitter stopped with a byte still going out (mode left, reset).
    virtual void transmitter_stopped(uint64_t /*time_ns*/) {}
    // A packet ended (sent or cut); one still open is the chip's to tell.
    virtual void packet_framed(const simboard_rfm69_packet &) {}
    virtual void fifo_underrun(const simboard_rfm69_underrun &) {}

protected:
    ~ChipListener() = default;
};

Subscribers<ChipListener> &chip_listeners();

}  // namespace simboard

#endif
