/*
 * Supplies the subscriber list through which SPI transactions are announced.
 */
#include "bus/events.h"

namespace simboard {

Subscribers<BusListener> &bus_listeners() { return made_subscribers<BusListener>(); }

}  // namespace simboard
