#!/usr/bin/env python3
"""bench/noise_hour.py in a short form: ook_receive on the board hearing
Gaussian noise alone reports no frame, and its resident memory in the last
half of the run is no higher than in the first.

Run by CMake with the environment of test_hosts.py, on the host build only,
without the sanitizers (under an emulator the board's noise is slow to make).
"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from target_run import SIMBOARD_RUN, clean_environment  # noqa: E402

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "noise_hour.py")
OOK_RECEIVE = os.environ.get("HOSTS_OOK_RECEIVE", "")
CROSS_BUILD = bool(os.environ.get("HOSTS_EMULATOR"))
SANITIZERS = os.environ.get("HOSTS_SANITIZERS") == "1"


# Memory is measured: not under the sanitizers, whose allocator holds freed
# memory back on purpose.
@unittest.skipIf(CROSS_BUILD or SANITIZERS, "the benchmark runs on the host build without the sanitizers")
class NoiseAlone(unittest.TestCase):
    def test_twenty_seconds_of_noise_make_no_frame_and_memory_stays_flat(self):
        result = subprocess.run([sys.executable, BENCH, "--seconds", "20",
                                 "--ook-receive", OOK_RECEIVE, "--simboard-run", SIMBOARD_RUN],
                                env=clean_environment({}), capture_output=True, text=True, timeout=900)
        self.assertEqual((result.stderr, result.returncode), ("", 0), result.stdout)
        lines = result.stdout.splitlines()
        # The board's own report: 20 s of board time passed.
        board_ms = float(re.match(r"noise -90 dBm, 20 s of board time \((\d+) ms", lines[0]).group(1))
        self.assertGreaterEqual(board_ms, 20000)
        self.assertEqual(lines[1], "frames reported: 0")
        samples = int(re.match(r"memory sampled (\d+) times", lines[2]).group(1))
        self.assertGreaterEqual(samples, 4)
        self.assertRegex(lines[3], r"first half's peak \d+ kB, last half's \d+ kB: flat$")


if __name__ == "__main__":
    unittest.main()
