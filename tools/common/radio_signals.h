/* Every way out of a host of radio_driver that the host can catch leaves
 * the transceiver in standby, with the host's own registers set back and
 * both indicators low.
 *
 * Signals: every catchable signal whose default ends the process, except
 * the faults of the program itself (SIGSEGV and the like, which a simulated
 * board also uses). The driver ends every call it is in by itself or not at
 * all, so the handler does the tear-down, with every other signal blocked,
 * so that a second one cannot cut it: it first ends a transaction the
 * signal may have cut (the select let go, then the clock back to idle, an
 * edge the deselected chip ignores), writes the host's registers back, then
 * calls radio_standby and radio_finished, traced as ever. Then the process
 * ends with status 128 + the signal; a closed pipe (SIGPIPE, a reader that
 * stopped) ends it by SIGPIPE, as any program in a pipeline. A signal that
 * was ignored when the host started stays ignored, but for SIGINT, SIGTERM
 * and SIGHUP, which are always caught.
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
#include <stdlib.h>

#include "radio_driver.h"

enum {
    radio_signals_reg_opmode = 0x01,
    radio_signals_write_bit = 0x80,
    radio_signals_tx_indicator = 22, /* the driver's fixed pins */
    radio_signals_rx_indicator = 27
};

static volatile sig_atomic_t radio_signals_keyed; /* set before leaving standby */
/* The host's own registers and their normal values, written back before
 * standby, or none. */
static const uint8_t (*radio_signals_normal)[2];
static size_t radio_signals_normal_count;
static struct sigaction radio_signals_pipe_before;

/* Every signal but the faults of the program, which a simulated board
 * also uses to trap the accesses to the GPIO block: blocking those would
 * end the process. */
static void radio_signals_all_but_faults(sigset_t *set)
{
    static const int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
    sigfillset(set);
    for (size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i) {
        sigdelset(set, faults[i]);
    }
}

/* Ends a transaction that may have been cut. */
static void radio_signals_end_transaction(void)
{
    spi_deselect();
    gpio_write(radioConfig.sclk, radioConfig.cpol != 0 ? 1 : 0);
}

static void radio_signals_end_by_pipe(void)
{
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    (void)sigaction(SIGPIPE, &radio_signals_pipe_before, NULL);
    (void)raise(SIGPIPE);
    (void)sigprocmask(SIG_UNBLOCK, &pipe_only, NULL); /* delivered here */
}

static void radio_signals_stop(int signal_number)
{
    if (radio_signals_keyed) {
        radio_signals_end_transaction();
        for (size_t i = 0; i < radio_signals_normal_count; ++i) {
            HRF_writereg(radio_signals_normal[i][0], radio_signals_normal[i][1]);
        }
        radio_standby();
        radio_finished();
        radio_signals_keyed = 0; /* only now: a failure above leaves it to the exit handler */
    }
    if (signal_number == SIGPIPE) {
        radio_signals_end_by_pipe();
    }
    /* exit, not _exit: what was traced is flushed and a simulated board
     * still writes its report. */
    exit(128 + signal_number);
}

static void radio_signals_write_quietly(uint8_t address, uint8_t value)
{
    spi_select();
    spi_byte((uint8_t)(radio_signals_write_bit | address));
    spi_byte(value);
    spi_deselect();
}

/* At exit, still keyed: the driver gave up. Signals stay blocked to the
 * end, so no handler runs the driver again. */
static void radio_signals_at_exit(void)
{
    if (!radio_signals_keyed) {
        return;
    }
    sigset_t ending;
    radio_signals_all_but_faults(&ending);
    (void)sigprocmask(SIG_BLOCK, &ending, NULL);
    radio_signals_keyed = 0;
    radio_signals_end_transaction();
    for (size_t i = 0; i < radio_signals_normal_count; ++i) {
        radio_signals_write_quietly(radio_signals_normal[i][0], radio_signals_normal[i][1]);
    }
    radio_signals_write_quietly(radio_signals_reg_opmode, OPMODE_STANDBY);
    gpio_low(radio_signals_rx_indicator);
    gpio_low(radio_signals_tx_indicator);
}

static int radio_signals_always_caught(int signal_number)
{
    return signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
}

static void radio_signals_catch_one(int signal_number, const struct sigaction *action)
{
    struct sigaction before;
    if (sigaction(signal_number, NULL, &before) != 0) {
        return; /* not a signal here (an emulator may keep some) */
    }
    if (before.sa_handler == SIG_IGN && !radio_signals_always_caught(signal_number)) {
        return;
    }
    if (signal_number == SIGPIPE) {
        radio_signals_pipe_before = before;
    }
    (void)sigaction(signal_number, action, NULL);
}

/* Before radio_init; radio_signals_keyed = 1 before radio_transmitter, 0
 * once back in standby. */
static void radio_signals_catch(void)
{
    static const int ending[] = {
        SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
        SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
        SIGPOLL,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
    };
    struct sigaction action;
    action.sa_handler = radio_signals_stop;
    action.sa_flags = 0;
    radio_signals_all_but_faults(&action.sa_mask);
    for (size_t i = 0; i < sizeof ending / sizeof ending[0]; ++i) {
        radio_signals_catch_one(ending[i], &action);
    }
#ifdef SIGRTMIN
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        radio_signals_catch_one(number, &action);
    }
#endif
    (void)atexit(radio_signals_at_exit);
}

#endif
