#include "delay_posix.h"

namespace {

constexpr timespec delay_1sec = {1, 0};
constexpr timespec delay_1ms = {0, 1000000};

void sleep_steps(uint32_t count, timespec step)
{
    while (count != 0) {
        --count;
        delay(step);
    }
}

}  // namespace

void delay(timespec length)
{
    // An interrupted or refused sleep just ends the step.
    (void)nanosleep(&length, nullptr);
}

void delaysec(uint8_t count) { sleep_steps(count, delay_1sec); }

void delayms(uint32_t count) { sleep_steps(count, delay_1ms); }

delay_moment delay_now()
{
    // The monotonic clock: a step of the time of day neither stretches nor
    // cuts a wait.
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return {now.tv_sec, now.tv_nsec};
}

delay_moment delay_after(delay_moment start, uint32_t microseconds)
{
    const uint32_t whole = microseconds / 1000000u;
    const uint32_t rest = microseconds % 1000000u;
    delay_moment target = {start.sec + static_cast<time_t>(whole),
                           start.nsec + static_cast<long>(rest) * 1000};
    if (target.nsec > 999999999) {  // one carry suffices: both parts are below 10^9
        target.sec += 1;
        target.nsec -= 1000000000;
    }
    return target;
}

bool delay_before(delay_moment reading, delay_moment target)
{
    if (reading.sec == target.sec) {
        return reading.nsec < target.nsec;
    }
    return reading.sec < target.sec;
}

void delayus(uint32_t microseconds)
{
    delay_moment reading = delay_now();
    const delay_moment target = delay_after(reading, microseconds);
    while (delay_before(reading, target)) {
        reading = delay_now();
    }
}
