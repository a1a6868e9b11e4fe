/* The simulated board's clock: fast pace, model pace (a Pi model's access
 * costs) or real pace. */
#ifndef SIMBOARD_CLOCK_H
#define SIMBOARD_CLOCK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* In fast pace (the default) the board's clock advances by one fixed step
 * at every GPIO access and every reading of the host's clock, so a run
 * gives the same times on every run; in real pace it follows the monotonic
 * clock. Off real pace the host's monotonic clock and its sleeps are board
 * time: a sleep moves the clock by its length. */
uint64_t simboard_now_ns(void);
void simboard_set_realtime(int realtime);
void simboard_set_access_ns(uint32_t ns); /* fast-pace step, default 50 */

/* Model pace: every store into the GPIO block advances the clock by
 * store_ns, every load and clock reading by load_ns (set back to fast pace
 * by simboard_set_access_ns or a reset). */
void simboard_set_access_costs(uint32_t store_ns, uint32_t load_ns);
/* The cost table of a Pi model: "pi1" (BCM2835: Pi 1, Zero), "pi2"
 * (BCM2836), "pi3" (BCM2837), "pi4" (BCM2711), "pi5" (RP1). 0, or -1 for
 * an unknown model (nothing changes). */
int simboard_set_model_costs(const char *model);
int simboard_model_costs(const char *model, uint32_t *store_ns, uint32_t *load_ns);
/* The costs now in force; returns 1 in model pace, else 0 (both the
 * fast-pace step). */
int simboard_access_costs(uint32_t *store_ns, uint32_t *load_ns);

#ifdef __cplusplus
}
#endif

#endif
