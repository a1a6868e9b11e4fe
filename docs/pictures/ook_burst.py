"""The envelope of one OOK burst in the simulated board's recording of the
air (SIMBOARD_IQ, cu8 I/Q), with the bits the payload should give marked
over it.

Usage: python3 ook_burst.py REPORT.json HEX_PAYLOAD COUNT OUTPUT.png

REPORT.json is the board's report of the run (SIMBOARD_REPORT_JSON): it
names the recording, its sample rate and the bit rate on air.
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy  # noqa: E402

REPORT, PAYLOAD, COUNT, OUTPUT = sys.argv[1:5]
COUNT = int(COUNT)
with open(REPORT) as report_file:
    REPORT_FACTS = json.load(report_file)
PATH = REPORT_FACTS["iq"]["path"]
RATE = int(REPORT_FACTS["iq"]["sample_rate"])
BIT_RATE = float(REPORT_FACTS["air"]["bit_rate"])


def main():
    samples = numpy.fromfile(PATH, dtype=numpy.uint8).astype(float) - 127.5
    envelope = numpy.hypot(samples[0::2], samples[1::2])
    on = envelope > envelope.max() / 2
    if not on.any():
        sys.exit(f"{PATH}: nothing on air")
    first, last = numpy.flatnonzero(on)[[0, -1]]
    bits = "".join(f"{byte:08b}" for byte in bytes.fromhex(PAYLOAD)) * COUNT
    if bits[0] != "1":
        sys.exit("the payload must start with a 1 bit: the burst is found by its first carrier")
    bit_samples = RATE / BIT_RATE
    margin = int(4 * bit_samples)
    window = slice(max(first - margin, 0), min(last + margin, len(envelope)))
    times = numpy.arange(len(envelope))[window] / RATE * 1000

    figure, axes = plt.subplots(figsize=(13, 4.6))
    axes.plot(times, envelope[window], color="#1f77b4", linewidth=1)
    peak = envelope.max()
    for index, bit in enumerate(bits):
        start = (first + index * bit_samples) / RATE * 1000
        axes.axvline(start, color="#dddddd", linewidth=0.5, zorder=0)
        axes.text(start + 0.5 * 1000 / BIT_RATE, peak * 1.06, bit, ha="center", fontsize=7,
                  color="#d62728" if bit == "1" else "#777777")
    payload_ms = len(bits) / COUNT / BIT_RATE * 1000
    for copy in range(COUNT):
        start = first / RATE * 1000 + copy * payload_ms
        axes.annotate("", xy=(start + payload_ms, peak * 1.22), xytext=(start, peak * 1.22),
                      arrowprops={"arrowstyle": "<->", "color": "#555555"})
        axes.text(start + payload_ms / 2, peak * 1.25, f"copy {copy + 1}: {PAYLOAD}", ha="center",
                  fontsize=9)
    axes.set_ylim(-peak * 0.05, peak * 1.4)
    axes.set_xlabel("time in the recording, milliseconds")
    axes.set_ylabel("envelope |I + jQ|")
    axes.set_title(f"One OOK burst on air: {PAYLOAD} sent {COUNT} times back to back at "
                   f"{BIT_RATE / 1000:.2f} kbit/s; carrier on for each 1 bit (red), off for each 0",
                   fontsize=11)
    figure.savefig(OUTPUT, dpi=110, bbox_inches="tight")


main()
