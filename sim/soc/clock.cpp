// Board time. In fast pace it moves by a fixed step at every GPIO access,
// so that a run gives the same times every time; in real pace it follows
// the monotonic clock from the moment of the reset or the switch.
#include <time.h>

#include "soc/clock.h"

#include "simboard/board.h"

namespace {

constexpr uint32_t default_access_ns = 25000;

struct Clock {
    bool realtime = false;
    uint64_t base_ns = 0;       // board time at the last reset or switch
    uint64_t origin_ns = 0;     // monotonic time then, in real pace
    uint32_t access_ns = default_access_ns;
};
Clock board_clock;  // trivially destructible: usable at any time

uint64_t monotonic_ns()
{
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

namespace simboard {

void clock_reset() { board_clock = Clock{}; }

void clock_step_access()
{
    if (!board_clock.realtime) {
        board_clock.base_ns += board_clock.access_ns;
    }
}

uint64_t clock_now_ns()
{
    if (board_clock.realtime) {
        return board_clock.base_ns + (monotonic_ns() - board_clock.origin_ns);
    }
    return board_clock.base_ns;
}

}  // namespace simboard

extern "C" {

uint64_t simboard_now_ns(void) { return simboard::clock_now_ns(); }

void simboard_set_realtime(int realtime)
{
    const bool real = realtime != 0;
    if (real == board_clock.realtime) {
        return;
    }
    // Time goes on from where it is, in the new pace.
    board_clock.base_ns = simboard::clock_now_ns();
    board_clock.origin_ns = monotonic_ns();
    board_clock.realtime = real;
}

void simboard_set_access_ns(uint32_t ns) { board_clock.access_ns = ns; }

}  // extern "C"
