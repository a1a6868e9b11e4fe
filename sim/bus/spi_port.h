// Bit-level SPI slave ports on the GPIO model's pins, each carrying a byte
// device. Port ids are public (simboard/spi_bus.h): the transaction log, the
// loopback and the faulty-MISO setting are the port's.
#ifndef SIMBOARD_BUS_SPI_PORT_H
#define SIMBOARD_BUS_SPI_PORT_H

#include "bus/byte_device.h"
#include "simboard/spi_bus.h"

namespace simboard {

// Attach a byte device on a new port; returns the port id or -1.
int spi_attach_device(const simboard_spi_wiring &wiring, SpiByteDevice *device);
void spi_detach_port(int id);  // lets go of miso as a deselect would
void spi_set_loopback(int id, bool loopback);
void spi_reset();

}  // namespace simboard

#endif
