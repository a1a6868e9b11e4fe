#!/usr/bin/env python3
"""Home Assistant's MQTT discovery of the bridge, checked against the keys
its discovery rules name: the device and origin blocks, availability, the
switch, button and device-trigger configs, entities removed from the
settings cleared, and everything announced again when Home Assistant comes
online. A real remote's press reaches the trigger's topic from the radio
service's receiver on the simulated board."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_test import BridgeCase, air_bits, ev1527_pulse_text  # noqa: E402

VERSION = "1.0.0"
PREFIX = "rfm69ook/house"
DEVICE_ID = "rfm69ook_house"
LAMP = '{"Data":"0x5A3C96","Bits":24,"Protocol":1,"Pulse":350,"Repeat":2}'
def write(path, text):
    with open(path, "w") as out:
        out.write(text)
    return path


def remote_board(folder, code=0x5A3C96):
    """The board of the bridge's service: its air has a remote pressing the
    code (a few copies) once, soon after the service starts."""
    air = write(os.path.join(folder, "remote.ook"),
                ";pulse data\n;version 1\n;timescale 1us\n" + ev1527_pulse_text(code, short=464))
    return {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_NOISE": "-140", "SIMBOARD_AIR_IN_START": "100"}


class Discovery(BridgeCase):
    def config_file(self, lines):
        return write(os.path.join(self.folder, "bridge.conf"), "".join(line + "\n" for line in lines))

    def configs(self, watcher):
        """The latest non-empty config on each discovery topic seen."""
        found = {}
        with watcher.lock:
            for topic, payload, _ in watcher.messages:
                if topic.startswith("homeassistant/") and topic.endswith("/config"):
                    found[topic] = json.loads(payload) if payload else None
        return {topic: config for topic, config in found.items() if config is not None}

    def retained_configs(self):
        """What a client that subscribes now is given: the retained configs."""
        late = self.client("homeassistant/+/+/config", "test/marker")
        # The broker sends the retained messages as it takes the subscription,
        # before anything published after it.
        late.publish("test/marker", "after")
        late.wait(lambda: late.on("test/marker"))
        with late.lock:
            return {t: json.loads(p) for t, p, retained in late.messages if retained and p}

    def test_every_entity_has_the_keys_home_assistant_needs(self):
        config = self.config_file(["switch.lamp.on = " + LAMP, "switch.lamp.off = " + LAMP,
                                   "button.bell = " + LAMP,
                                   'remote.garage.open = {"Data":"0x5A3C96","Bits":24,"Protocol":1}',
                                   'remote.garage.close = {"Data":"0x5A3C9E","Bits":24,"Protocol":1}'])
        watcher = self.client("homeassistant/#")
        bridge = self.bridge(PREFIX, ["--config", config])
        self.online(PREFIX)
        expected = {"homeassistant/switch/rfm69ook_house_lamp/config",
                    "homeassistant/button/rfm69ook_house_bell/config",
                    "homeassistant/device_automation/rfm69ook_house_remote_garage_open/config",
                    "homeassistant/device_automation/rfm69ook_house_remote_garage_close/config"}
        watcher.wait(lambda: set(self.configs(watcher)) == expected)
        configs = self.configs(watcher)
        device = {"identifiers": [DEVICE_ID], "name": "RFM69 OOK bridge " + PREFIX,
                  "model": "RFM69 433 MHz OOK bridge (ook_mqtt)", "manufacturer": "rfm69-ook", "sw_version": VERSION}
        origin = {"name": "rfm69-ook", "sw_version": VERSION}
        for topic, kind, command_topic in (
                ("homeassistant/switch/rfm69ook_house_lamp/config", "lamp", PREFIX + "/switch/lamp/set"),
                ("homeassistant/button/rfm69ook_house_bell/config", "bell", PREFIX + "/button/bell/press")):
            entity = configs[topic]
            self.assertEqual(entity["device"], device)
            self.assertEqual(entity["origin"], origin)
            self.assertEqual((entity["name"], entity["unique_id"]), (kind, DEVICE_ID + "_" + kind))
            self.assertEqual((entity["availability_topic"], entity["payload_available"],
                              entity["payload_not_available"]), (PREFIX + "/status", "online", "offline"))
            self.assertEqual(entity["command_topic"], command_topic)
        self.assertEqual(configs["homeassistant/button/rfm69ook_house_bell/config"]["payload_press"], "PRESS")
        for button in ("open", "close"):
            trigger = configs["homeassistant/device_automation/rfm69ook_house_remote_garage_%s/config" % button]
            self.assertEqual({key: trigger[key] for key in ("automation_type", "topic", "payload", "type", "subtype")},
                             {"automation_type": "trigger", "topic": PREFIX + "/remote/garage/action",
                              "payload": button, "type": "button_short_press", "subtype": button})
            self.assertEqual(trigger["device"], {"identifiers": [DEVICE_ID + "_remote_garage"], "name": "garage",
                                                 "model": "433 MHz remote, heard by the RFM69 bridge",
                                                 "via_device": DEVICE_ID})
            self.assertEqual(trigger["origin"], origin)
        # Retained, so that Home Assistant finds them whenever it subscribes.
        self.assertEqual(set(self.retained_configs()), expected)
        # The button is pressed with PRESS in any case.
        errors = self.client(PREFIX + "/error")
        sender = self.client()
        for payload in ("PRESS", "press", "push"):
            sender.publish(PREFIX + "/button/bell/press", payload)
        sender.publish(PREFIX + "/button/door/press", "PRESS")
        errors.wait(lambda: len(errors.on(PREFIX + "/error")) == 2)
        bridge.wait_runs(2)
        self.assertEqual([json.loads(e)["error"] for e in errors.on(PREFIX + "/error")],
                         ["a button takes PRESS", "no button of that name"])
        self.assertEqual(bridge.runs(), 2)
        protocol_1 = air_bits(bridge.report(1))
        self.assertEqual(air_bits(bridge.report(2)), protocol_1)
        self.assertTrue(protocol_1.startswith("1000" * 1 + "1110"), protocol_1[:16])  # 0x5A...: 0 then 1

    def test_entities_removed_from_the_settings_are_cleared(self):
        lines = ["switch.lamp.on = " + LAMP, "switch.lamp.off = " + LAMP, "switch.fan.on = " + LAMP,
                 "switch.fan.off = " + LAMP, "button.bell = " + LAMP,
                 'remote.garage.open = {"Data":"0x5A3C96","Bits":24,"Protocol":1}']
        # Another device's retained config under the same prefix stays.
        other = self.client()
        other.publish("homeassistant/switch/someone_else/config", '{"name":"x","device":{"identifiers":["other"]}}',
                      retain=True)
        first = self.bridge(PREFIX, ["--config", self.config_file(lines)])
        watcher = self.client("homeassistant/#")
        self.online(PREFIX)
        watcher.wait(lambda: len(self.configs(watcher)) == 5)
        first.stop()
        second = self.bridge(PREFIX, ["--config", self.config_file(lines[:2])])
        cleared = ["homeassistant/switch/rfm69ook_house_fan/config", "homeassistant/button/rfm69ook_house_bell/config",
                   "homeassistant/device_automation/rfm69ook_house_remote_garage_open/config"]
        watcher.wait(lambda: all(b"" in watcher.on(topic) for topic in cleared))
        self.assertIsNone(second.process.poll())
        self.assertEqual(set(self.retained_configs()), {"homeassistant/switch/rfm69ook_house_lamp/config",
                                                        "homeassistant/switch/someone_else/config"})

    def test_announced_again_when_home_assistant_comes_online(self):
        config = self.config_file(["switch.lamp.on = " + LAMP, "switch.lamp.off = " + LAMP])
        topic = "homeassistant/switch/rfm69ook_house_lamp/config"
        watcher = self.client(topic)
        self.bridge(PREFIX, ["--config", config])
        self.online(PREFIX)
        watcher.wait(lambda: len(watcher.on(topic)) == 1)
        assistant = self.client()
        assistant.publish("homeassistant/status", "offline")
        assistant.publish("homeassistant/status", "online")
        watcher.wait(lambda: len(watcher.on(topic)) == 2)
        self.assertEqual(watcher.on(topic)[0], watcher.on(topic)[1])

    def test_a_real_remotes_press_fires_its_trigger(self):
        config = self.config_file(['remote.garage.open = {"Data":"0x5A3C96","Bits":24,"Protocol":1}',
                                   'remote.garage.close = {"Data":"0x5A3C9E","Bits":24,"Protocol":1}',
                                   'remote.gate.open = {"Data":"0x5A3C96","Bits":24,"Protocol":2}'])
        listener = self.client(PREFIX + "/remote/#", PREFIX + "/received")
        self.bridge(PREFIX, ["--config", config, "--dio2", "24"], board=remote_board(self.folder))

        def pressed():
            return [line for line in map(json.loads, listener.on(PREFIX + "/received"))
                    if (line.get("protocol"), line.get("code"), line.get("bits")) == (1, 0x5A3C96, 24)]
        listener.wait(lambda: pressed())
        # Each frame heard is published before its trigger: one trigger each.
        listener.wait(lambda: len(listener.on(PREFIX + "/remote/garage/action")) == len(pressed()))
        with listener.lock:
            fired = {(topic, payload) for topic, payload, _ in listener.messages if "/remote/" in topic}
        self.assertEqual(fired, {(PREFIX + "/remote/garage/action", b"open")})


if __name__ == "__main__":
    unittest.main()
