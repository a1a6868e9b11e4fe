#!/usr/bin/env python3
"""The figures the docs give, measured now and printed in the docs' own
form: each block names the doc and the place its lines go, so that a doc's
figure is checked by running scripts/bench and comparing.

    figures.py HOST_BUILD [ARMHF_BUS_RATIO ARM64_BUS_RATIO]

HOST_BUILD is a host build folder with driver_benchmark, trap_cost,
ook_send, ook_receive and the preloaded board; the two bus_ratio programs
(of the armhf and arm64 builds) run under qemu-arm and qemu-aarch64.

Every figure comes from a program that times on a clock the board does not
replace, or from the board's own counts (accesses, pin reads); a program
whose clock stood still ends with an error here rather than a figure.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

RUNS = 3  # each ratio is given as the range of this many runs


def run(command, environment=None, check=True):
    result = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=3600)
    if check and result.returncode != 0:
        sys.exit("figures: %s ended with %d:\n%s" % (" ".join(command), result.returncode, result.stderr))
    return result


def span(values, digits=2):
    low, high = min(values), max(values)
    text = "%.*f" % (digits, low)
    return text if "%.*f" % (digits, high) == text else "%s to %.*f" % (text, digits, high)


# ---- docs/bus-speed.md: the Google Benchmark figures of the host build

def driver_benchmark(build):
    filters = "^(spi_byte_zero_waits|ratio_|register_write|register_transaction|delayus_overshoot)"
    result = run([os.path.join(build, "bench", "driver_benchmark"), "--benchmark_filter=" + filters,
                  "--benchmark_repetitions=%d" % RUNS, "--benchmark_format=json"])
    runs = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("run_type") == "iteration":
            runs.setdefault(entry["name"].replace("/manual_time", ""), []).append(entry)
    return runs


def bus_ratio(emulator, root, program):
    ratios, issue_ratios = [], []
    for _ in range(RUNS):
        text = run([emulator, "-L", root, program, "20000"]).stdout
        ratios.append(float(re.search(r"floor \(3 stores, 2 loads a bit\): ([0-9.]+)", text).group(1)))
        issue_ratios.append(float(re.search(r"one load a bit: ([0-9.]+)", text).group(1)))
    return ratios, issue_ratios


def bus_speed_table(runs, armhf, arm64):
    def counter(name, key):
        return [entry[key] for entry in runs[name]]
    print("== docs/bus-speed.md, the table under \"Benchmarks\"")
    print("| figure | measured |")
    print("|---|---|")
    print("| spi_byte / its floor, x86-64 | %s |" % span(counter("ratio_spi_byte", "ratio_to_floor")))
    print("| spi_byte / issue floor, x86-64 | %s |" % span(counter("ratio_issue_floor", "ratio_to_floor"), 1))
    if armhf:
        print("| spi_byte / its floor, armhf under qemu-arm | %s |" % span(armhf[0]))
    if arm64:
        print("| spi_byte / its floor, arm64 under qemu-aarch64 | %s |" % span(arm64[0]))
    print("| spi_frame of 255 bytes / its floor, x86-64 | %s |" % span(counter("ratio_spi_frame_255", "ratio_to_floor")))
    print("| register write transaction (select, 2 bytes, deselect) / its floor | %s |"
          % span(counter("ratio_register_transaction", "ratio_to_floor")))
    print("| C library calls per byte, zero waits | %g |" % max(counter("spi_byte_zero_waits", "libc_calls_per_byte")))
    print()
    write_us = [value / 1000 for value in counter("register_write", "ns_per_call")]
    transaction_ns = counter("register_transaction", "ns_per_call")
    print("== docs/bus-speed.md, the paragraph after the table")
    print("`HRF_writereg` as a whole is its trace line (three flushes to standard output) far more than its")
    print("bus: %s us here against %s ns for its transaction." % (span(write_us, 1), span(transaction_ns, 0)))
    print()
    medians = [value for n in (0, 1, 10, 100, 1000) for value in counter("delayus_overshoot/%d" % n, "over_median_ns")]
    p99 = {n: [value / 1000 for value in counter("delayus_overshoot/%d" % n, "over_p99_ns")] for n in (0, 1, 10, 100, 1000)}
    print("== docs/bus-speed.md, delayus")
    print("`delayus(n)`, how far past n microseconds it ends (two clock readings around it included): median")
    print("%s ns for every n; 99th percentile %s." % (span(medians, 0), ", ".join(
        "%s us at %d" % (span(values, 2), n) for n, values in p99.items())))
    print()


def trap_cost(build):
    board, bare, ratio = [], [], []
    for _ in range(RUNS):
        text = run([os.path.join(build, "bench", "trap_cost")]).stdout
        board.append(float(re.search(r"board, per trapped access +([0-9.]+) ns", text).group(1)) / 1000)
        bare.append(float(re.search(r"bare signal round trip +([0-9.]+) ns", text).group(1)) / 1000)
        ratio.append(float(re.search(r"^ratio +([0-9.]+)", text, re.M).group(1)))
    print("== docs/bus-speed.md, the board's trapped access")
    print("The board's trapped access on x86-64: %s us against %s us for the bare signal round trip, a ratio"
          % (span(board, 1), span(bare, 1)))
    print("of %s (the kernel's signal delivery is most of both)." % span(ratio, 2))
    print()


# ---- the board's own counts

def board_run(build, arguments, program="ook_send", **settings):
    """The tool on the preloaded board; its JSON report."""
    with tempfile.TemporaryDirectory() as folder:
        report = os.path.join(folder, "report.json")
        environment = dict(os.environ, LD_PRELOAD=os.path.join(build, "sim", "libsimboard-preload.so"),
                           SIMBOARD_REPORT=os.path.join(folder, "report.txt"), SIMBOARD_REPORT_JSON=report,
                           **settings)
        result = run([os.path.join(build, "tools", program)] + arguments, environment, check=False)
        with open(report) as text:
            return result, json.load(text)


def burst_accesses(build):
    _, report = board_run(build, ["00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", "255"])
    print("== docs/bus-speed.md, the longest burst")
    print("`ook_send` with a 32-byte payload sent 255 times (%s accesses)" % format(report["accesses"], ","))
    print()


def fast_pace_streaming(build):
    """The fastest bit rate (of OOK's, in steps) that a stream of 2000 bytes
    sends without a dry FIFO in fast pace."""
    keeps_up = None
    for kbps in ("32.768", "29", "24", "19.2", "16", "12", "9.6", "8", "4.8", "2.4", "1.2"):
        result, _ = board_run(build, ["--bitrate", kbps, "{16000}" + "a5" * 2000])
        if result.returncode == 0:
            keeps_up = kbps
            break
    print("== docs/simulated-board.md, streaming in fast pace")
    print("In `fast` pace (50 ns an access) the bus keeps up at %s kbit/s%s." % (
        keeps_up, ", the fastest OOK rate" if keeps_up == "32.768" else ""))
    print()


def level_reads(build):
    """Trapped accesses of a second of silent listening, from two runs of
    10 and 20 ms. The board lets silence pass in 1 ms steps (a host that
    reads one word over and over, nothing stored between), so this counts
    the board's steps, the same on every model, not a Pi's loop."""
    print("== docs/receiving.md, \"level, reads per second of listening\"")
    print("  | model | trapped accesses a second of silent listening |")
    print("  |---|---|")
    names = {"pi1": "BCM2835", "pi3": "BCM2837", "pi4": "BCM2711", "pi5": "RP1"}
    for model, soc in names.items():
        counts = []
        for seconds in ("0.01", "0.02"):
            _, report = board_run(build, ["--edges", "level", "--timeout", seconds], program="ook_receive",
                                  SIMBOARD_PACE="model", SIMBOARD_SOC=model)
            counts.append(report["accesses"])
        print("  | %s (%s) | %d |" % (model, soc, round((counts[1] - counts[0]) / 0.01)))
    print()


def main(arguments):
    if len(arguments) not in (1, 3):
        sys.exit(__doc__)
    build = arguments[0]
    armhf = arm64 = None
    if len(arguments) == 3:
        armhf = bus_ratio("qemu-arm", "/usr/arm-linux-gnueabihf", arguments[1])
        arm64 = bus_ratio("qemu-aarch64", "/usr/aarch64-linux-gnu", arguments[2])
    bus_speed_table(driver_benchmark(build), armhf, arm64)
    trap_cost(build)
    burst_accesses(build)
    fast_pace_streaming(build)
    level_reads(build)


if __name__ == "__main__":
    main(sys.argv[1:])
