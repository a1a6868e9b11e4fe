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
    return keyed_samples(pulses(code, short_us, repeats), rate, carrier_hz)


def keyed_samples(pairs, rate=250000, carrier_hz=15000, amplitude=AMPLITUDE, noise=None):
    """cu8 bytes of any (on, off) pairs in microseconds, 50 ms of silence
    before and after. noise, a (deviation, random.Random) pair, adds
    Gaussian noise of that deviation to I and to Q of every sample,
    silence included, as a receiver's own noise would."""
    period = rate // math.gcd(rate, carrier_hz)  # the carrier's phase repeats after this many samples
    phases = [(amplitude * math.cos(2 * math.pi * carrier_hz * index / rate),
               amplitude * math.sin(2 * math.pi * carrier_hz * index / rate)) for index in range(period)]
    levels = []  # (sample count, keyed) in turn
    elapsed_us = 0
    for on_us, off_us in pairs:
        start = round(elapsed_us * rate / 1e6)
        middle = round((elapsed_us + on_us) * rate / 1e6)
        elapsed_us += on_us + off_us
        levels += [(middle - start, True), (round(elapsed_us * rate / 1e6) - middle, False)]
    levels = [(rate // 20, False)] + levels + [(rate // 20, False)]
    deviation, rng = noise if noise else (0.0, None)
    out = bytearray()
    index = 0
    for count, keyed in levels:
        for _ in range(count):
            i, q = phases[index % period] if keyed else (0.0, 0.0)
            if rng:
                i += rng.gauss(0.0, deviation)
                q += rng.gauss(0.0, deviation)
            out.append(min(255, max(0, round(ZERO + i))))
            out.append(min(255, max(0, round(ZERO + q))))
            index += 1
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
