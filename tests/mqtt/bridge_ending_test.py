#!/usr/bin/env python3
"""How ook_mqtt ends, and what it keeps: every signal that ends the bridge
ends what it started (the radio service of its own, the send on air cut to
standby), says offline, and the commands it took but did not send go out
after the next start, in order.

The bridges, their service wrapper and the broker are bridge_test's."""
import fcntl
import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_test import (BRIDGE, BROKER, WAIT_S, Bridge, BridgeCase, alive, pwm_pulse_text,  # noqa: E402
                         wait_until)

# A carrier of 4.9 s: within the service's bound of 5 s, and long enough
# on the real-time board for a signal to come while it is on air.
LONG_US = 4900000


def air_bits_of(frame):
    return "".join("{:08b}".format(byte) for byte in frame)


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
    # (signal, the bridge's status, the reply for the send it cut): the
    # three that ask for a stop, two it used to miss, and the one no process
    # can catch (its service ends with it, but nobody is left to reply).
    CASES = [(signal.SIGTERM, 0, True), (signal.SIGINT, 0, True), (signal.SIGHUP, 0, True),
             (signal.SIGUSR1, -signal.SIGUSR1, True), (signal.SIGRTMIN + 3, -signal.SIGRTMIN - 3, True),
             (signal.SIGKILL, -signal.SIGKILL, False)]

    def test_every_ending_signal_cuts_the_send_to_standby_and_says_offline(self):
        for ending, status, replied in self.CASES:
            with self.subTest(ending=ending):
                bridge = self.bridge("rfm69ook/end%d" % ending, board={"SIMBOARD_PACE": "realtime"})
                watcher = self.online(bridge.prefix)
                errors = self.client(bridge.prefix + "/error")
                self.client().publish_all(bridge.prefix + "/send", [json.dumps({"raw": [LONG_US]})])
                bridge.wait_log("to the radio service")
                time.sleep(2)  # into the carrier's 4.9 s: the board's report says where it was cut
                service = bridge.service_pid()
                bridge.process.send_signal(ending)
                self.assertTrue(ended(bridge.process), "the bridge went on after the signal")
                self.assertEqual(bridge.process.returncode, status, bridge.log())
                wait_until(lambda: not alive(service), "the bridge's service to end with it")
                with open(os.path.join(bridge.folder, "service-1.json")) as report:
                    facts = json.load(report)
                self.assertEqual(facts["mode_changes"][-1]["mode"], "standby")
                self.assertTrue(0 < facts["air"]["time_ns"] < LONG_US * 1000, facts["air"])
                watcher.wait(lambda: watcher.on(bridge.prefix + "/status")[-1:] == [b"offline"])
                if replied:
                    errors.wait(lambda: errors.on(bridge.prefix + "/error"))
                    self.assertEqual(json.loads(errors.on(bridge.prefix + "/error")[0])["error"],
                                     "cut short: the bridge is ending")


@unittest.skipUnless(BRIDGE and BROKER, "needs ook_mqtt and mosquitto")
class ServiceEnds(BridgeCase):
    def test_a_service_killed_during_a_send_is_one_reply_and_the_next_goes_out(self):
        bridge = self.bridge("rfm69ook/killed", board={"SIMBOARD_PACE": "realtime"})
        errors = self.client(bridge.prefix + "/error")
        self.online(bridge.prefix)
        sender = self.client()
        sender.publish_all(bridge.prefix + "/send", [json.dumps({"raw": [LONG_US]})])
        bridge.wait_log("to the radio service")
        time.sleep(2)  # into the carrier
        os.kill(bridge.service_pid(), signal.SIGKILL)
        errors.wait(lambda: errors.on(bridge.prefix + "/error"))
        reply = json.loads(errors.on(bridge.prefix + "/error")[0])
        self.assertTrue(reply["error"].startswith("the radio service ended: "), reply)
        sender.publish_all(bridge.prefix + "/send", [pwm_pulse_text(6)[0]])
        bridge.wait_log("command 2 sent")
        self.assertIsNone(bridge.process.poll())
        # A service of its own again, for the next command.
        self.assertTrue(air_bits_of(bridge.frames(first_run=2)[0]).startswith(pwm_pulse_text(6)[1]))


    def test_a_service_gone_between_commands_costs_none(self):
        bridge = self.bridge("rfm69ook/gone")
        errors = self.client(bridge.prefix + "/error")
        self.online(bridge.prefix)
        sender = self.client()
        sender.publish_all(bridge.prefix + "/send", [pwm_pulse_text(1)[0]])
        bridge.wait_log("command 1 sent")
        service = bridge.service_pid()
        os.kill(service, signal.SIGKILL)
        wait_until(lambda: not alive(service), "the service gone")
        sender.publish_all(bridge.prefix + "/send", [pwm_pulse_text(2)[0]])
        wait_until(lambda: re.search(r"command 2 (?:sent|not sent)", bridge.log()), "command 2 done")
        self.assertIn("command 2 sent", bridge.log())
        self.assertEqual(errors.on(bridge.prefix + "/error"), [])
        self.assertTrue(air_bits_of(bridge.frames(first_run=2)[0]).startswith(pwm_pulse_text(2)[1]))

    def test_a_hung_service_is_one_reply_and_the_next_goes_out(self):
        bridge = self.bridge("rfm69ook/hung")
        errors = self.client(bridge.prefix + "/error")
        self.online(bridge.prefix)
        bridge.hold()  # the service stopped: it takes the send and never answers
        sender = self.client()
        sender.publish_all(bridge.prefix + "/send", [pwm_pulse_text(1)[0], pwm_pulse_text(2)[0]])
        errors.wait(lambda: errors.on(bridge.prefix + "/error"))
        bridge.held = False  # the bridge killed it
        reply = json.loads(errors.on(bridge.prefix + "/error")[0])
        self.assertEqual(reply["error"], "the radio service did not answer in 90 s")
        bridge.wait_log("command 2 sent")
        self.assertEqual(len(errors.on(bridge.prefix + "/error")), 1)
        self.assertTrue(air_bits_of(bridge.frames(first_run=2)[0]).startswith(pwm_pulse_text(2)[1]))


@unittest.skipUnless(BRIDGE and BROKER, "needs ook_mqtt and mosquitto")
class RadioHeld(BridgeCase):
    """The radio's lock held by a process that is no service (a standalone
    ook_send, or a service still ending): the bridge waits for it."""

    def hold_the_radio(self, socket_path):
        lock = open(socket_path + ".lock", "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
        with open("/proc/self/comm") as comm:
            lock.write("%d %s\n" % (os.getpid(), comm.read().strip()))
        lock.flush()
        self.addCleanup(lock.close)
        return lock

    def test_a_holder_that_lets_go_is_waited_for(self):
        bridge = Bridge(self.folder, self.broker.port, "rfm69ook/held")
        lock = self.hold_the_radio(os.path.join(bridge.folder, "radio.sock"))
        bridge.start()
        self.addCleanup(bridge.stop)
        time.sleep(1)  # the bridge waits meanwhile
        self.assertFalse(os.path.exists(os.path.join(bridge.folder, "service.pid")))
        lock.close()
        self.online(bridge.prefix)
        self.client().publish_all(bridge.prefix + "/send", [pwm_pulse_text(4)[0]])
        bridge.wait_log("command 1 sent")
        self.assert_pwm_frames(bridge, [4])

    def test_a_holder_that_keeps_it_is_named(self):
        socket_path = os.path.join(self.folder, "radio.sock")
        self.hold_the_radio(socket_path)
        with open("/proc/self/comm") as comm:
            holder = "PID %d (%s)" % (os.getpid(), comm.read().strip())
        result = subprocess.run([BRIDGE, "--port", str(self.broker.port), "--socket", socket_path,
                                 "--spool", os.path.join(self.folder, "spool")], capture_output=True, timeout=WAIT_S)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(result.stderr, ("ook_mqtt: the radio is held by %s\n" % holder).encode())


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
                before = len(bridge.log())
                bridge.start()
                wait_until(lambda: bridge.log()[before:].count(" sent\n") == len(after), "the kept commands sent")
                self.assertNotIn("not sent", bridge.log()[before:])
                frames = bridge.frames(first_run=2)  # the service of the second start
                expected = [pwm_pulse_text(number)[1] for number in after]
                self.assertEqual([air_bits_of(frame)[:len(bits)] for frame, bits in zip(frames, expected)], expected)
                self.assertEqual(len(frames), len(after))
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
