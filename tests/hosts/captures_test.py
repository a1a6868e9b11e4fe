#!/usr/bin/env python3
"""Real air: rtl_433's public test captures (I/Q recorded with an SDR in
real homes, beside the checkout in ../shared/captures/) played as the
board's air input. ook_receive with its defaults and only --frequency
learns each; rtl_433 decodes the learned file to what it decodes from the
capture itself, and ook_send's replay of it, recorded by the board,
decodes the same again.

Run by CMake with the environment of test_hosts.py.
"""
import glob
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import run_target  # noqa: E402
from air_run import AirRun  # noqa: E402

OOK_RECEIVE = os.environ.get("HOSTS_OOK_RECEIVE", "")
CHECKOUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CAPTURES = os.path.join(os.path.dirname(CHECKOUT), "shared", "captures")
# What depends on the receiver, not on the device (the captures' README).
RECEIVER_FIELDS = {"time", "mod", "freq", "freq1", "freq2", "rssi", "snr", "noise"}


def device_messages(lines):
    return {json.dumps({k: v for k, v in json.loads(line).items() if k not in RECEIVER_FIELDS}, sort_keys=True)
            for line in lines if line.startswith("{")}


class RealCaptures(AirRun):
    def captures(self):
        found = sorted(glob.glob(os.path.join(CAPTURES, "*.cu8")))
        self.assertTrue(found, "no captures in %s: the tests need rtl_433's captures in ../shared/captures/ "
                               "beside the checkout (%s)" % (CAPTURES, CHECKOUT))
        return found

    def decoded(self, name):
        result = self.run_rtl_433(["-q", "-r", name, "-F", "json"])
        self.assertEqual(result.returncode, 0, result.stderr)
        return device_messages(result.stdout.splitlines())

    def learn(self, capture, learned, devices):
        # The capture starts once the receiver listens: its noise comes all
        # at once, as when a device in the house is switched on. With the
        # GPIO character device the edges are its events, else level reads.
        result = run_target(["--frequency", "433.92", "--timeout", "2", "-w", learned],
                            self.report_settings(SIMBOARD_AIR_IN=capture, SIMBOARD_AIR_IN_START="400",
                                                 SIMBOARD_DEVICES=devices),
                            program=OOK_RECEIVE)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        return [json.loads(line) for line in result.stdout.splitlines()]

    def test_each_learned_file_decodes_and_replays_as_the_capture(self):
        for capture, devices in [(c, d) for c in self.captures() for d in ("mem,gpiomem", "mem,gpiomem,gpiochip")]:
            name = os.path.basename(capture)
            with self.subTest(name, devices=devices):
                with open(capture[:-len(".cu8")] + ".json") as reference_file:
                    reference = device_messages(reference_file.read().splitlines())
                self.assertTrue(reference)
                learned = os.path.join(self.folder.name, "learned.ook")
                if os.path.exists(learned):
                    os.remove(learned)
                frames = self.learn(capture, learned, devices)
                self.assertTrue(frames)
                times = [frame["time"] for frame in frames]
                self.assertEqual(times, sorted(times))
                self.assertEqual(self.decoded("learned.ook"), reference)
                self.send(["learned.ook"])
                self.assertEqual(self.decoded("air.cu8"), reference)

    def send(self, arguments, **settings):
        return super().send([os.path.join(self.folder.name, arguments[0])] + arguments[1:], **settings)


class CapturesAtHand(unittest.TestCase):
    def test_a_missing_folder_fails_with_where_it_was_looked_for(self):
        # The check the suite relies on: it fails, never passes, without them.
        probe = RealCaptures("captures")
        global CAPTURES
        kept, CAPTURES = CAPTURES, os.path.join(CHECKOUT, "no-such-folder")
        try:
            with self.assertRaises(AssertionError) as failure:
                probe.captures()
        finally:
            CAPTURES = kept
        self.assertIn("no captures in %s" % os.path.join(CHECKOUT, "no-such-folder"), str(failure.exception))


if __name__ == "__main__":
    unittest.main()
