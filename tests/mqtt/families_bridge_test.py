#!/usr/bin/env python3
"""The bridge's family entities through a real mosquitto: a cover and a
prog button for each virtual Somfy RTS remote, a switch and a learn button
for each self-learning switch, announced to Home Assistant; what each puts
on the board's air is read by rtl_433 (decoders 167 and 15)."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_test import BRIDGE, RTL_433, BridgeCase  # noqa: E402

PREFIX = "rfm69ook/house"
DEVICE_ID = "rfm69ook_house"
VERSION = "1.0.0"


NEEDS_AIR = unittest.skipUnless(RTL_433, "needs rtl_433")


class FamilyEntities(BridgeCase):
    def setUp(self):
        super().setUp()
        self.state = os.path.join(self.folder, "state")
        previous = os.environ.get("RFM69_OOK_STATE_DIR")
        os.environ["RFM69_OOK_STATE_DIR"] = self.state
        self.addCleanup(lambda: os.environ.pop("RFM69_OOK_STATE_DIR") if previous is None
                        else os.environ.__setitem__("RFM69_OOK_STATE_DIR", previous))
        self.config = os.path.join(self.folder, "bridge.conf")
        with open(self.config, "w") as conf:
            conf.write("somfy.terrace = terrace-awning\nself_learning.lamp = 0x1234567 5\n"
                       "self_learning.all_lights = 0x1234567 all\n")

    def heard(self, bridge, decoder):
        """What rtl_433 decodes from the recording of the bridge's service,
        in order: the bridge is stopped first, so that it is written."""
        bridge.stop()
        result = subprocess.run([RTL_433, "-r", "air1.cu8", "-R", decoder, "-F", "json"], cwd=bridge.folder,
                                capture_output=True, text=True, timeout=600)
        return [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]

    def test_entities_are_announced(self):
        watcher = self.client("homeassistant/#")
        bridge = self.bridge(PREFIX, ["--config", self.config])
        self.online(bridge.prefix)
        topics = {"cover": "homeassistant/cover/rfm69ook_house_somfy_terrace/config",
                  "prog": "homeassistant/button/rfm69ook_house_somfy_terrace_prog/config",
                  "switch": "homeassistant/switch/rfm69ook_house_self_learning_lamp/config",
                  "learn": "homeassistant/button/rfm69ook_house_self_learning_lamp_learn/config"}
        watcher.wait(lambda: all(watcher.on(topic) for topic in topics.values()))
        configs = {kind: json.loads(watcher.on(topic)[0]) for kind, topic in topics.items()}
        # The bridge's device, origin and availability, as its other entities have them.
        device = {"identifiers": [DEVICE_ID], "name": "RFM69 OOK bridge " + PREFIX,
                  "model": "RFM69 433 MHz OOK bridge (ook_mqtt)", "manufacturer": "rfm69-ook", "sw_version": VERSION}
        for kind, config in configs.items():
            with self.subTest(kind=kind):
                self.assertEqual((config["device"], config["origin"]), (device, {"name": "rfm69-ook",
                                                                                 "sw_version": VERSION}))
                self.assertEqual((config["availability_topic"], config["payload_available"],
                                  config["payload_not_available"]), (PREFIX + "/status", "online", "offline"))
        self.assertEqual({k: configs["cover"][k] for k in ("name", "command_topic", "payload_open", "payload_close",
                                                           "payload_stop", "availability_topic")},
                         {"name": "terrace", "command_topic": PREFIX + "/somfy/terrace/set", "payload_open": "OPEN",
                          "payload_close": "CLOSE", "payload_stop": "STOP", "availability_topic": PREFIX + "/status"})
        self.assertEqual((configs["prog"]["command_topic"], configs["prog"]["payload_press"]),
                         (PREFIX + "/somfy/terrace/prog", "PRESS"))
        self.assertEqual((configs["switch"]["command_topic"], configs["switch"]["payload_on"],
                          configs["switch"]["payload_off"]), (PREFIX + "/self_learning/lamp/set", "ON", "OFF"))
        self.assertEqual((configs["learn"]["command_topic"], configs["learn"]["payload_press"]),
                         (PREFIX + "/self_learning/lamp/learn", "PRESS"))
        self.assertEqual(len({c["unique_id"] for c in configs.values()}), 4)
        # Retained, and announced again when Home Assistant comes online.
        late = self.client("homeassistant/cover/+/config")
        late.wait(lambda: late.on(topics["cover"]))
        assistant = self.client()
        assistant.publish("homeassistant/status", "online")
        late.wait(lambda: len(late.on(topics["cover"])) == 2)

    def test_entities_removed_from_the_settings_are_cleared(self):
        first = self.bridge(PREFIX, ["--config", self.config])
        watcher = self.client("homeassistant/#")
        self.online(PREFIX)
        kept = "homeassistant/switch/rfm69ook_house_self_learning_lamp/config"
        cleared = ["homeassistant/cover/rfm69ook_house_somfy_terrace/config",
                   "homeassistant/button/rfm69ook_house_somfy_terrace_prog/config",
                   "homeassistant/switch/rfm69ook_house_self_learning_all_lights/config",
                   "homeassistant/button/rfm69ook_house_self_learning_all_lights_learn/config"]
        watcher.wait(lambda: all(watcher.on(topic) for topic in cleared + [kept]))
        first.stop()
        with open(self.config, "w") as conf:
            conf.write("self_learning.lamp = 0x1234567 5\n")
        second = self.bridge(PREFIX, ["--config", self.config])
        watcher.wait(lambda: all(b"" in watcher.on(topic) for topic in cleared))
        self.assertIsNone(second.process.poll())
        self.assertNotIn(b"", watcher.on(kept))

    @NEEDS_AIR
    def test_cover_commands_go_on_air_at_433_42_mhz_with_rising_codes(self):
        watcher = self.client(PREFIX + "/error")
        bridge = self.bridge(PREFIX, ["--config", self.config], iq=True)
        self.online(bridge.prefix)
        sender = self.client()
        # Payloads in any case.
        for topic, payload in (("set", "open"), ("set", "Stop"), ("set", "CLOSE"), ("prog", "press"),
                               ("set", "UP"), ("prog", "OPEN")):
            sender.publish(PREFIX + "/somfy/terrace/" + topic, payload)
        sender.publish(PREFIX + "/somfy/garage/set", "OPEN")
        watcher.wait(lambda: len(watcher.on(PREFIX + "/error")) == 3)
        bridge.wait_runs(4)
        requests = bridge.requests()
        errors = [json.loads(e)["error"] for e in watcher.on(PREFIX + "/error")]
        self.assertEqual(errors, ["a Somfy cover takes OPEN, CLOSE or STOP on set, PRESS on prog"] * 2 +
                         ["no Somfy cover of that name"])
        with open(os.path.join(self.state, "somfy-remotes")) as store:
            name, address, last = store.read().splitlines()[1].split()
        self.assertEqual((name, last), ("terrace-awning", "4"))
        expected = []
        for counter, control in enumerate(("Up (2)", "My (1)", "Down (4)", "Prog (8)"), 1):
            expected += [(int(address, 16), control, counter, 0)] + [(int(address, 16), control, counter, 1)] * 2
        heard = [(m["id"], m["control"], m["counter"], m["retransmission"]) for m in self.heard(bridge, "167")]
        self.assertEqual(heard, expected)
        self.assertEqual(len(requests), 4)
        self.assertTrue(all(line.startswith("--frequency|433.420|") for line in requests), requests)

    @NEEDS_AIR
    def test_switch_and_learn_go_on_air_as_rtl_433_reads_them(self):
        bridge = self.bridge(PREFIX, ["--config", self.config], iq=True)
        self.online(bridge.prefix)
        sender = self.client()
        sender.publish(PREFIX + "/self_learning/lamp/learn", "Press")
        sender.publish(PREFIX + "/self_learning/lamp/set", "off")
        sender.publish(PREFIX + "/self_learning/all_lights/set", "OFF")
        bridge.wait_runs(3)
        expected = [(0x1234567, 5, "No", "On"), (0x1234567, 5, "No", "Off"), (0x1234567, 0, "Yes", "Off")]
        heard = []  # each command's copies decode alike: one entry a command
        for message in self.heard(bridge, "15"):
            fields = (message["id"], message["unit"], message["group_call"], message["command"])
            if heard[-1:] != [fields]:
                heard.append(fields)
        self.assertEqual(heard, expected)

    def test_bad_entity_lines_are_refused(self):
        cases = [("self_learning.lamp = 0x4000000 1\n", "self_learning.lamp takes ADDRESS UNIT: 26 bits, 0 to 15 or "
                  "all, e.g. 0x1234567 0"),
                 ("self_learning.lamp = 1 16\n", "self_learning.lamp takes ADDRESS UNIT: 26 bits, 0 to 15 or all, "
                  "e.g. 0x1234567 0"),
                 ("somfy.terrace = a/b\n", "somfy.terrace names a virtual remote: 1 to 64 letters, digits, '.', "
                  "'_', '-'"),
                 ("somfy.ter.race = x\n", "somfy.ter.race: NAME is 1 to 32 letters, digits, '_', '-'"),
                 ("self_learning.lamp = 1 2\nself_learning.lamp = 1 3\n", "self_learning.lamp is given twice")]
        for line, problem in cases:
            with self.subTest(line=line):
                with open(self.config, "w") as conf:
                    conf.write(line)
                result = subprocess.run([BRIDGE, "--config", self.config], capture_output=True, text=True, timeout=60)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(result.stderr, "ook_mqtt: %s line %d: %s\nTry 'ook_mqtt --help' for the options.\n"
                                 % (self.config, line.count("\n"), problem))


if __name__ == "__main__":
    unittest.main()
