#!/usr/bin/env python3
"""What the bridge hears: with DIO2 wired, every frame the radio service's
receiver hears is published on PREFIX/received as ook_receive's JSON object,
and receiving goes on around each send: a frame that comes 50 ms after a
send has ended is heard.

The air is a train of protocol-1 frames, each its own code, one every
PERIOD_MS of board time from START_MS on, played to the service's board in
real-time pace; the board's report says when the transmitter was on."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_test import BRIDGE, BROKER, BridgeCase  # noqa: E402

SHORT_US = 464
PERIOD_MS = 100
START_MS = 2000
FRAMES = 40
FIRST_CODE = 0x5A0000


def board(air):
    """Real-time pace, and DIO2's edges through the GPIO character device,
    stamped as they come (as the kernel does), not polled."""
    return {"SIMBOARD_PACE": "realtime", "SIMBOARD_DEVICES": "mem,gpiochip", "SIMBOARD_AIR_IN": air,
            "SIMBOARD_AIR_IN_START": str(START_MS), "SIMBOARD_AIR_IN_NOISE": "-140"}


def train(path):
    """FRAMES protocol-1 packets, code FIRST_CODE + n at START_MS + n x
    PERIOD_MS: 24 bits and the sync, then silence up to the next."""
    with open(path, "w") as air:
        for number in range(FRAMES):
            code = FIRST_CODE + number
            pairs = [(3 * SHORT_US, SHORT_US) if (code >> bit) & 1 else (SHORT_US, 3 * SHORT_US)
                     for bit in range(23, -1, -1)]
            length = sum(on + off for on, off in pairs) + SHORT_US
            pairs.append((SHORT_US, PERIOD_MS * 1000 - length))
            air.write(";ook %d pulses\n" % len(pairs) + "".join("%d %d\n" % p for p in pairs) + ";end\n")


def starts_ns(code):
    return (START_MS + (code - FIRST_CODE) * PERIOD_MS) * 1000000


def transmissions(report):
    """(start, end) in board ns of each time the transmitter was on."""
    on, spans = None, []
    for change in report["mode_changes"]:
        if change["mode"] == "transmit":
            on = change["time_ns"]
        elif on is not None:
            spans.append((on, change["time_ns"]))
            on = None
    return spans


@unittest.skipUnless(BRIDGE and BROKER, "needs ook_mqtt and mosquitto")
class Receiving(BridgeCase):
    def test_frames_are_published_and_one_50_ms_after_a_send_is_heard(self):
        air = os.path.join(self.folder, "train.ook")
        train(air)
        listener = self.client("rfm69ook/rx/received")
        bridge = self.bridge("rfm69ook/rx", ["--dio2", "24"], board=board(air))
        self.online(bridge.prefix)
        # The train has begun: a whole frame heard.
        listener.wait(lambda: any(json.loads(m).get("bits") == 24 for m in listener.on(bridge.prefix + "/received")))
        self.client().publish_all(bridge.prefix + "/send", [json.dumps({"raw": [500000, -10000]})])
        bridge.wait_log("command 1 sent")
        last = FIRST_CODE + FRAMES - 1
        # Near the train's end (a loaded machine's real-time board may miss
        # a frame here and there, so not the last one itself).
        listener.wait(lambda: any(json.loads(m).get("code", 0) >= last - 4
                                  for m in listener.on(bridge.prefix + "/received")))
        bridge.stop()
        heard = [json.loads(message) for message in listener.on(bridge.prefix + "/received")]
        for frame in heard:  # in ook_receive's schema (one cut by the send's start may be short)
            self.assertIsInstance(frame["pulses"], list)
            self.assertIsInstance(frame["gaps"], list)
        codes = [frame["code"] for frame in heard if (frame.get("protocol"), frame.get("bits")) == (1, 24)]
        self.assertEqual(codes, sorted(set(codes)), "frames repeated or out of order")
        with open(os.path.join(bridge.folder, "service-1.json")) as report:
            spans = transmissions(json.load(report))
        self.assertEqual(len(spans), 1, spans)
        send_end = spans[0][1]
        # The first frame that starts 50 ms or more after the send's end
        # (within 50 to 50 + PERIOD_MS ms of it) is heard whole.
        first_after = next(code for code in range(FIRST_CODE, last + 1) if starts_ns(code) >= send_end + 50000000)
        self.assertIn(first_after, codes, "the frame at %d ns, after the send's end at %d ns, was not heard"
                      % (starts_ns(first_after), send_end))


if __name__ == "__main__":
    unittest.main()
