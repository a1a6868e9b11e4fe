// Board time. In fast pace it moves by a fixed step at every GPIO access,
// so that a run gives the same times every time; in model pace by what a
// store or a load of the GPIO block takes on one Pi model (the cost table
// below); in real pace it follows the monotonic clock from the moment of
// the reset or the switch.
//
// In model pace the host's own clock readings and sleeps are board time
// too (the platform calls come here): a reading costs what the model's
// clock costs, a sleep moves the clock by its length. So waits and polls
// last in board time what they would on the Pi.
#include <string.h>
#include <time.h>

#include "soc/clock.h"

#include "simboard/board.h"

namespace {

// A bit of the SPI master is five accesses: 100 us a bit in fast pace, as
// when it was four of 25 us.
constexpr uint32_t default_access_ns = 20000;

// What one access of the GPIO block takes, as seen from the ARM core:
// stores from published toggle rates of register-level GPIO code, loads
// as a round trip to the block. docs/bus-speed.md gives the sources and
// how each figure was reached; the SPI checks rely on the loads never
// being faster than this, so each load is the low end of what is known.
// A clock reading is a vDSO read of the core's timer where there is one,
// a system call where there is not (the Pi 1's ARM11 has no timer the
// vDSO can read).
// An ioctl on the GPIO chip is a system call and the kernel's own access
// to the pins: 1 to 2 us, about 7 us on a Pi Zero.
struct AccessCosts {
    const char *model;
    uint32_t store_ns;
    uint32_t load_ns;
    uint32_t clock_read_ns;
    uint32_t ioctl_ns;
};
constexpr AccessCosts cost_table[] = {
    {"pi1", 22, 90, 800, 7000},   // BCM2835: Pi 1, Zero, Zero W
    {"pi2", 12, 70, 200, 2000},   // BCM2836
    {"pi3", 8, 60, 150, 1500},    // BCM2837: Pi 3, Zero 2 W
    {"pi4", 4, 55, 100, 1000},    // BCM2711: Pi 4, 400, CM4
    {"pi5", 64, 1000, 50, 1000},  // RP1 behind PCIe: Pi 5, 500, CM5
};

struct Clock {
    bool realtime = false;
    bool model = false;         // model pace: the costs below
    uint64_t base_ns = 0;       // board time at the last reset or switch
    uint64_t origin_ns = 0;     // monotonic time then, in real pace
    uint32_t access_ns = default_access_ns;
    uint32_t store_ns = 0;
    uint32_t load_ns = 0;
    uint32_t clock_read_ns = 0;
    uint32_t ioctl_ns = 0;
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

void clock_step_access(bool store)
{
    if (board_clock.realtime) {
        return;
    }
    if (board_clock.model) {
        board_clock.base_ns += store ? board_clock.store_ns : board_clock.load_ns;
    } else {
        board_clock.base_ns += board_clock.access_ns;
    }
}

void clock_step_ioctl()
{
    if (board_clock.realtime) {
        return;
    }
    board_clock.base_ns += board_clock.model ? board_clock.ioctl_ns : board_clock.access_ns;
}

bool clock_model_pace() { return board_clock.model; }

uint64_t clock_host_reading()
{
    board_clock.base_ns += board_clock.clock_read_ns;
    return board_clock.base_ns;
}

void clock_host_sleep(uint64_t ns) { board_clock.base_ns += ns; }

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
    if (real) {
        board_clock.model = false;
    }
    if (real == board_clock.realtime) {
        return;
    }
    // Time goes on from where it is, in the new pace.
    board_clock.base_ns = simboard::clock_now_ns();
    board_clock.origin_ns = monotonic_ns();
    board_clock.realtime = real;
}

void simboard_set_access_ns(uint32_t ns)
{
    board_clock.access_ns = ns;
    board_clock.model = false;
}

void simboard_set_access_costs(uint32_t store_ns, uint32_t load_ns)
{
    if (board_clock.realtime) {
        simboard_set_realtime(0);
    }
    board_clock.store_ns = store_ns;
    board_clock.load_ns = load_ns;
    board_clock.clock_read_ns = load_ns;  // a reading is at least an access
    board_clock.ioctl_ns = load_ns;
    board_clock.model = true;
}

int simboard_set_model_costs(const char *model)
{
    for (const AccessCosts &costs : cost_table) {
        if (model != nullptr && strcmp(model, costs.model) == 0) {
            simboard_set_access_costs(costs.store_ns, costs.load_ns);
            board_clock.clock_read_ns = costs.clock_read_ns;
            board_clock.ioctl_ns = costs.ioctl_ns;
            return 0;
        }
    }
    return -1;
}

int simboard_model_costs(const char *model, uint32_t *store_ns, uint32_t *load_ns)
{
    for (const AccessCosts &costs : cost_table) {
        if (model != nullptr && strcmp(model, costs.model) == 0) {
            *store_ns = costs.store_ns;
            *load_ns = costs.load_ns;
            return 0;
        }
    }
    return -1;
}

int simboard_access_costs(uint32_t *store_ns, uint32_t *load_ns)
{
    *store_ns = board_clock.model ? board_clock.store_ns : board_clock.access_ns;
    *load_ns = board_clock.model ? board_clock.load_ns : board_clock.access_ns;
    return board_clock.model ? 1 : 0;
}

}  // extern "C"
