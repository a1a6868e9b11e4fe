#!/usr/bin/env python3
"""Radio.send_somfy and Radio.send_switch in the target's Python, on the
preloaded board, judged by rtl_433 reading the recordings."""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rfm69_ook_test import PackageRun, rtl_433  # noqa: E402


class FamilyPresses(PackageRun):
    maxDiff = None

    def recordings(self):
        # The worker's board run and each ook_send's share the path: the later ones are PATH.PID.
        return sorted(glob.glob(glob.escape(self.iq_path) + "*"), key=os.path.getmtime)

    def test_somfy_presses_take_the_next_rolling_code_from_the_store(self):
        state = os.path.join(self.folder.name, "state")
        self.run_ok("""
            with Radio() as radio:
                radio.send_somfy("blind", "up")
                radio.send_somfy("blind", "down", frames=1)
            """, SIMBOARD_IQ=self.iq_path, RFM69_OOK_STATE_DIR=state)
        with open(os.path.join(state, "somfy-remotes")) as store:
            name, address, last = store.read().splitlines()[1].split()
        self.assertEqual((name, last), ("blind", "2"))
        heard = [(m["id"], m["control"], m["counter"], m["retransmission"])
                 for path in self.recordings() for m in rtl_433(path, "-R", "167")]
        address = int(address, 16)
        self.assertEqual(heard, [(address, "Up (2)", 1, 0), (address, "Up (2)", 1, 1), (address, "Up (2)", 1, 1),
                                 (address, "Down (4)", 2, 0)])

    def test_switch_presses_are_built_by_the_frame_library_and_read_by_rtl_433(self):
        cases = [("0, 'on'", (5, "No", "On", "No", 0)), ("'all', 'off'", (0, "Yes", "Off", "No", 0)),
                 ("3, 'dim', level=12", (3, "No", "On", "Yes", 12))]
        for arguments, fields in cases:
            with self.subTest(arguments=arguments):
                for path in self.recordings():
                    os.unlink(path)
                unit = arguments.replace("0, 'on'", "5, 'on'")
                self.run_ok("with Radio() as radio:\n    radio.send_switch(0x1234567, %s, frames=4)\n" % unit,
                            SIMBOARD_IQ=self.iq_path)
                heard = [(m["id"], m["unit"], m["group_call"], m["command"], m["dim"], m["dim_value"])
                         for path in self.recordings() for m in rtl_433(path, "-R", "15")]
                self.assertEqual(heard, [(0x1234567,) + fields] * 4)

    def test_bad_arguments_are_value_errors_and_a_broken_store_a_radio_error(self):
        state = os.path.join(self.folder.name, "state")
        os.makedirs(state)
        with open(os.path.join(state, "somfy-remotes"), "w") as store:
            store.write("not a store\n")
        result = self.run_ok("""
            with Radio() as radio:
                for call in ("radio.send_somfy('blind', 'open')", "radio.send_somfy('blind', 'up', frames=0)",
                             "radio.send_somfy('a b', 'up')",
                             "radio.send_switch(1 << 26, 0)", "radio.send_switch(1, 16)",
                             "radio.send_switch(1, 0, 'dim', level=16)", "radio.send_switch(1, 0, 'toggle')",
                             "radio.send_somfy('blind', 'up')"):
                    try:
                        eval(call)
                    except (ValueError, RadioError) as error:
                        print(type(error).__name__, error, getattr(error, "status", None))
                radio.send_switch(1, 0, 'on')  # the radio outlives a store it could not keep
                print("sent after")
            """, RFM69_OOK_STATE_DIR=state)
        store = os.path.join(state, "somfy-remotes")
        self.assertEqual(result.stdout.decode().splitlines(), [
            "ValueError a Somfy command is up, down, my, prog, my-up, my-down, up-down, sun-flag or flag None",
            "ValueError frames must be a whole number from 1 to 256, not 0 None",
            "ValueError --somfy takes a remote's name of 1 to 64 letters, digits, '.', '_' or '-', "
            "e.g. --somfy living-room None",
            "ValueError address must be a whole number from 0 to 67108863, not 67108864 None",
            "ValueError unit must be a whole number from 0 to 15, not 16 None",
            "ValueError level must be a whole number from 0 to 15, not 16 None",
            "ValueError command must be on, off or dim, not 'toggle' None",
            "RadioError the Somfy store %s is corrupt (its first line is not the store's); it is left "
            "as it is: restore it, or move it away to start anew None" % store, "sent after"])


if __name__ == "__main__":
    unittest.main()
