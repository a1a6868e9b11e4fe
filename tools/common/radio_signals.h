/* Every way out of a host of radio_driver that the host can catch leaves
 * the transceiver in standby, with the host's own registers set back and
 * both indicators low.
 *
 * Signals: every catchable signal whose default ends the process, except
 * the faults of the program itself (SIGSEGV and the like, which a simulated
 * board also uses). A signal that was ignored when the host started stays
 * ignored, but for SIGINT, SIGTERM and SIGHUP, which are always caught. The
 * process ends with status 128 + the first signal; a closed pipe (SIGPIPE,
 * a reader that stopped) ends it by SIGPIPE, as any program in a pipeline.
 *
 * A host that ends itself (radio_signals_host_ends) gets the safe way: the
 * handler only records the signal and, while the radio is on, silences the
 * chip through the SPI master alone, never cutting one of the host's
 * transactions (with one under way it tries again 100 us later): the power
 * amplifiers off and the fastest bit rate, so that a burst the driver is
 * sending drains unheard, at once, and its waits end as ever. The host
 * calls radio_signals_end_if_caught between its driver calls: that silences
 * the chip if the handler could not yet, writes the host's registers back,
 * calls radio_standby and radio_finished, traced as ever, and ends the
 * process. A host that does not (it cannot reach such
 * a point soon) is torn down inside the handler, through those same traced
 * calls.
 *
 * Exits: the driver ends the process with exit(-1) on a failure, such as a
 * poll that runs out of time. An exit handler then writes the registers
 * back and the standby mode quietly, through the SPI master alone, and
 * drives the indicators low: no trace, no poll, nothing that can fail and
 * exit again, so the driver's message stays the last word and the status
 * its own. */
#ifndef RADIO_SIGNALS_H
#define RADIO_SIGNALS_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Before radio_init. */
void radio_signals_catch(void);

/* The host calls radio_signals_end_if_caught at its safe points. */
void radio_signals_host_ends(void);

/* Before radio_transmitter or radio_receiver, and once back in standby. */
void radio_signals_radio_on(void);
void radio_signals_radio_off(void);

/* The host's own registers and their normal values, written back before
 * standby (the array stays the caller's), or none. */
void radio_signals_normal(const uint8_t (*pairs)[2], size_t count);

/* The first signal caught, or 0. */
int radio_signals_caught(void);

/* With a signal caught: the traced tear-down, then the end (no return).
 * Otherwise returns at once. */
void radio_signals_end_if_caught(void);

/* Every signal but the program's faults: a host that sleeps until an
 * event (ppoll) blocks these, calls radio_signals_end_if_caught, and
 * sleeps with the mask it had, so that no signal comes between the two. */
void radio_signals_blocked_set(sigset_t *set);

#ifdef __cplusplus
}
#endif

#endif
