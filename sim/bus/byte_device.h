// What an SPI slave port carries: a device that takes and gives whole bytes.
#ifndef SIMBOARD_BUS_BYTE_DEVICE_H
#define SIMBOARD_BUS_BYTE_DEVICE_H

#include <cstdint>

#include "simboard/spi_bus.h"

namespace simboard {

class SpiByteDevice {
public:
    // The device's timing limits, which its port checks in board time.
    virtual simboard_spi_timing timing() const { return {}; }
    // Select became active; returns the MISO byte of the first byte.
    virtual uint8_t selected() = 0;
    // A whole byte was shifted in; returns the MISO byte for the next one.
    virtual uint8_t exchanged(uint8_t mosi) = 0;
    // Select became inactive (a partial byte has been dropped).
    virtual void deselected() = 0;

protected:
    ~SpiByteDevice() = default;
};

}  // namespace simboard

#endif
