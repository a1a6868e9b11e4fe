// Waits: sleeps that give up the processor, and a microsecond busy-wait.
#ifndef DELAY_POSIX_H
#define DELAY_POSIX_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

void delay(struct timespec length);  // one nanosleep; an interrupted one is not resumed
void delaysec(uint8_t count);        // count sleeps of one second
void delayms(uint32_t count);        // count sleeps of one millisecond
void delayus(uint32_t microseconds); // spins on the monotonic clock

#ifdef __cplusplus
}

// A point on the monotonic clock, in the (seconds, nanoseconds) form that
// the busy-wait compares: kept to the nanosecond, so that a wait of n
// microseconds lasts n whole microseconds wherever within one it starts.
// Shared with the bounded register poll.
struct delay_moment {
    time_t sec;
    long nsec;
};
delay_moment delay_now();
delay_moment delay_after(delay_moment start, uint32_t microseconds);
bool delay_before(delay_moment reading, delay_moment target);
#endif

#endif
