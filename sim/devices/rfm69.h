// The simulated RFM69 (its API is simboard/rfm69.h).
#ifndef SIMBOARD_DEVICES_RFM69_H
#define SIMBOARD_DEVICES_RFM69_H

#include <cstdint>

namespace simboard {

void rfm69_reset();  // detached, power-on state, logs empty, no air listener

// What the transmitter puts on air, as it happens: each byte as its first
// bit goes out, with the bit rate and carrier registers of that moment, and
// the moment it stops with a byte still going out (mode left, reset).
struct AirByte {
    uint64_t time_ns;
    uint8_t value;
    uint16_t bitrate;  // RegBitrateMsb:Lsb, one bit lasts bitrate / 32 MHz
    uint32_t frf;      // RegFrfMsb:Mid:Lsb, carrier frf * 32 MHz / 2^19
};
class AirListener {
public:
    virtual void byte_sent(const AirByte &byte) = 0;
    virtual void transmitter_stopped(uint64_t time_ns) = 0;

protected:
    ~AirListener() = default;
};
void rfm69_listen_air(AirListener *listener);  // one at a time; nullptr: none

}  // namespace simboard

#endif
