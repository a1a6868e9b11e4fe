#!/usr/bin/env python3
"""Synthesised remotes: one of the EV1527 kind as cu8 I/Q, and a garage remote of another kind as a pulse file.

A frame is a sync (one short pulse, 31 short times off) and 24 data bits,
most significant first: a 0 is a short pulse and three short times off, a
1 three short times on and one off. The remote repeats the frame while its
button is held; the recording starts and ends in silence.

    ev1527_iq.py CODE OUTPUT.cu8 [--short-us 464] [--repeats 6] [--rate 250000]
"""
import argparse
import math

ZERO = 128
AMPLITUDE = 100


def pulses(code, short_us, repeats):
    """The (on, off) pairs in microseconds of repeats frames."""
    frame = [(short_us, 31 * short_us)]
    for bit in range(23, -1, -1):
        one = (code >> bit) & 1
        frame.append((3 * short_us, short_us) if one else (short_us, 3 * short_us))
    return frame * repeats


def garage_pulse_text(frames=3):
    """A garage remote of another kind, as an rtl_433 pulse file: frames of
    about 150 ms, 24 pulses of about 1 ms (916 us the shortest) with gaps of
    2, 5 and 8 ms, and 10 ms after each frame."""
    lines = []
    for _ in range(frames):
        for pulse in range(24):
            gap = 10000 if pulse == 23 else (2000, 5000, 2000, 8000, 5000, 2000)[pulse % 6]
            lines.append("%d %d" % (916 if pulse % 5 == 0 else 1000 - pulse % 3 * 20, gap))
    return ";pulse data\n;version 1\n;timescale 1us\n;ook %d pulses\n%s\n;end\n" % (len(lines), "\n".join(lines))


def samples(code, short_us=464, repeats=6, rate=250000, carrier_hz=15000):
    """cu8 bytes: 50 ms of silence, the frames, 50 ms of silence. The
    carrier sits carrier_hz off the centre, as a receiver tuned near it sees."""
    return iq_of(pulses(code, short_us, repeats), rate, carrier_hz)


def iq_of(pairs, rate=250000, carrier_hz=15000):
    """cu8 bytes of any (on, off) pairs in microseconds, as samples() makes them."""
    out = bytearray()
    silence = bytes([ZERO, ZERO])
    index = 0

    def carrier(count):
        nonlocal index
        for _ in range(count):
            phase = 2 * math.pi * carrier_hz * index / rate
            out.extend((round(ZERO + AMPLITUDE * math.cos(phase)), round(ZERO + AMPLITUDE * math.sin(phase))))
            index += 1

    def off(count):
        nonlocal index
        out.extend(silence * count)
        index += count

    off(rate // 20)
    elapsed_us = 0
    for on_us, off_us in pairs:
        start = round(elapsed_us * rate / 1e6)
        carrier(round((elapsed_us + on_us) * rate / 1e6) - start)
        start = round((elapsed_us + on_us) * rate / 1e6)
        elapsed_us += on_us + off_us
        off(round(elapsed_us * rate / 1e6) - start)
    off(rate // 20)
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("code", type=lambda text: int(text, 0), help="24-bit code, e.g. 0x5a3c96")
    parser.add_argument("output")
    parser.add_argument("--short-us", type=int, default=464)
    parser.add_argument("--repeats", type=int, default=6)
    parser.add_argument("--rate", type=int, default=250000)
    arguments = parser.parse_args()
    with open(arguments.output, "wb") as output:
        output.write(samples(arguments.code, arguments.short_us, arguments.repeats, arguments.rate))


if __name__ == "__main__":
    main()
