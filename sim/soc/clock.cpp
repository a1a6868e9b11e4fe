// Board time. In fast pace it moves by one fixed step at every GPIO access
// and every reading of the host's clock; in model pace by what a store or a
// load of the GPIO block, a clock reading or an ioctl takes on one Pi model
// (its costs in soc/pi_models.cpp); in real pace it follows the monotonic
// clock from the moment of the reset or the switch.
//
// In fast and model pace the host's own clock readings and sleeps are board
// time too (the platform calls come here), so that waits and polls last in
// board time what they would on a Pi, and a run gives the same times every
// time.
#include <time.h>

#include "soc/clock.h"

#include "simboard/clock.h"
#include "soc/pi_models.h"

namespace {

// No cost of the slowest Pi on the table (the Pi 5's store, 64 ns, is its
// cheapest) is below the step: on the default board the bus is never slower
// than on any Pi. A clock phase holds a load and a store, 100 ns, above the
// transceiver's 50 ns.
constexpr uint32_t default_access_ns = 50;

struct Costs {
    uint32_t store_ns = default_access_ns;
    uint32_t load_ns = default_access_ns;
    uint32_t clock_read_ns = default_access_ns;
    uint32_t ioctl_ns = default_access_ns;
};

struct Clock {
    bool realtime = false;
    bool model = false;      // model pace: a Pi model's costs
    uint64_t base_ns = 0;    // board time at the last reset or switch
    uint64_t origin_ns = 0;  // monotonic time then, in real pace
    Costs costs;
};
Clock board_clock;  // trivially destructible: usable at any time

uint64_t monotonic_ns()
{
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Every cost but in real pace, where time is the monotonic clock's.
void spend(uint64_t ns)
{
    if (!board_clock.realtime) {
        board_clock.base_ns += ns;
    }
}

}  // namespace

namespace simboard {

void clock_reset() { board_clock = Clock{}; }

void clock_step_access(bool store)
{
    spend(store ? board_clock.costs.store_ns : board_clock.costs.load_ns);
}

void clock_step_ioctl() { spend(board_clock.costs.ioctl_ns); }

bool clock_host_in_board_time() { return !board_clock.realtime; }

uint64_t clock_host_reading()
{
    spend(board_clock.costs.clock_read_ns);
    return clock_now_ns();
}

void clock_host_sleep(uint64_t ns) { spend(ns); }

void clock_skip_to(uint64_t ns)
{
    if (!board_clock.realtime && ns > board_clock.base_ns) {
        board_clock.base_ns = ns;
    }
}

uint64_t clock_host_monotonic_of(uint64_t board_ns)
{
    return board_clock.realtime ? board_ns - board_clock.base_ns + board_clock.origin_ns : board_ns;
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
    if (real && board_clock.model) {  // leaving real pace is going to fast pace
        board_clock.model = false;
        board_clock.costs = {};
    }
    if (real == board_clock.realtime) {
        return;
    }
    // Time goes on from where it is, in the new pace. The monotonic clock
    // is read once real pace holds: before, the host's clock is the board's.
    board_clock.base_ns = simboard::clock_now_ns();
    board_clock.realtime = real;
    board_clock.origin_ns = monotonic_ns();
}

void simboard_set_access_ns(uint32_t ns)
{
    if (board_clock.realtime) {
        simboard_set_realtime(0);
    }
    board_clock.costs = {ns, ns, ns, ns};
    board_clock.model = false;
}

void simboard_set_access_costs(uint32_t store_ns, uint32_t load_ns)
{
    if (board_clock.realtime) {
        simboard_set_realtime(0);
    }
    // A reading is at least an access, an ioctl too.
    board_clock.costs = {store_ns, load_ns, load_ns, load_ns};
    board_clock.model = true;
}

int simboard_set_model_costs(const char *model)
{
    const simboard::PiModel *known = simboard::pi_model(model);
    if (known == nullptr) {
        return -1;
    }
    simboard_set_access_costs(known->costs.store_ns, known->costs.load_ns);
    board_clock.costs.clock_read_ns = known->costs.clock_read_ns;
    board_clock.costs.ioctl_ns = known->costs.ioctl_ns;
    return 0;
}

int simboard_model_costs(const char *model, uint32_t *store_ns, uint32_t *load_ns)
{
    const simboard::PiModel *known = simboard::pi_model(model);
    if (known == nullptr) {
        return -1;
    }
    *store_ns = known->costs.store_ns;
    *load_ns = known->costs.load_ns;
    return 0;
}

int simboard_access_costs(uint32_t *store_ns, uint32_t *load_ns)
{
    *store_ns = board_clock.costs.store_ns;
    *load_ns = board_clock.costs.load_ns;
    return board_clock.model ? 1 : 0;
}

}  // extern "C"
