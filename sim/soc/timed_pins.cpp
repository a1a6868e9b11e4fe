/*
 * Keeps the one attached driver and steps it through its due changes, publishing each change's
 * scheduled time in changing_at while take_change runs. A caller of pin_change_time_ns during that
 * call gets this time instead of the clock's.
 */
#include "soc/timed_pins.h"

#include "soc/clock.h"

namespace simboard {
namespace {

constexpr uint64_t idle_poll_step_ns = 1000000;

struct TimedPins {
    TimedPinDriver *driver = nullptr;
    std::optional<uint64_t> changing_at;  // while a scheduled change is made
};
TimedPins timed;  // trivially destructible: usable at any time

}  // namespace

void timed_pins_attach(TimedPinDriver *driver) { timed.driver = driver; }

bool timed_pins_attached() { return timed.driver != nullptr; }

void timed_pins_bring_to(uint64_t now_ns)
{
    if (timed.driver == nullptr || timed.changing_at) {
        return;  // a change under way brings nothing more
    }
    // Driver and due time are read afresh each round, since take_change may detach the driver or
    // leave another change due.
    while (TimedPinDriver *driver = timed.driver) {
        const std::optional<uint64_t> due = driver->next_change_ns();
        if (!due || *due > now_ns) {
            break;
        }
        timed.changing_at = due;
        driver->take_change();
        timed.changing_at.reset();
    }
}

std::optional<uint64_t> timed_pins_next_change()
{
    return timed.driver != nullptr ? timed.driver->next_change_ns() : std::nullopt;
}

uint64_t pin_change_time_ns() { return timed.changing_at ? *timed.changing_at : clock_now_ns(); }

}  // namespace simboard

namespace simboard {

uint64_t poll_quiet_until(uint64_t start_ns, uint64_t end_ns, std::optional<uint64_t> next_change)
{
    if (!next_change) {
        return end_ns + idle_poll_step_ns;
    }
    // A read from 100 to 400 has margin 300: a change at 1000 gives 700, one at 200 gives 0
    // instead of wrapping below zero.
    const uint64_t margin = end_ns - start_ns;
    return *next_change > margin ? *next_change - margin : 0;
}

}  // namespace simboard
