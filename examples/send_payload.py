#!/usr/bin/env python3
"""Sends a payload through radio_driver from Python.

The library is bound by name with ctypes: pass its path with --library, or
let the dynamic loader find libradio_driver.so on its search path; one that
does not load is one line on standard error and status 2. Before
radio_init the script changes the exported bus configuration radioConfig:
every wait of the SPI master becomes 1 microsecond.

Every catchable signal that would end the script (SIGINT, SIGTERM, SIGHUP,
SIGQUIT, SIGALRM, SIGUSR1 and the like; Python itself ignores SIGPIPE and
SIGXFSZ) puts the transceiver back in standby with the indicators low, then
ends the script with status 128 + the first signal. Python runs its
handlers between library calls, so a burst under way is finished first; the
handlers only take note, so that no further signal can cut the tear-down.

The library ends the process with exit(-1) on a failure (a poll that runs
out of time). An exit handler then puts the transceiver in standby quietly,
through the SPI master alone: no trace, no poll, so the library's message
and status stay its own. That handler is Python code called from the C
library's exit, which is safe only while the interpreter lives: once it is
registered, the script leaves through the C library's exit too.
"""
import argparse
import ctypes
import signal
import sys
import traceback

MODULATION_OOK = 0
MAX_PAYLOAD = 32


class SpiConfig(ctypes.Structure):
    """The library's spi_config record, byte for byte."""
    _fields_ = [
        ("cs", ctypes.c_uint8),
        ("sclk", ctypes.c_uint8),
        ("mosi", ctypes.c_uint8),
        ("miso", ctypes.c_uint8),
        ("select_level", ctypes.c_uint8),
        ("cpol", ctypes.c_uint8),
        ("cpha", ctypes.c_uint8),
        ("lead_us", ctypes.c_uint32),
        ("sample_us", ctypes.c_uint32),
        ("clock_us", ctypes.c_uint32),
    ]


assert ctypes.sizeof(SpiConfig) == 20, "spi_config is 20 bytes in the library"


def payload_bytes(text):
    try:
        payload = bytes.fromhex(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not hex: %r" % text)
    if not 1 <= len(payload) <= MAX_PAYLOAD:
        raise argparse.ArgumentTypeError("the payload must be 1 to 32 bytes")
    return payload


def count_number(text):
    if not text.isdigit() or not 1 <= int(text) <= 255:
        raise argparse.ArgumentTypeError("COUNT must be 1 to 255")
    return int(text)


REG_OPMODE, WRITE_BIT, OPMODE_STANDBY = 0x01, 0x80, 0x04
TX_INDICATOR, RX_INDICATOR = 22, 27  # the driver's fixed pins

# Signals whose default ends the process; the faults of the program
# (SIGSEGV and the like, which a simulated board also uses) are left alone.
ENDING_NAMES = ("SIGHUP", "SIGINT", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGPIPE", "SIGALRM",
                "SIGTERM", "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGPOLL", "SIGPWR",
                "SIGSTKFLT")
ALWAYS_CAUGHT = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def ending_signals():
    """The ending signals of this system that are not ignored already
    (SIGINT, SIGTERM and SIGHUP are caught in any case)."""
    numbers = {getattr(signal, name) for name in ENDING_NAMES if hasattr(signal, name)}
    if hasattr(signal, "SIGRTMIN"):
        numbers.update(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))
    return sorted(n for n in numbers & signal.valid_signals()
                  if n in ALWAYS_CAUGHT or signal.getsignal(n) != signal.SIG_IGN)


def catch_signals(stops):
    """Each ending signal is noted in stops; the handler never raises."""
    for number in ending_signals():
        try:
            signal.signal(number, lambda received, _frame: stops.append(received))
        except (OSError, ValueError):
            pass  # kept by the system or an emulator


class StandbyAtExit:
    """Registered with the C library's exit: puts the transceiver in
    standby when the library ends the process while it may be keyed."""

    def __init__(self, radio, libc):
        self.radio = radio
        self.keyed = False
        self.libc = libc
        self.handler = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_void_p)(self.at_exit)
        self.registered = hasattr(libc, "on_exit") and libc.on_exit(self.handler, None) == 0

    def at_exit(self, _status, _argument):
        if not self.keyed:
            return
        self.keyed = False
        radio, config = self.radio, SpiConfig.in_dll(self.radio, "radioConfig")
        radio.spi_deselect()  # a transaction the failure cut, then the clock to idle
        radio.gpio_write(ctypes.c_uint8(config.sclk), ctypes.c_uint8(1 if config.cpol else 0))
        radio.spi_select()
        radio.spi_byte(ctypes.c_uint8(WRITE_BIT | REG_OPMODE))
        radio.spi_byte(ctypes.c_uint8(OPMODE_STANDBY))
        radio.spi_deselect()
        radio.gpio_low(ctypes.c_uint8(RX_INDICATOR))
        radio.gpio_low(ctypes.c_uint8(TX_INDICATOR))

    def leave(self, status):
        """Ends the process through the C library's exit while the handler
        can still run (after Python's own end it could not)."""
        if not self.registered:
            return status
        sys.stdout.flush()
        sys.stderr.flush()
        self.libc.exit(status)
        return status  # not reached


def send(radio, payload, count, stops, guard):
    """The transmission; the transceiver is in standby when it ends, also
    when a signal came (what is left is skipped)."""
    buffer = (ctypes.c_uint8 * len(payload)).from_buffer_copy(payload)
    radio.radio_init()
    if stops:
        return
    guard.keyed = True
    radio.radio_transmitter(ctypes.c_uint8(MODULATION_OOK))
    if not stops:
        radio.radio_transmit(buffer, ctypes.c_uint8(len(payload)), ctypes.c_uint8(count))
    radio.radio_standby()
    guard.keyed = False
    radio.radio_finished()


def load_library(path):
    """The library and its radioConfig, or a one-line reason."""
    try:
        radio = ctypes.CDLL(path)
        return radio, SpiConfig.in_dll(radio, "radioConfig"), None
    except OSError as error:
        return None, None, "cannot load %s: %s" % (path, error)
    except ValueError:
        return None, None, "%s is no radio_driver: it has no radioConfig" % path


def main(argv):
    parser = argparse.ArgumentParser(description="Send a payload through radio_driver.")
    parser.add_argument("--library", default="libradio_driver.so",
                        help="path or name of the library (default: libradio_driver.so)")
    parser.add_argument("payload", type=payload_bytes, help="1 to 32 bytes in hex")
    parser.add_argument("count", type=count_number, nargs="?", default=1,
                        help="copies sent in one burst, 1 to 255 (default 1)")
    arguments = parser.parse_args(argv)

    radio, config, problem = load_library(arguments.library)
    if problem is not None:
        print("send_payload.py: %s" % problem, file=sys.stderr)
        return 2
    config.lead_us = config.sample_us = config.clock_us = 1

    stops = []
    catch_signals(stops)
    guard = StandbyAtExit(radio, ctypes.CDLL(None))
    try:
        send(radio, arguments.payload, arguments.count, stops, guard)
        status = 128 + stops[0] if stops else 0
    except Exception:  # a fault of the script: told, then out the same way
        traceback.print_exc()
        status = 1
    return guard.leave(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
