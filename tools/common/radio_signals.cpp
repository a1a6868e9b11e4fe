// The tear-down on signals and exits of a radio_driver host
// (radio_signals.h): its state is this module's own.
#include "radio_signals.h"

#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include "radio_driver.h"
#include "rfm69_registers.h"

namespace {

constexpr uint8_t tx_indicator = 22;  // the driver's fixed pins
constexpr uint8_t rx_indicator = 27;
constexpr uint8_t amplifiers_off = 0x00;  // RegPaLevel: PA0, PA1 and PA2 off
constexpr uint16_t fastest_bitrate = 977;  // RegBitrate: 32.768 kbit/s
constexpr long retry_ns = 100000;

volatile sig_atomic_t radio_on;
volatile sig_atomic_t caught;    // the first signal, or 0
volatile sig_atomic_t silenced;  // the chip silenced since it was caught
bool host_ends;
const uint8_t (*normal_pairs)[2];
size_t normal_count;
struct sigaction pipe_before;
timer_t retry_timer;
bool have_retry_timer;

// Every signal but the faults of the program, which a simulated board
// also uses to trap the accesses to the GPIO block: blocking those would
// end the process.
void all_but_faults(sigset_t *set)
{
    static const int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
    sigfillset(set);
    for (int fault : faults) {
        sigdelset(set, fault);
    }
}

// Ends a transaction that may have been cut.
void end_transaction()
{
    spi_deselect();
    gpio_write(radioConfig.sclk, radioConfig.cpol != 0 ? 1 : 0);
}

// Through the SPI master alone: no trace, nothing but stores (or ioctls).
void write_quietly(uint8_t address, uint8_t value)
{
    spi_select();
    spi_byte(static_cast<uint8_t>(REG_WRITE | address));
    spi_byte(value);
    spi_deselect();
}

bool host_in_transaction()
{
    return (gpio_read(radioConfig.cs) != 0) == (radioConfig.select_level != 0);
}

void write_normal_quietly()
{
    for (size_t i = 0; i < normal_count; ++i) {
        write_quietly(normal_pairs[i][0], normal_pairs[i][1]);
    }
}

// In the handler: the chip silent, the driver's waits left to end as
// they would. A transaction of the host's is never cut: with one under
// way the timer brings the handler back.
void silence()
{
    if (host_in_transaction()) {
        if (have_retry_timer) {
            itimerspec later{};
            later.it_value.tv_nsec = retry_ns;
            (void)timer_settime(retry_timer, 0, &later, nullptr);
        }
        return;
    }
    write_normal_quietly();
    write_quietly(REG_PALEVEL, amplifiers_off);
    write_quietly(REG_BITRATEMSB, fastest_bitrate >> 8);
    write_quietly(REG_BITRATELSB, fastest_bitrate & 0xFF);
    gpio_low(tx_indicator);
    gpio_low(rx_indicator);
    silenced = 1;
}

void end_by_pipe()
{
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    (void)sigaction(SIGPIPE, &pipe_before, nullptr);
    (void)raise(SIGPIPE);
    (void)sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);  // delivered here
}

// The traced tear-down, then the end.
[[noreturn]] void tear_down(int signal_number)
{
    sigset_t ending;
    all_but_faults(&ending);
    (void)sigprocmask(SIG_BLOCK, &ending, nullptr);  // nothing cuts it now
    if (radio_on) {
        end_transaction();
        if (!silenced) {  // the handler met a transaction, and its retry had not come yet
            silence();
        }
        for (size_t i = 0; i < normal_count; ++i) {
            HRF_writereg(normal_pairs[i][0], normal_pairs[i][1]);
        }
        radio_standby();
        radio_finished();
        radio_on = 0;  // only now: a failure above leaves it to the exit handler
    }
    if (signal_number == SIGPIPE) {
        end_by_pipe();
    }
    // exit, not _exit: what was traced is flushed and a simulated board
    // still writes its report.
    exit(128 + signal_number);
}

void on_signal(int signal_number)
{
    if (caught == 0) {
        caught = signal_number;
    }
    if (!host_ends) {
        tear_down(caught);
    }
    if (radio_on && !silenced) {
        silence();
    }
}

// At exit, the radio still on: the driver gave up. Signals stay blocked
// to the end, so no handler runs the driver again.
void at_exit()
{
    if (!radio_on) {
        return;
    }
    sigset_t ending;
    all_but_faults(&ending);
    (void)sigprocmask(SIG_BLOCK, &ending, nullptr);
    radio_on = 0;
    end_transaction();
    write_normal_quietly();
    write_quietly(REG_OPMODE, OPMODE_STANDBY);
    gpio_low(rx_indicator);
    gpio_low(tx_indicator);
}

bool always_caught(int signal_number)
{
    return signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
}

void catch_one(int signal_number, const struct sigaction *action)
{
    struct sigaction before;
    if (sigaction(signal_number, nullptr, &before) != 0) {
        return;  // not a signal here (an emulator may keep some)
    }
    if (before.sa_handler == SIG_IGN && !always_caught(signal_number)) {
        return;
    }
    if (signal_number == SIGPIPE) {
        pipe_before = before;
    }
    (void)sigaction(signal_number, action, nullptr);
}

}  // namespace

extern "C" {

void radio_signals_catch(void)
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
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = 0;
    all_but_faults(&action.sa_mask);
    for (int signal_number : ending) {
        catch_one(signal_number, &action);
    }
#ifdef SIGRTMIN
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        catch_one(number, &action);
    }
#endif
    (void)atexit(at_exit);
}

void radio_signals_host_ends(void)
{
    // The retry comes as SIGALRM's handler, which is this module's unless
    // SIGALRM was ignored at the start (then no retry: the host's next
    // safe point silences the chip).
    struct sigaction alarm_action;
    if (sigaction(SIGALRM, nullptr, &alarm_action) == 0 && alarm_action.sa_handler == on_signal) {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGALRM;
        have_retry_timer = timer_create(CLOCK_MONOTONIC, &event, &retry_timer) == 0;
    }
    host_ends = true;
}

void radio_signals_radio_on(void) { radio_on = 1; }

void radio_signals_radio_off(void) { radio_on = 0; }

void radio_signals_normal(const uint8_t (*pairs)[2], size_t count)
{
    normal_pairs = pairs;
    normal_count = count;
}

int radio_signals_caught(void) { return caught; }

void radio_signals_end_if_caught(void)
{
    if (caught != 0) {
        tear_down(caught);
    }
}

void radio_signals_blocked_set(sigset_t *set) { all_but_faults(set); }

}  // extern "C"
