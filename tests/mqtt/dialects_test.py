#!/usr/bin/env python3
"""Tasmota's and OpenMQTTGateway's dialects, both ways, through mosquitto:
their command topics and payload forms in, what the radio service's receiver on
the simulated board hears out in their shapes on their topics, and a received
frame published back to PREFIX/send replayed (rtl_433 decodes the replay)."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_test import RTL_433, BridgeCase  # noqa: E402
from home_assistant_test import remote_board  # noqa: E402

PREFIX = "rfm69ook/dialects"
DIALECTS = ["--tasmota-topic", "rfbridge", "--gateway-topic", "home/OpenMQTTGateway"]


class Commands(BridgeCase):
    # (topic, payload, ook_send's arguments)
    CASES = [
        ("cmnd/rfbridge/RfSend", '{"Data":"0x7028DC","Bits":24,"Protocol":1,"Pulse":238}',
         "--protocol|1|--bits|24|--pulse|238|--|0x7028DC|"),
        ("cmnd/rfbridge/RfSend", "0x7028DC, 24, 1, 10, 238", "--repeat|10|--protocol|1|--bits|24|--pulse|238|--|0x7028DC|"),
        ("cmnd/rfbridge/rfsend", "7350492", "--protocol|1|--bits|24|--|0x7028DC|"),
        ("cmnd/rfbridge/RFSEND", "123456, 24, 1, 8", "--repeat|8|--protocol|1|--bits|24|--|0x1E240|"),
        ("home/OpenMQTTGateway/commands/MQTTto433", '{"value":1315156,"protocol":1,"length":24,"delay":317}',
         "--protocol|1|--bits|24|--pulse|317|--|0x141154|"),
        (PREFIX + "/send", '{"RfSend":{"Data":"0x7028DC","Pulse":238}}', "--protocol|1|--bits|24|--pulse|238|--|0x7028DC|"),
        (PREFIX + "/send", "0x7028DC, 24, 1, 10, 238", "--repeat|10|--protocol|1|--bits|24|--pulse|238|--|0x7028DC|"),
    ]

    def test_their_topics_and_forms_go_on_air(self):
        bridge = self.bridge(PREFIX, DIALECTS)
        watcher = self.client("stat/rfbridge/RESULT", PREFIX + "/error")
        self.online(PREFIX)
        sender = self.client()
        for topic, payload, _ in self.CASES:
            sender.publish(topic, payload)
        sender.publish("cmnd/rfbridge/Power", "ON")
        sender.publish("cmnd/rfbridge/RfSend", "0x7028DC, 99")
        bridge.wait_runs(len(self.CASES))
        watcher.wait(lambda: len(watcher.on(PREFIX + "/error")) == 2)
        self.assertEqual(bridge.requests(), [expected for _, _, expected in self.CASES])
        self.assertEqual([json.loads(e)["error"] for e in watcher.on(PREFIX + "/error")],
                         ["of Tasmota's commands, only RfSend is taken",
                          "RfSend's the bits takes a whole number, 1 to 64"])
        watcher.wait(lambda: len(watcher.on("stat/rfbridge/RESULT")) == 4)
        self.assertEqual(set(watcher.on("stat/rfbridge/RESULT")), {b'{"RfSend":"Done"}'})

    def test_off_unless_set(self):
        bridge = self.bridge(PREFIX)
        self.online(PREFIX)
        sender = self.client()
        sender.publish("cmnd/rfbridge/RfSend", "7350492")
        sender.publish("home/OpenMQTTGateway/commands/MQTTto433", '{"value":1315156}')
        sender.publish(PREFIX + "/send", "7350492")
        bridge.wait_runs(1)
        self.assertEqual(bridge.requests(), ["--protocol|1|--bits|24|--|0x7028DC|"])


class Received(BridgeCase):
    def test_frames_heard_in_their_shapes_and_replayed(self):
        topics = ["tele/rfbridge/RESULT", "home/OpenMQTTGateway/433toMQTT", PREFIX + "/received"]
        listener = self.client(*topics)
        bridge = self.bridge(PREFIX, DIALECTS + ["--dio2", "24"], iq=True, board=remote_board(self.folder))

        def heard():
            return [line for line in map(json.loads, listener.on(PREFIX + "/received"))
                    if (line.get("protocol"), line.get("code"), line.get("bits")) == (1, 0x5A3C96, 24)]
        def recognised():  # every line with a protocol gets the dialects' shapes, in order
            return [line for line in map(json.loads, listener.on(PREFIX + "/received")) if "protocol" in line]
        listener.wait(lambda: heard())
        line = heard()[0]
        index = recognised().index(line)
        listener.wait(lambda: len(listener.on(topics[0])) > index and len(listener.on(topics[1])) > index)
        tasmota = json.loads(listener.on(topics[0])[index])
        self.assertEqual(tasmota["RfReceived"], {"Data": "0x5A3C96", "Bits": 24, "Protocol": 1,
                                                 "Pulse": line["pulse_length"]})
        self.assertEqual(tasmota["Time"], line["time"][:19])
        self.assertEqual(json.loads(listener.on(topics[1])[index]), {"value": 0x5A3C96, "protocol": 1, "length": 24,
                                                                 "delay": line["pulse_length"]})
        # Published back unchanged, the line is sent again.
        raw = [m for m in listener.on(PREFIX + "/received") if json.loads(m) == line][0]
        self.client().publish(PREFIX + "/send", raw)
        bridge.wait_runs(1)
        self.assertEqual(bridge.requests(), ["--protocol|1|--bits|24|--pulse|%d|--|0x5A3C96|" % line["pulse_length"]])
        if RTL_433:
            bridge.stop()  # the service writes its recording as it ends
            result = subprocess.run([RTL_433, "-r", "air1.cu8", "-R", "30", "-F", "json"], cwd=bridge.folder,
                                    capture_output=True, text=True, timeout=600)
            decoded = {(m["id"], m["cmd"]) for m in map(json.loads, result.stdout.splitlines()) if m}
            self.assertEqual(decoded, {(0x5A3C, 0x96)}, result.stdout)


if __name__ == "__main__":
    unittest.main()
