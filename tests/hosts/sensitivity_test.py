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

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "sensitivity.py")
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
        self.assertRegex(lines[4], r"^\| 90 % point( \| (\d+ dB( or below)?|none)){6} \|$")
        self.assertEqual(lines[5], "")
        for kind, line in zip(KINDS, lines[6:9]):
            self.assertTrue(line.startswith("- %s, rtl_433 `-" % kind), line)
            self.assertRegex(line, r"codes decoded that were not sent: \d+ from the I/Q, \d+ from the learned file\.$")
        self.assertEqual(lines[9:], ["- 3 presses a point; every cell a share of them."])
        self.assertRegex(result.stderr, r"^sensitivity\.py: 6 points in \d+ s\n$")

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


if __name__ == "__main__":
    unittest.main()
