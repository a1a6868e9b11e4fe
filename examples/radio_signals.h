/* SIGINT, SIGTERM and SIGHUP for a host of radio_driver: the transceiver
 * goes back to standby with the indicators low, then the process ends with
 * status 128 + the signal. The driver ends every call it is in by itself
 * or not at all, so the handler does the tear-down: it first ends a
 * transaction the signal may have cut (the select let go, then the clock
 * back to idle, an edge the deselected chip ignores), then switches to
 * standby. */
#ifndef RADIO_SIGNALS_H
#define RADIO_SIGNALS_H

#include <signal.h>
#include <stdlib.h>

#include "radio_driver.h"

static volatile sig_atomic_t radio_signals_keyed; /* set before leaving standby */
static void (*radio_signals_before_standby)(void); /* the host's own settings undone, or NULL */

static void radio_signals_stop(int signal_number)
{
    if (radio_signals_keyed) {
        spi_deselect();
        gpio_write(radioConfig.sclk, radioConfig.cpol != 0 ? 1 : 0);
        if (radio_signals_before_standby != NULL) {
            radio_signals_before_standby();
        }
        radio_standby();
        radio_finished();
    }
    /* exit, not _exit: what was traced is flushed and a simulated board
     * still writes its report. */
    exit(128 + signal_number);
}

/* Before radio_init; radio_signals_keyed = 1 before radio_transmitter. */
static void radio_signals_catch(void)
{
    static const int stopping[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction action;
    action.sa_handler = radio_signals_stop;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof stopping / sizeof stopping[0]; ++i) {
        sigaddset(&action.sa_mask, stopping[i]);
    }
    for (size_t i = 0; i < sizeof stopping / sizeof stopping[0]; ++i) {
        (void)sigaction(stopping[i], &action, NULL);
    }
}

#endif
