// Board time. In fast pace it moves by a fixed step at every GPIO access,
// so that a run gives the same times every time; in model pace by what a
// store or a load of the GPIO block takes on one Pi model (its costs in
// soc/pi_models.cpp); in real pace it follows the monotonic clock from the
// moment of the reset or the switch.
//
// In model pace the host's own clock readings and sleeps are board time
// too (the platform calls come here): a reading costs what the model's
// clock costs, a sleep moves the clock by its length. So waits and polls
// last in board time what they would on the Pi.
#include <time.h>

#include "soc/clock.h"

#include "simboard/clock.h"
#include "soc/pi_models.h"

namespace {

// A bit of the SPI master is five accesses: 100 us a bit in fast pace, as
// when it was four of 25 us.
constexpr uint32_t default_access_ns = 20000;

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
    const simboard::PiModel *known = simboard::pi_model(model);
    if (known == nullptr) {
        return -1;
    }
    simboard_set_access_costs(known->costs.store_ns, known->costs.load_ns);
    board_clock.clock_read_ns = known->costs.clock_read_ns;
    board_clock.ioctl_ns = known->costs.ioctl_ns;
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
    *store_ns = board_clock.model ? board_clock.store_ns : board_clock.access_ns;
    *load_ns = board_clock.model ? board_clock.load_ns : board_clock.access_ns;
    return board_clock.model ? 1 : 0;
}

}  // extern "C"
