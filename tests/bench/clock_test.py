#!/usr/bin/env python3
"""The benchmarks print figures only from a clock that moved: run as
scripts/bench runs them they print nonzero times and ratios, and with every
clock preloaded to stand still each refuses, with one line on standard
error, nothing on standard output and status 3.

Run by CMake: BENCH_TRAP_COST, BENCH_DRIVER_BENCHMARK (empty when not
built) and BENCH_FROZEN_CLOCK, the library that stops the clocks.
"""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from target_run import PRELOAD_SEPARATORS, plain_path  # noqa: E402

TRAP_COST = os.environ.get("BENCH_TRAP_COST", "")
DRIVER_BENCHMARK = os.environ.get("BENCH_DRIVER_BENCHMARK", "")
FROZEN_CLOCK = os.environ.get("BENCH_FROZEN_CLOCK", "")
CLOCK_STOOD_STILL = 3


def run(command, frozen=False):
    environment = dict(os.environ)
    if frozen:
        environment["LD_PRELOAD"] = plain_path(FROZEN_CLOCK, PRELOAD_SEPARATORS)  # ld.so splits at both
    return subprocess.run(command, capture_output=True, env=environment, timeout=600)


@unittest.skipIf(not TRAP_COST, "trap_cost is built on x86-64 only")
class TrapCost(unittest.TestCase):
    def test_both_figures_come_from_a_moving_clock(self):
        result = run([TRAP_COST, "5"])
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        board = float(re.search(r"board, per trapped access +([0-9.]+) ns", text).group(1))
        bare = float(re.search(r"bare signal round trip +([0-9.]+) ns", text).group(1))
        ratio = float(re.search(r"^ratio +([0-9.]+)", text, re.M).group(1))
        self.assertGreater(board, 0)
        self.assertGreater(bare, 0)
        self.assertAlmostEqual(ratio, board / bare, delta=0.01 + 0.01 * ratio)

    def test_a_clock_that_stands_still_gives_no_figure(self):
        result = run([TRAP_COST, "5"], frozen=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (CLOCK_STOOD_STILL, b"",
                          b"trap_cost: the clock did not move over a batch of trapped accesses or bare "
                          b"round trips: no figure printed\n"))


@unittest.skipIf(not DRIVER_BENCHMARK, "driver_benchmark needs Debian's libbenchmark-dev")
class DriverBenchmark(unittest.TestCase):
    # A quick filter over both kinds: the plain timed ones and the side-by-side ratios.
    FILTER = "--benchmark_filter=^(spi_byte_zero_waits|ratio_spi_byte)/"

    def test_times_and_ratios_come_from_a_moving_clock(self):
        result = run([DRIVER_BENCHMARK, self.FILTER[:-2] + "|delayus_overshoot/10)/",
                      "--benchmark_min_time=0.01", "--benchmark_format=json"])
        self.assertEqual(result.returncode, 0, result.stderr)
        runs = {entry["name"]: entry for entry in json.loads(result.stdout)["benchmarks"]}
        self.assertEqual(sorted(runs), ["delayus_overshoot/10/manual_time", "ratio_spi_byte/manual_time",
                                        "spi_byte_zero_waits/manual_time"])
        for name, entry in runs.items():
            with self.subTest(name=name):
                self.assertNotIn("error_occurred", entry)
                self.assertGreater(entry["real_time"], 0)
        self.assertGreater(runs["spi_byte_zero_waits/manual_time"]["ns_per_call"], 0)
        self.assertGreater(runs["ratio_spi_byte/manual_time"]["ratio_to_floor"], 0)
        self.assertGreater(runs["ratio_spi_byte/manual_time"]["driver_ns"], 0)
        # delayus(10) waits real time, at least its 10 us, though the board is linked in
        # (on a clock that stands still it would wait for ever: not run frozen).
        self.assertGreaterEqual(runs["delayus_overshoot/10/manual_time"]["real_time"], 10000)

    def test_a_clock_that_stands_still_gives_no_figure(self):
        result = run([DRIVER_BENCHMARK, self.FILTER, "--benchmark_min_time=0.01"], frozen=True)
        self.assertEqual(result.returncode, CLOCK_STOOD_STILL)
        self.assertTrue(result.stderr.endswith(
            b"driver_benchmark: the clock did not move over a benchmark's batch: no figure printed\n"),
            result.stderr)
        lines = [line for line in result.stdout.decode().splitlines() if line.startswith(("spi_", "ratio_", "delayus_"))]
        self.assertEqual(len(lines), 2, result.stdout)
        for line in lines:
            with self.subTest(line=line):
                self.assertIn("ERROR OCCURRED: 'the clock did not move over a batch: no figure'", line)
                self.assertNotRegex(line, r"\bns\b")


if __name__ == "__main__":
    unittest.main()
