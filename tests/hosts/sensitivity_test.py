#!/usr/bin/env python3
"""bench/sensitivity.py in its quick mode: the table is well formed, and at
40 dB rtl_433 decodes every press from the I/Q and from ook_receive's
learned file. Bad arguments end it with one line and status 2.

Run by CMake with the environment of test_hosts.py; the benchmark runs on
the host build only (a cross build's receiver would run under qemu).
"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from target_run import SIMBOARD_RUN, clean_environment  # noqa: E402

BENCH_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench")
BENCH = os.path.join(BENCH_FOLDER, "sensitivity.py")
sys.path.insert(0, BENCH_FOLDER)
import sensitivity  # noqa: E402
OOK_RECEIVE = os.environ.get("HOSTS_OOK_RECEIVE", "")
CROSS_BUILD = bool(os.environ.get("HOSTS_EMULATOR"))
KINDS = ("PWM", "PPM", "Manchester")


def run_bench(*arguments):
    return subprocess.run([sys.executable, BENCH, "--ook-receive", OOK_RECEIVE, "--simboard-run", SIMBOARD_RUN]
                          + list(arguments), env=clean_environment({}), capture_output=True, text=True, timeout=1500)


@unittest.skipIf(CROSS_BUILD, "the benchmark runs on the host build")
class SensitivityQuick(unittest.TestCase):
    def test_the_table_is_well_formed_and_40_db_decodes_every_press(self):
        result = run_bench("--quick")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "| SNR (dB) | " + " | ".join("%s: I/Q | %s: learned" % (k, k) for k in KINDS) + " |")
        self.assertEqual(lines[1], "|---:|" + "---:|" * 6)
        rows = {}
        for line in lines[2:4]:
            cells = [cell.strip() for cell in line.strip("|").split("|")]
            self.assertEqual(len(cells), 7, line)
            shares = [re.fullmatch(r"(\d+) %", cell) for cell in cells[1:]]
            self.assertTrue(all(shares), line)
            rows[cells[0]] = [int(share.group(1)) for share in shares]
            self.assertTrue(all(0 <= share <= 100 for share in rows[cells[0]]), line)
        self.assertEqual(list(rows), ["40", "10"])
        self.assertEqual(rows["40"], [100] * 6)
        self.assertRegex(lines[4], r"^\| 90 % point( \| (\d+ dB( or below)?( \(but \d+ dB \d+ %(, \d+ dB \d+ %)*\))?|none)){6} \|$")
        self.assertEqual(lines[5], "")
        for kind, line in zip(KINDS, lines[6:9]):
            self.assertTrue(line.startswith("- %s, rtl_433 `-" % kind), line)
            self.assertRegex(line, r"codes decoded that were not sent: \d+ from the I/Q, \d+ from the learned file\.$")
        self.assertEqual(lines[9:], ["- 3 presses a point; every cell a share of them."])
        self.assertRegex(result.stderr, r"^sensitivity\.py: 6 points in \d+ s\n$")

    def test_at_40_db_thirty_presses_of_each_kind_are_all_learned(self):
        # The recording's own 8-bit rounding is most of its noise then: the
        # RSSI reads it at two levels, and the floor must hold between them.
        result = run_bench("--snr", "40", "--frames", "30")
        self.assertEqual(result.returncode, 0, result.stderr)
        cells = [cell.strip() for cell in result.stdout.splitlines()[2].strip("|").split("|")]
        self.assertEqual(cells, ["40"] + ["100 %"] * 6, result.stdout)

    def test_bad_arguments_are_one_line_and_status_2(self):
        cases = [["--kinds", "pwm,fsk"], ["--frames", "0"]]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                result = run_bench(*arguments)
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.startswith("usage: sensitivity.py "), result.stderr)
                self.assertTrue(result.stderr.endswith(
                    "\nsensitivity.py: error: --kinds takes pwm,ppm,manchester; --frames and --jobs at least 1\n"),
                    result.stderr)
                self.assertEqual(result.returncode, 2)

    def test_a_receiver_that_fails_ends_the_run_in_one_line(self):
        cases = [(["--ook-receive", "/bin/false"], "sensitivity.py: ook_receive on the board ended with status 1\n"),
                 (["--ook-receive", "/nonexistent/ook_receive"],
                  "sensitivity.py: /nonexistent/ook_receive is not a program: build it first (--build DIR)\n")]
        for arguments, err in cases:
            with self.subTest(arguments=arguments):
                result = run_bench("--quick", *arguments)
                self.assertEqual((result.stdout, result.stderr, result.returncode), ("", err, 1))


class GoalPoint(unittest.TestCase):
    """The 90 % point read from a column of shares, and the gap between two."""

    def test_the_point_is_where_the_share_first_falls_short_going_down(self):
        cases = [
            ({40: 1, 20: 1, 10: 0.9, 6: 0.85, 3: 1}, (10, [])),   # a lucky low point after a miss does not count
            ({40: 0.6, 30: 1, 10: 0.95, 6: 0.2}, (10, [40])),  # a miss above the run is named beside it
            ({40: 0.5, 10: 0.1}, (None, [40, 10])),
            ({40: 1, 3: 1}, (3, [])),
        ]
        for shares, expected in cases:
            with self.subTest(shares=shares):
                self.assertEqual(sensitivity.goal_point(shares), expected)
        self.assertEqual(sensitivity.point_text(10, [40], {40: 0.6, 10: 0.95}, 3), "10 dB (but 40 dB 60 %)")
        self.assertEqual(sensitivity.point_text(3, [], {3: 1}, 3), "3 dB or below")

    def test_the_gap_is_a_bound_where_a_point_is_the_lowest_measured(self):
        cases = [
            ((6, 14, 3), "ook_receive behind rtl_433 at the 90 % point by 8 dB"),
            ((3, 14, 3), "ook_receive behind rtl_433 at the 90 % point by 11 dB at least"),
            ((9, 3, 3), "ook_receive ahead of rtl_433 at the 90 % point by 6 dB at least"),
            ((3, 3, 3), "both reach 90 % at the lowest SNR measured"),
            ((6, 6, 3), "level with rtl_433 at the 90 % point"),
            ((6, None, 3), "ook_receive reaches 90 % at no SNR measured"),
        ]
        for points, expected in cases:
            with self.subTest(points=points):
                self.assertEqual(sensitivity.behind_text(*points), expected)


if __name__ == "__main__":
    unittest.main()
