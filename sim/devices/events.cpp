/*
 * Hands out the subscriber list through which the simulated chip tells its listeners of events.
 */
#include "devices/events.h"

namespace simboard {

Subscribers<ChipListener> &chip_listeners() { return made_subscribers<ChipListener>(); }

}  // namespace simboard
