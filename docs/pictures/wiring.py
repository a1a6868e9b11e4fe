"""The RFM69 module wired to the Pi's 40-pin header, as the driver expects
it: the GPIO numbers are read from the driver's sources, so the picture
follows them.

Usage: python3 wiring.py SOURCE_DIR OUTPUT.png
"""
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.patches import FancyBboxPatch, Rectangle  # noqa: E402

SOURCE, OUTPUT = sys.argv[1:3]

# The 40-pin header: physical pin -> what it carries (the same on every Pi
# with the 40-pin header, the Pi 5 included).
HEADER = {
    1: "3V3", 2: "5V", 3: "GPIO2", 4: "5V", 5: "GPIO3", 6: "GND", 7: "GPIO4", 8: "GPIO14",
    9: "GND", 10: "GPIO15", 11: "GPIO17", 12: "GPIO18", 13: "GPIO27", 14: "GND", 15: "GPIO22",
    16: "GPIO23", 17: "3V3", 18: "GPIO24", 19: "GPIO10", 20: "GND", 21: "GPIO9", 22: "GPIO25",
    23: "GPIO11", 24: "GPIO8", 25: "GND", 26: "GPIO7", 27: "GPIO0", 28: "GPIO1", 29: "GPIO5",
    30: "GND", 31: "GPIO6", 32: "GPIO12", 33: "GPIO13", 34: "GND", 35: "GPIO19", 36: "GPIO16",
    37: "GPIO26", 38: "GPIO20", 39: "GND", 40: "GPIO21",
}


def driver_pins():
    """The GPIO numbers of radioConfig and of the radio module's own lines."""
    with open(f"{SOURCE}/src/radio.cpp") as source:
        text = source.read()
    cs, sclk, mosi, miso = map(int, re.search(r"spi_config radioConfig = \{(\d+), (\d+), (\d+), (\d+),",
                                              text).groups())
    own = {name: int(number) for name, number in re.findall(r"constexpr uint8_t (PIN_\w+) = (\d+);", text)}
    return cs, sclk, mosi, miso, own["PIN_RESET"], own["PIN_TX_INDICATOR"], own["PIN_RX_INDICATOR"]


def physical(gpio):
    return next(pin for pin, name in HEADER.items() if name == f"GPIO{gpio}")


COLUMN = 1.2  # distance of two header columns


def column_x(pin):
    return 1 + COLUMN * ((pin - 1) // 2)


def main():
    cs, sclk, mosi, miso, reset, tx_led, rx_led = driver_pins()
    # Module pin, header pin, colour, signal.
    wires = [
        ("3.3V", 17, "#d62728", "3.3 V"),
        ("MOSI", physical(mosi), "#2ca02c", f"GPIO{mosi} data out"),
        ("MISO", physical(miso), "#9467bd", f"GPIO{miso} data in"),
        ("RESET", physical(reset), "#8c564b", f"GPIO{reset} reset"),
        ("SCK", physical(sclk), "#ff7f0e", f"GPIO{sclk} clock"),
        ("GND", 25, "#222222", "ground"),
        ("NSS", physical(cs), "#1f77b4", f"GPIO{cs} chip select"),
    ]
    leds = [(physical(rx_led), f"GPIO{rx_led} RX LED", "#17becf"),
            (physical(tx_led), f"GPIO{tx_led} TX LED", "#e377c2")]
    used = {pin for _, pin, _, _ in wires} | {pin for pin, _, _ in leds}

    figure, axes = plt.subplots(figsize=(14, 8))
    axes.set_xlim(-0.5, 25.5)
    axes.set_ylim(-1.2, 13.6)
    axes.set_aspect("equal")
    axes.axis("off")

    # The header seen from above, board edge at the top: even pins in the
    # top row, odd pins (pin 1 at the left) in the bottom row.
    bottom, top = 10.0, 11.0
    axes.add_patch(Rectangle((0.45, bottom - 0.55), COLUMN * 19 + 1.1, 2.1, facecolor="#333333"))
    for pin, name in HEADER.items():
        x, y = column_x(pin), (top if pin % 2 == 0 else bottom)
        colour = "#ffd700" if pin in used else "#aaaaaa"
        axes.add_patch(Rectangle((x - 0.25, y - 0.25), 0.5, 0.5, facecolor=colour, edgecolor="black"))
        axes.text(x, y, str(pin), ha="center", va="center", fontsize=6.5)
        if pin % 2 == 0:
            axes.text(x, top + 0.65, name, ha="center", va="bottom", rotation=90, fontsize=7.5,
                      color="black" if pin in used else "#888888",
                      fontweight="bold" if pin in used else "normal")
        elif pin not in used:
            axes.text(x, bottom - 0.65, name, ha="center", va="top", rotation=90, fontsize=7.5,
                      color="#888888")
    axes.text(column_x(1) - 0.6, (top + bottom) / 2, "pin 1", ha="right", va="center", fontsize=9)
    axes.text(12.5, 13.5, "Raspberry Pi 40-pin header, seen from above (board edge at the top)",
              ha="center", va="top", fontsize=11, fontweight="bold")

    # The module below, each wire straight up to its pin; a wire to the top
    # row rises in the gap right of its column and hooks over.
    module_y = 3.0
    xs = []
    for _, pin, _, _ in wires:
        xs.append(column_x(pin) + (COLUMN / 2 if pin % 2 == 0 else 0))
    axes.add_patch(FancyBboxPatch((min(xs) - 0.8, module_y - 3.2), max(xs) - min(xs) + 1.6, 3.2,
                                  boxstyle="round,pad=0.1", facecolor="#2e7d32", edgecolor="black"))
    axes.text((min(xs) + max(xs)) / 2, module_y - 2.2, "RFM69 module (3.3 V only)\nANT: antenna wire",
              ha="center", va="center", fontsize=10, color="white", fontweight="bold")
    for (name, pin, colour, signal), x in zip(wires, xs):
        axes.add_patch(Rectangle((x - 0.15, module_y - 0.1), 0.3, 0.3, facecolor="#c0c0c0", edgecolor="black"))
        axes.text(x, module_y - 0.25, name, ha="center", va="top", rotation=90, fontsize=8, color="white",
                  fontweight="bold")
        if pin % 2 == 0:
            path_x = [x, x, x - COLUMN / 2, x - COLUMN / 2]
            path_y = [module_y + 0.2, top + 0.45, top + 0.45, top + 0.25]
        else:
            path_x, path_y = [x, x], [module_y + 0.2, bottom - 0.25]
        axes.plot(path_x, path_y, color=colour, linewidth=2.4, solid_capstyle="round")
        axes.text(x + 0.12, module_y + 0.6, f"pin {pin}: {signal}", rotation=90, fontsize=8, color=colour,
                  ha="left", va="bottom", fontweight="bold")

    # The indicator LEDs, each through a resistor to a ground pin.
    for pin, signal, colour in leds:
        x = column_x(pin)
        axes.plot([x, x], [bottom - 0.25, 5.6], color=colour, linewidth=2.4)
        axes.add_patch(Rectangle((x - 0.15, 4.7), 0.3, 0.9, facecolor="white", edgecolor=colour, linewidth=1.5))
        axes.text(x - 0.25, 5.15, "330R", rotation=90, ha="right", va="center", fontsize=7)
        axes.plot([x], [4.3], marker="v", markersize=13, color=colour)
        axes.plot([x, x], [4.7, 4.45], color=colour, linewidth=2.4)
        axes.plot([x, x], [4.1, 3.4], color=colour, linewidth=2.4)
        axes.plot([x - 0.25, x + 0.25], [3.4, 3.4], color="black", linewidth=2)
        axes.text(x, 3.2, "GND", ha="center", va="top", fontsize=7)
        axes.text(x + 0.12, 5.75, f"pin {pin}: {signal}", rotation=90, fontsize=8, color=colour, ha="left",
                  va="bottom", fontweight="bold")

    axes.text(-0.4, -1.1, "GPIO numbers are Broadcom numbers; 7, 11, 10 and 9 are the SPI0 pins (CE1, SCLK, "
              "MOSI, MISO), driven as plain GPIO. A host may move the bus by changing radioConfig "
              "before radio_init.", fontsize=8.5, va="bottom")
    figure.savefig(OUTPUT, dpi=110, bbox_inches="tight")


main()
