// The simulated RFM69 (its API is simboard/rfm69.h; its events are
// devices/events.h).
#ifndef SIMBOARD_DEVICES_RFM69_H
#define SIMBOARD_DEVICES_RFM69_H

namespace simboard {

void rfm69_reset();  // detached, power-on state, logs empty

}  // namespace simboard

#endif
