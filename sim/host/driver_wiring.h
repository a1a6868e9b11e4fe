// Where the host's driver wires the transceiver. The one part of the board
// that knows the driver (its radioConfig and the layout of its public
// header); the floors check holds every other file to that.
#ifndef SIMBOARD_HOST_DRIVER_WIRING_H
#define SIMBOARD_HOST_DRIVER_WIRING_H

#include "simboard/rfm69.h"

namespace simboard {

// Sets the SPI pins, the select level and the clock polarity of wiring
// from the host's radioConfig; false, leaving it as it is, when the host
// has none.
bool read_driver_wiring(simboard_rfm69_wiring &wiring);

}  // namespace simboard

#endif
