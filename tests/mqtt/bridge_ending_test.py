#!/usr/bin/env python3
"""How ook_mqtt ends, and what it keeps: every signal that ends the bridge
ends what it started (the send on air cut to standby, the receiver gone),
says offline, and the commands it took but did not send go out after the
next start, in order.

The bridges, their sender wrapper and the broker are bridge_test's; the
receiver here is the real ook_receive on a board of its own, so that its
report says the mode the chip was left in."""
import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_test import (BRIDGE, BROKER, OOK_SEND, SIMBOARD_RUN, WAIT_S, BridgeCase,  # noqa: E402
                         pwm_pulse_text, wait_until)

OOK_RECEIVE = os.path.join(os.path.dirname(OOK_SEND), "ook_receive") if OOK_SEND else ""
# Past any bound a bridge may put on air: 65535 times a carrier of 100 s.
ENDLESS = json.dumps({"raw": [100000000], "repeat": 65535})

RECEIVER = """#!/bin/sh
echo $$ > '{folder}/receiver.pid'
export SIMBOARD_REPORT=/dev/null SIMBOARD_REPORT_JSON='{folder}/receiver.json'
exec '{simboard_run}' '{ook_receive}' "$@"
"""


def last_mode(report):
    return report["mode_changes"][-1]["mode"]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open("/proc/%d/stat" % pid) as stat:  # a zombie has ended
        return stat.read().rsplit(")", 1)[1].split()[0] != "Z"


def ended(process):
    """Waits (long: a busy machine) for the bridge to end; False when it
    did not, and then it is killed."""
    try:
        process.wait(timeout=WAIT_S)
        return True
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return False


@unittest.skipUnless(BRIDGE and BROKER, "needs ook_mqtt and mosquitto")
class Ending(BridgeCase):
    def test_a_stop_cuts_the_send_on_air_to_standby_and_says_offline(self):
        for ending in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(ending=ending):
                bridge = self.bridge("rfm69ook/stop%d" % ending)
                watcher = self.online(bridge.prefix)
                errors = self.client(bridge.prefix + "/error")
                self.client().publish_all(bridge.prefix + "/send", [ENDLESS])
                wait_until(lambda: os.path.exists(os.path.join(bridge.folder, "events")), "the send")
                bridge.process.send_signal(ending)
                self.assertTrue(ended(bridge.process), "the bridge went on after the signal")
                self.assertEqual(bridge.process.returncode, 0, bridge.log())
                report = bridge.report(1)
                self.assertEqual(last_mode(report), "standby")
                self.assertEqual(report["packets"][-1]["end"], "cut")
                watcher.wait(lambda: watcher.on(bridge.prefix + "/status")[-1:] == [b"offline"])
                errors.wait(lambda: errors.on(bridge.prefix + "/error"))
                self.assertEqual(json.loads(errors.on(bridge.prefix + "/error")[0])["error"],
                                 "ook_send stopped: the bridge is ending")

    @unittest.skipUnless(SIMBOARD_RUN and os.path.exists(OOK_RECEIVE), "needs ook_receive on the board")
    def test_any_ending_signal_ends_the_receiver_in_standby(self):
        # (signal, the bridge's status): one asked for, two it used to miss,
        # and the one no process can catch.
        cases = [(signal.SIGTERM, 0), (signal.SIGUSR1, -signal.SIGUSR1), (signal.SIGRTMIN + 3, -signal.SIGRTMIN - 3),
                 (signal.SIGKILL, -signal.SIGKILL)]
        for ending, status in cases:
            with self.subTest(ending=ending):
                prefix = "rfm69ook/rx%d" % ending
                folder = os.path.join(self.folder, "receiver%d" % ending)
                os.makedirs(folder)
                receiver = os.path.join(folder, "receive.sh")
                with open(receiver, "w") as script:
                    script.write(RECEIVER.format(folder=folder, simboard_run=SIMBOARD_RUN, ook_receive=OOK_RECEIVE))
                os.chmod(receiver, 0o755)
                bridge = self.bridge(prefix, ["--receiver", receiver, "--dio2", "24"])
                watcher = self.online(prefix)
                pid_file = os.path.join(folder, "receiver.pid")
                wait_until(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file), "the receiver")
                with open(pid_file) as pid_text:
                    pid = int(pid_text.read())
                bridge.process.send_signal(ending)
                self.assertTrue(ended(bridge.process))
                self.assertEqual(bridge.process.returncode, status, bridge.log())
                wait_until(lambda: not alive(pid), "the receiver to end with the bridge")
                wait_until(lambda: os.path.exists(os.path.join(folder, "receiver.json")), "the receiver's report")
                with open(os.path.join(folder, "receiver.json")) as report:
                    self.assertEqual(last_mode(json.load(report)), "standby")
                watcher.wait(lambda: watcher.on(prefix + "/status")[-1:] == [b"offline"])


@unittest.skipUnless(BRIDGE and BROKER, "needs ook_mqtt and mosquitto")
class KeptCommands(BridgeCase):
    def test_commands_taken_go_out_after_a_restart_in_order(self):
        # (how the bridge ends, the frames sent after its restart): a stop
        # cuts the one on air (with a reply) and keeps the rest; a kill
        # keeps all, the one it had started too.
        for ending, after in ((signal.SIGTERM, [1, 2, 3, 4]), (signal.SIGKILL, [0, 1, 2, 3, 4])):
            with self.subTest(ending=ending):
                bridge = self.bridge("rfm69ook/kept%d" % ending)
                self.online(bridge.prefix)
                bridge.hold()
                self.client().publish_all(bridge.prefix + "/send", [pwm_pulse_text(n)[0] for n in range(5)])
                bridge.wait_log("command 5 queued")
                bridge.stop(ending)
                self.assertEqual(bridge.runs(), 0)
                bridge.release()
                before = len(bridge.log())
                bridge.start()
                wait_until(lambda: bridge.log()[before:].count(" sent\n") == len(after), "the kept commands sent")
                self.assert_pwm_frames(bridge, after)
                self.assertNotIn("not sent", bridge.log()[before:])
                self.assertEqual(bridge.runs(), len(after))
                spool = os.path.join(bridge.folder, "ook_mqtt")
                wait_until(lambda: all(not os.listdir(os.path.join(spool, name)) for name in os.listdir(spool)),
                           "the kept commands' files to go once sent")

    def test_a_folder_for_commands_that_cannot_be_made_is_refused(self):
        result = subprocess.run([BRIDGE, "--port", "1", "--spool", "/dev/null/commands"], capture_output=True,
                                timeout=WAIT_S)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(result.stderr,
                         b"ook_mqtt: cannot make the folder for commands /dev/null/commands: Not a directory\n")


if __name__ == "__main__":
    unittest.main()
