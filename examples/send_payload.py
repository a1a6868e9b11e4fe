#!/usr/bin/env python3
"""Sends a payload through radio_driver from Python.

The library is bound by name with ctypes: pass its path with --library, or
let the dynamic loader find libradio_driver.so on its search path. Before
radio_init the script changes the exported bus configuration radioConfig:
every wait of the SPI master becomes 1 microsecond.

SIGINT, SIGTERM and SIGHUP put the transceiver back in standby with the
indicators low, then end the script with status 128 + the signal. Python
runs its handlers between library calls, so a burst under way is finished
first.
"""
import argparse
import ctypes
import signal
import sys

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


STOPPING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(Exception):
    """One of STOPPING_SIGNALS arrived."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def raise_stopped(number, _frame):
    raise Stopped(number)


def send(radio, payload, count):
    """The transmission; the transceiver is in standby when it ends, also
    when it ends by a signal (Stopped goes on up)."""
    buffer = (ctypes.c_uint8 * len(payload)).from_buffer_copy(payload)
    keyed = False
    try:
        radio.radio_init()
        keyed = True
        radio.radio_transmitter(ctypes.c_uint8(MODULATION_OOK))
        radio.radio_transmit(buffer, ctypes.c_uint8(len(payload)), ctypes.c_uint8(count))
        radio.radio_standby()
        radio.radio_finished()
    except Stopped:
        if keyed:
            for number in STOPPING_SIGNALS:  # a second signal does not cut the tear-down
                signal.signal(number, signal.SIG_IGN)
            radio.radio_standby()
            radio.radio_finished()
        raise


def main(argv):
    parser = argparse.ArgumentParser(description="Send a payload through radio_driver.")
    parser.add_argument("--library", default="libradio_driver.so",
                        help="path or name of the library (default: libradio_driver.so)")
    parser.add_argument("payload", type=payload_bytes, help="1 to 32 bytes in hex")
    parser.add_argument("count", type=count_number, nargs="?", default=1,
                        help="copies sent in one burst, 1 to 255 (default 1)")
    arguments = parser.parse_args(argv)

    radio = ctypes.CDLL(arguments.library)
    config = SpiConfig.in_dll(radio, "radioConfig")
    config.lead_us = config.sample_us = config.clock_us = 1

    for number in STOPPING_SIGNALS:
        signal.signal(number, raise_stopped)
    try:
        send(radio, arguments.payload, arguments.count)
    except Stopped as stop:
        return 128 + stop.number
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
