// Board time: in fast pace a fixed step at every GPIO access, in real pace
// the monotonic clock.
#ifndef SIMBOARD_SOC_CLOCK_H
#define SIMBOARD_SOC_CLOCK_H

#include <cstdint>

namespace simboard {

void clock_reset();
void clock_step_access();  // one GPIO access happened
uint64_t clock_now_ns();

}  // namespace simboard

#endif
