// Board time: in fast pace a fixed step at every GPIO access, in model pace
// what the access takes on one Pi model, in real pace the monotonic clock.
// In fast and model pace the host's clock and sleeps are board time.
#ifndef SIMBOARD_SOC_CLOCK_H
#define SIMBOARD_SOC_CLOCK_H

#include <cstdint>

namespace simboard {

void clock_reset();
void clock_step_access(bool store);  // one load or store of the block happened
void clock_step_ioctl();             // one ioctl on the GPIO chip happened
uint64_t clock_now_ns();
bool clock_host_in_board_time();  // fast or model pace
uint64_t clock_host_reading();     // moves the clock by one reading's cost
void clock_host_sleep(uint64_t ns);
// Moves the clock on to ns when it is behind (not in real pace): the time a
// host spends polling what cannot change before then.
void clock_skip_to(uint64_t ns);
// A board moment on the host's monotonic clock: the same in fast and model
// pace, the real clock's reading of that moment in real pace.
uint64_t clock_host_monotonic_of(uint64_t board_ns);

}  // namespace simboard

#endif
