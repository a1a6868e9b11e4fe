#!/usr/bin/env python3
"""ook_receive names the two families with their fields, heard as I/Q in
noise at their own carriers: a Somfy RTS press at 433.42 MHz (the board's
recording of ook_send's press) and a self-learning switch at 433.92 MHz
(synthesised here from its timing, T = 270 us as a real remote has it).

Run by CMake with the environment of test_hosts.py.
"""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_hosts import run_target  # noqa: E402
import ev1527_iq  # noqa: E402
from air_run import AirRun  # noqa: E402
from ook_receive_test import OOK_RECEIVE, board_hears  # noqa: E402

# (level of the remote, noise floor) in dBm: strong, and 20 dB over the noise.
CONDITIONS = [("-60", "-100"), ("-80", "-100")]


def switch_pairs(address, unit, on, group=False, unit_us=270, frames=4):
    """(on, off) pairs of a switch press: sync, address, group, on/off, unit, pause."""
    bits = [(address >> bit) & 1 for bit in range(25, -1, -1)] + [int(group), int(on)]
    bits += [(unit >> bit) & 1 for bit in range(3, -1, -1)]
    short, long = (unit_us, unit_us), (unit_us, 5 * unit_us)
    frame = [(unit_us, 10 * unit_us)] + [pair for bit in bits for pair in ((long, short) if bit else (short, long))]
    return (frame + [(unit_us, 40 * unit_us)]) * frames


class FamiliesHeard(AirRun):
    def setUp(self):
        super().setUp()
        if not board_hears():
            self.skipTest("the simulated board takes no air input (SIMBOARD_AIR_IN) yet")

    def heard(self, air, arguments, level, noise, frames):
        settings = self.report_settings(SIMBOARD_AIR_IN=air, SIMBOARD_AIR_IN_START="400",
                                        SIMBOARD_AIR_IN_LEVEL=level, SIMBOARD_AIR_IN_NOISE=noise)
        result = run_target(arguments + ["--threshold", "fixed:40", "--frames", str(frames), "--timeout", "1"],
                            settings, program=OOK_RECEIVE)
        self.assertIn(result.returncode, (0, 1), result.stderr)
        return [json.loads(line) for line in result.stdout.decode().splitlines() if line.startswith("{")]

    def test_a_somfy_press_is_named_with_its_fields_at_433_42_mhz(self):
        state = os.path.join(self.folder.name, "state")
        air = os.path.join(self.folder.name, "somfy_433.42M_250k.cu8")
        result = run_target(["--somfy", "blind", "--command", "my-down"],
                            {"SIMBOARD_IQ": air, "RFM69_OOK_STATE_DIR": state})
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(state, "somfy-remotes")) as store:
            address = int(store.read().splitlines()[1].split()[1], 16)
        # The press's repeats follow within the adaptive reset gap: one frame,
        # named by its first Somfy frame.
        for level, noise in CONDITIONS:
            with self.subTest(level=level, noise=noise):
                frames = self.heard(air, ["--frequency", "433.42"], level, noise, 4)
                named = [(f["family"], f["address"], f["command"], f["counter"], f["repeat"])
                         for f in frames if "family" in f]
                self.assertEqual(named, [("somfy-rts", address, "my-down", 1, False)])
                self.assertEqual(len(frames), 1, frames)
        # 500 kHz off the carrier of 433.92 MHz: the channel filter keeps a
        # remote 20 dB over the noise out at the default 200 kHz, and a strong
        # one out at 100 kHz.
        for level, bandwidth in (("-80", []), ("-60", ["--bandwidth", "100"])):
            with self.subTest(level=level, bandwidth=bandwidth):
                frames = self.heard(air, bandwidth, level, "-100", 4)
                self.assertEqual([f for f in frames if "family" in f], [])

    def test_a_switch_is_named_with_its_fields_at_433_92_mhz(self):
        cases = [(0x1234567, 5, True, False), (0x3FFFFFF, 0, False, True), (0x0000001, 15, True, False)]
        for address, unit, on, group in cases:
            air = os.path.join(self.folder.name, "switch_433.92M_250k.cu8")
            with open(air, "wb") as out:
                out.write(ev1527_iq.keyed_samples(switch_pairs(address, unit, on, group)))
            for level, noise in CONDITIONS:
                with self.subTest(address=hex(address), level=level, noise=noise):
                    frames = self.heard(air, [], level, noise, 4)
                    named = {(f["family"], f["address"], f["group"], f["unit"], f["command"])
                             for f in frames if "family" in f}
                    self.assertEqual(named, {("self-learning", address, group, unit, "on" if on else "off")})


if __name__ == "__main__":
    unittest.main()
