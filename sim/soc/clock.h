// Board time: in fast pace a fixed step at every GPIO access, in model pace
// what the access takes on one Pi model, in real pace the monotonic clock.
#ifndef SIMBOARD_SOC_CLOCK_H
#define SIMBOARD_SOC_CLOCK_H

#include <cstdint>

namespace simboard {

void clock_reset();
void clock_step_access(bool store);  // one load or store of the block happened
void clock_step_ioctl();             // one ioctl on the GPIO chip happened
uint64_t clock_now_ns();
// Model pace: the host's clock readings and sleeps are board time.
bool clock_model_pace();
uint64_t clock_host_reading();  // moves the clock by one reading's cost
void clock_host_sleep(uint64_t ns);

}  // namespace simboard

#endif
