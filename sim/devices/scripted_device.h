// The scripted SPI slave of the board's API (simboard_spi_attach): replies a
// test sets, one byte device per port.
#ifndef SIMBOARD_DEVICES_SCRIPTED_DEVICE_H
#define SIMBOARD_DEVICES_SCRIPTED_DEVICE_H

namespace simboard {

void scripted_devices_reset();

}  // namespace simboard

#endif
