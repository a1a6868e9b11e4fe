"""A timing diagram of the first register write in a waveform the simulated
board recorded (SIMBOARD_VCD): chip select, clock, data out and data in,
with the bits and bytes decoded from the recording itself.

Usage: python3 register_write.py RUN.vcd OUTPUT.png
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

VCD, OUTPUT = sys.argv[1:3]
SIGNALS = ("cs", "sclk", "mosi", "miso")


def read_vcd(path):
    """Signal name -> list of (time in ns, level), from a one-bit-wire VCD."""
    codes, changes, now = {}, {}, 0
    with open(path) as vcd:
        for line in vcd:
            words = line.split()
            if not words:
                continue
            if words[0] == "$var":
                codes[words[3]] = words[4]
                changes[words[4]] = []
            elif words[0].startswith("#"):
                now = int(words[0][1:])
            elif words[0][0] in "01" and words[0][1:] in codes:
                changes[codes[words[0][1:]]].append((now, int(words[0][0])))
    return changes


def level_at(changes, time):
    level = 0
    for when, value in changes:
        if when > time:
            break
        level = value
    return level


def transactions(signals):
    """(select time, deselect time) of each transaction, chip select low."""
    spans, start = [], None
    for when, level in signals["cs"]:
        if level == 0 and start is None and when > 0:
            start = when
        elif level == 1 and start is not None:
            spans.append((start, when))
            start = None
    return spans


def decode(signals, start, end):
    """Rising clock edges in the span, with the data-out and data-in bits there."""
    edges = [when for when, level in signals["sclk"] if start < when < end and level == 1]
    return [(when, level_at(signals["mosi"], when), level_at(signals["miso"], when)) for when in edges]


def to_bytes(bits):
    return [int("".join(str(bit) for bit in bits[i:i + 8]), 2) for i in range(0, len(bits) - 7, 8)]


def main():
    signals = read_vcd(VCD)
    for start, end in transactions(signals):
        cycles = decode(signals, start, end)
        sent = to_bytes([out for _, out, _ in cycles])
        if len(sent) == 2 and sent[0] & 0x80:
            break
    else:
        sys.exit(f"{VCD}: no register write recorded")
    received = to_bytes([inp for _, _, inp in cycles])

    margin = (end - start) * 0.06
    window = (start - margin, end + margin)
    label_room = (end - start) / 1000 * 0.12  # microseconds left of the signals for their names
    figure, axes = plt.subplots(figsize=(13, 5.2))
    for row, name in enumerate(SIGNALS):
        base = (len(SIGNALS) - 1 - row) * 1.6
        times, levels = [window[0]], [level_at(signals[name], window[0])]
        for when, level in signals[name]:
            if window[0] < when < window[1]:
                times += [when, when]
                levels += [levels[-1], level]
        times.append(window[1])
        levels.append(levels[-1])
        axes.plot([(t - start) / 1000 for t in times], [base + level for level in levels], linewidth=1.8,
                  color=("#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd")[row])
        axes.text((window[0] - start) / 1000 - label_room / 3, base + 0.5, name, ha="right", va="center", fontsize=11,
                  fontweight="bold")
        if name in ("mosi", "miso"):
            column = 1 if name == "mosi" else 2
            for index, cycle in enumerate(cycles):
                axes.text((cycle[0] - start) / 1000, base + 1.12, str(cycle[column]), ha="center",
                          fontsize=8, color="#444444")
            values = sent if name == "mosi" else received
            for index, value in enumerate(values):
                middle = (cycles[index * 8][0] + cycles[index * 8 + 7][0]) / 2
                axes.text((middle - start) / 1000, base + 0.45, f"0x{value:02X}", ha="center",
                          fontsize=11, fontweight="bold",
                          bbox={"facecolor": "white", "edgecolor": "#999999", "alpha": 0.85})
    for when, _, _ in cycles:
        axes.axvline((when - start) / 1000, color="#dddddd", linewidth=0.6, zorder=0)

    address, value = sent[0] & 0x7F, sent[1]
    axes.set_title(f"One register write: writereg {address} {value} (write bit + address 0x{address:02X}, "
                   f"then the value 0x{value:02X}), chip select low for the whole transaction", fontsize=11)
    axes.set_xlabel("board time from chip select, microseconds (the board's fast pace: a fixed step of 50 ns "
                    "per GPIO access, no faster than a Pi)")
    axes.set_yticks([])
    axes.set_xlim((window[0] - start) / 1000 - label_room, (window[1] - start) / 1000)
    axes.set_ylim(-0.3, len(SIGNALS) * 1.6)
    for side in ("left", "right", "top"):
        axes.spines[side].set_visible(False)
    axes.text(0.0, -0.22, "Data out changes while the clock is low and is read by the chip at each "
              "rising edge (grey lines: SPI mode 0, most significant bit first); the driver samples "
              "data in just before the clock falls.", transform=axes.transAxes, fontsize=8.5)
    figure.savefig(OUTPUT, dpi=110, bbox_inches="tight")


main()
