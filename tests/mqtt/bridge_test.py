#!/usr/bin/env python3
"""ook_mqtt against Debian's mosquitto on a loopback port, with each command
put on air by the radio service the bridge starts, on the simulated board.

The bridge's service is a wrapper (written by the tests) that numbers its
runs and gives run N its own report, service-N.json (and with IQ=1 its own
recording airN.cu8), written when the service ends: a bridge is stopped
before its frames are read, and the Nth packet on air over all runs is the
Nth command sent. hold() stops the service (SIGSTOP), so that commands pile
up in the bridge's queue for as long as a test needs; release() lets it go on.

The environment names the programs (set by CMake): MQTT_BRIDGE,
MQTT_OOK_SEND (ook_radiod is beside it), MQTT_SIMBOARD_RUN, MQTT_BROKER
(mosquitto)."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mqtt_wire import Client  # noqa: E402

BRIDGE = os.environ.get("MQTT_BRIDGE", "")
OOK_SEND = os.environ.get("MQTT_OOK_SEND", "")
SIMBOARD_RUN = os.environ.get("MQTT_SIMBOARD_RUN", "")
BROKER = os.environ.get("MQTT_BROKER", shutil.which("mosquitto") or "")
RTL_433 = shutil.which("rtl_433")
WAIT_S = 300  # how long a test waits for what must come, on a busy machine

OOK_RADIOD = os.path.join(os.path.dirname(OOK_SEND), "ook_radiod") if OOK_SEND else ""

SERVICE = """#!/bin/sh
dir='{folder}'
n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
echo $n > "$dir/count"
echo $$ > "$dir/service.pid"
export SIMBOARD_REPORT=/dev/null SIMBOARD_REPORT_JSON="$dir/service-$n.json"
[ -n "$IQ" ] && export SIMBOARD_IQ="$dir/air$n.cu8"
{board}exec '{simboard_run}' '{ook_radiod}' "$@"
"""


def wait_until(predicate, what, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.05)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def pwm_pulse_text(number, bits=10, unit=100):
    """A frame of its own for each number: 1 is 2 units on and 1 off, 0 is 1
    on and 2 off, then a stop pulse and a gap. Its bits at one unit a bit."""
    pairs, signal_bits = [], ""
    for bit in range(bits - 1, -1, -1):
        one = (number >> bit) & 1
        pairs.append((2 * unit, unit) if one else (unit, 2 * unit))
        signal_bits += "110" if one else "100"
    pairs.append((unit, 10 * unit))
    text = ";ook %d pulses\n" % len(pairs) + "".join("%d %d\n" % p for p in pairs) + ";end\n"
    return text, signal_bits + "1"


def ev1527_pulse_text(code, short=464, packets=4):
    """rtl_433's pulse file of a protocol-1 code: 24 bits and the sync."""
    pairs = [(3 * short, short) if (code >> bit) & 1 else (short, 3 * short) for bit in range(23, -1, -1)]
    pairs.append((short, 31 * short))
    packet = ";ook 25 pulses\n" + "".join("%d %d\n" % p for p in pairs) + ";end\n"
    return packet * packets


def air_bits(report):
    return "".join("{:08b}".format(byte) for byte in bytes.fromhex(report["air"]["hex"]))


class Broker:
    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.process = None
        self.log_path = os.path.join(folder, "broker.log")
        with open(os.path.join(folder, "mosquitto.conf"), "w") as conf:
            # Started as root, mosquitto would become the user mosquitto, who
            # cannot write the test's private folder.
            conf.write(("user root\n" if os.geteuid() == 0 else "") + "persistence true\n"
                       "persistence_location %s/\nper_listener_settings true\n"
                       "listener %d 127.0.0.1\nallow_anonymous true\n"
                       "log_dest file %s\nlog_type all\n" % (folder, self.port, self.log_path))

    def add_listener(self, lines):
        """Another listener, with its own settings; returns its port."""
        port = free_port()
        with open(os.path.join(self.folder, "mosquitto.conf"), "a") as conf:
            conf.write("listener %d 127.0.0.1\n%s\n" % (port, lines))
        return port

    def start(self):
        self.process = subprocess.Popen([BROKER, "-c", os.path.join(self.folder, "mosquitto.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self._listening, "mosquitto on port %d" % self.port)

    def _listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop(self, signal_number=signal.SIGTERM):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal_number)
            self.process.wait()

    def subscriptions_before(self, topic):
        """The topics a client subscribed to before it first published on
        topic, as the broker logged them, or None before such a publish."""
        with open(self.log_path) as log:
            lines = log.read().splitlines()
        subscribed, subscriber = [], None
        for line in lines:
            listed = re.match(r"\d+: \t(.*) \(QoS \d\)$", line)  # a topic of the SUBSCRIBE above it
            if listed and subscriber:
                subscribed.append((subscriber, listed.group(1)))
                continue
            subscriber = None
            received = re.match(r"\d+: Received (SUBSCRIBE|PUBLISH) from (\S+)(?: \(.*, '(.*)', )?", line)
            if received and received.group(1) == "SUBSCRIBE":
                subscriber = received.group(2)
            elif received and received.group(3) == topic:
                return [name for client, name in subscribed if client == received.group(2)]
        return None


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open("/proc/%d/stat" % pid) as stat:  # a zombie has ended
        return stat.read().rsplit(")", 1)[1].split()[0] != "Z"


class Bridge:
    """One ook_mqtt, the wrapper of its radio service and its folder."""
    def __init__(self, folder, port, prefix, options=(), iq=False, board=None):
        self.folder = os.path.join(folder, prefix.replace("/", "_"))
        os.makedirs(self.folder, exist_ok=True)
        self.service = os.path.join(self.folder, "service.sh")
        with open(self.service, "w") as script:
            script.write(SERVICE.format(folder=self.folder, simboard_run=SIMBOARD_RUN, ook_radiod=OOK_RADIOD,
                                        board="".join("export %s='%s'\n" % item for item in (board or {}).items())))
        os.chmod(self.service, 0o755)
        self.port, self.prefix, self.options, self.iq = port, prefix, list(options), iq
        self.log_path = os.path.join(self.folder, "bridge.log")
        self.process = None
        self.held = False

    def start(self):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("SIMBOARD_")}
        environment["IQ"] = "1" if self.iq else ""
        environment["XDG_STATE_HOME"] = self.folder  # the commands kept: each bridge its own
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen(
                [BRIDGE, "--port", str(self.port), "--prefix", self.prefix, "--radiod", self.service,
                 "--socket", os.path.join(self.folder, "radio.sock"), "--verbose"] + self.options,
                stdout=subprocess.DEVNULL, stderr=log, env=environment)

    def log(self):
        with open(self.log_path) as log:
            return log.read()

    def wait(self, predicate, what):
        """wait_until, with the bridge's log in the failure."""
        try:
            wait_until(predicate, what)
        except AssertionError as missing:
            raise AssertionError("%s; the bridge's log holds:\n%s" % (missing, self.log())) from None

    def wait_log(self, text, count=1):
        self.wait(lambda: self.log().count(text) >= count, "%r in the bridge's log" % text)

    def service_pid(self):
        with open(os.path.join(self.folder, "service.pid")) as pid:
            return int(pid.read())

    def hold(self):
        os.kill(self.service_pid(), signal.SIGSTOP)
        self.held = True

    def release(self):
        os.kill(self.service_pid(), signal.SIGCONT)
        self.held = False

    def frames(self, first_run=1):
        """The bytes of each packet on air, over the service's runs from
        first_run on: the bridge is stopped first, so that the last run
        writes its report."""
        self.stop()
        frames = []
        for run in range(first_run, 1 + sum(1 for name in os.listdir(self.folder) if name.startswith("service-"))):
            with open(os.path.join(self.folder, "service-%d.json" % run)) as report:
                facts = json.load(report)
            air, start = bytes.fromhex(facts["air"]["hex"]), 0
            for packet in facts["packets"]:
                frames.append(air[start:start + packet["sent"]])
                start += packet["sent"]
        return frames

    def runs(self):
        return len(self.frames())

    def requests(self):
        """ook_send's arguments of each command, as the service was asked."""
        return re.findall(r"^ook_mqtt: to the radio service: (.*)$", self.log(), re.M)

    def report(self, number):
        """The Nth command on air, as a report of its own."""
        return {"air": {"hex": self.frames()[number - 1].hex()}}

    def wait_runs(self, count):
        self.wait(lambda: len(re.findall(r"command \d+ (?:sent|not sent)", self.log())) >= count,
                  "%d commands done" % count)

    def stop(self, signal_number=signal.SIGTERM):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal_number)
            if self.held:  # a stopped service takes the bridge's end only once it goes on
                self.release()
            self.process.wait()
            if os.path.exists(os.path.join(self.folder, "service.pid")):  # its service ends with it
                wait_until(lambda: not alive(self.service_pid()), "the bridge's service to end")


@unittest.skipUnless(BRIDGE and BROKER, "needs ook_mqtt and mosquitto")
class BridgeCase(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.addCleanup(self.temporary.cleanup)
        self.folder = self.temporary.name
        self.broker = Broker(self.folder)
        self.broker.start()
        self.addCleanup(self.broker.stop)
        self.clients = []

    def client(self, *topics):
        client = Client(self.broker.port, "test-%d-%d" % (os.getpid(), len(self.clients)))
        for topic in topics:
            client.subscribe(topic)
        self.clients.append(client)
        self.addCleanup(client.close)
        return client

    def bridge(self, prefix="rfm69ook/test", options=(), iq=False, board=None):
        """board: more SIMBOARD_ settings of its service's board."""
        bridge = Bridge(self.folder, self.broker.port, prefix, options, iq, board)
        bridge.start()
        self.addCleanup(bridge.stop)
        return bridge

    def online(self, prefix, client=None):
        watcher = client or self.client(prefix + "/status")
        watcher.wait(lambda: b"online" in watcher.on(prefix + "/status"))
        return watcher

    def assert_pwm_frames(self, bridge, numbers):
        """Run N put number N's frame on air, all in order."""
        for run, number in enumerate(numbers, 1):
            bits = air_bits(bridge.report(run))
            expected = pwm_pulse_text(number)[1]
            self.assertEqual(bits[:len(expected)], expected, "run %d: not number %d's frame" % (run, number))
            self.assertEqual(bits[len(expected):].strip("0"), "", "run %d: more than the frame" % run)


PROTOCOL_1_464 = {"Data": "0x5A3C96", "Bits": 24, "Protocol": 1, "Pulse": 464, "Repeat": 4}


class CommandForms(BridgeCase):
    """Each form of command puts its frame on air; rtl_433 decodes the
    protocol-1 codes from the board's recording."""

    def assert_codes(self, bridge, codes):
        """rtl_433 decodes the codes, in order, from the recording of the
        bridge's service."""
        bridge.stop()
        result = subprocess.run([RTL_433, "-r", "air1.cu8", "-R", "30", "-F", "json"], cwd=bridge.folder,
                                capture_output=True, text=True, timeout=600)
        decoded = []
        for message in (json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")):
            if (message["id"] << 8 | message["cmd"]) not in decoded[-1:]:
                decoded.append(message["id"] << 8 | message["cmd"])
        self.assertEqual(decoded, codes)

    @unittest.skipUnless(RTL_433, "needs rtl_433")
    def test_pulse_text_of_a_code_is_decoded(self):
        bridge = self.bridge(iq=True)
        client = self.client()
        self.online(bridge.prefix)
        client.publish_all(bridge.prefix + "/send", [ev1527_pulse_text(0x5A3C96)])
        bridge.wait_runs(1)
        self.assert_codes(bridge, [0x5A3C96])

    @unittest.skipUnless(RTL_433, "needs rtl_433")
    def test_protocol_forms_are_decoded(self):
        bridge = self.bridge(iq=True)
        self.online(bridge.prefix)
        pairs = [line.split() for line in ev1527_pulse_text(0xABCDEF, packets=1).splitlines() if line[0].isdigit()]
        commands = [PROTOCOL_1_464,
                    {"value": 0x123456, "protocol": 1, "length": 24, "delay": 464, "repeat": 4},
                    {"raw": [v for on, off in pairs for v in (int(on), -int(off))], "repeat": 4}]
        self.client().publish_all(bridge.prefix + "/send", [json.dumps(c) for c in commands])
        bridge.wait_runs(3)
        self.assertNotIn("not sent", bridge.log())
        self.assert_codes(bridge, [0x5A3C96, 0x123456, 0xABCDEF])

    def test_switches_send_their_codes_and_are_announced(self):
        on_text, on_bits = pwm_pulse_text(0x2A5)
        off_text, off_bits = pwm_pulse_text(0x15A)
        paths = {}
        for name, text in (("on", on_text), ("off", off_text)):
            paths[name] = os.path.join(self.folder, name + ".ook")
            with open(paths[name], "w") as pulse_file:
                pulse_file.write(text)
        config = os.path.join(self.folder, "bridge.conf")
        with open(config, "w") as conf:
            conf.write("# a lamp\nswitch.lamp.on = %s\nswitch.lamp.off = %s\n" % (paths["on"], paths["off"]))
        watcher = self.client("homeassistant/#", "rfm69ook/house/error")
        bridge = self.bridge("rfm69ook/house", ["--config", config])
        self.online(bridge.prefix)
        watcher.wait(lambda: watcher.on("homeassistant/switch/rfm69ook_house_lamp/config"))
        announced = json.loads(watcher.on("homeassistant/switch/rfm69ook_house_lamp/config")[0])
        self.assertEqual(announced["command_topic"], "rfm69ook/house/switch/lamp/set")
        self.assertEqual((announced["payload_on"], announced["payload_off"]), ("ON", "OFF"))
        self.assertEqual(announced["availability_topic"], "rfm69ook/house/status")
        self.assertEqual(announced["unique_id"], "rfm69ook_house_lamp")
        self.assertEqual(announced["name"], "lamp")
        sender = self.client()
        # Home Assistant and users write ON, on, On: any case is taken.
        for payload in ("ON", "OFF", "on", "Off", "toggle"):
            sender.publish("rfm69ook/house/switch/lamp/set", payload)
        sender.publish("rfm69ook/house/switch/attic/set", "ON")
        watcher.wait(lambda: len(watcher.on("rfm69ook/house/error")) == 2)
        bridge.wait_runs(4)
        errors = [json.loads(e)["error"] for e in watcher.on("rfm69ook/house/error")]
        self.assertEqual(errors, ["a switch takes ON or OFF", "no switch of that name"])
        for run, bits in enumerate((on_bits, off_bits, on_bits, off_bits), 1):
            self.assertTrue(air_bits(bridge.report(run)).startswith(bits), run)
        self.assertEqual(bridge.runs(), 4)


class SenderArguments(BridgeCase):
    """ook_send's arguments for each form, as the service gets them: rebuilt
    from the values read, never the input's own text."""
    CASES = [
        ({"Data": "0x7028DC", "Bits": 24, "Protocol": 1, "Pulse": 238, "Repeat": 10},
         "--repeat|10|--protocol|1|--bits|24|--pulse|238|--|0x7028DC|"),
        ({"Data": "7350492", "Protocol": 2}, "--protocol|2|--bits|24|--|0x7028DC|"),
        ({"Data": 255, "Bits": 8}, "--protocol|1|--bits|8|--|0xFF|"),
        ({"value": 1315156, "protocol": 1, "length": 24, "delay": 317, "repeat": 3},
         "--repeat|3|--protocol|1|--bits|24|--pulse|317|--|0x141154|"),
        ({"raw": [350, -1050, 1050, -350, 350, -10850]}, "--raw|350,-1050,1050,-350,350,-10850|"),
        ({"raw": [500, -500.0, 500, -5000], "repeat": 2}, "--repeat|2|--raw|500,-500,500,-5000|"),
        # Past 2^53 as a string, exact.
        ({"value": "9007199254740993", "length": 64}, "--protocol|1|--bits|64|--|0x20000000000001|"),
        # Tasmota's command by its name, and its positional form: data, bits, protocol, repeat, pulse.
        ({"RfSend": {"Data": "0x7028DC", "Pulse": 238}}, "--protocol|1|--bits|24|--pulse|238|--|0x7028DC|"),
        ({"RfSend": "0x7028DC, 24, 1, 10, 238"}, "--repeat|10|--protocol|1|--bits|24|--pulse|238|--|0x7028DC|"),
        ("7350492, 24, 2, 5", "--repeat|5|--protocol|2|--bits|24|--|0x7028DC|"),
        ("  7350492  ", "--protocol|1|--bits|24|--|0x7028DC|"),
        # A line of ook_receive published back: its code, at the pulse length heard, or its durations.
        ({"time": "2026-12-25T04:20:01.731784Z", "rssi": -62.5, "pulses": [464, 1392], "gaps": [1392, 14400],
          "modulation": "OOK_PWM", "short": 464, "long": 1392, "gap": 0, "reset": 10000, "rows": ["{25}a5c3698"],
          "protocol": 1, "code": 5913750, "bits": 24, "pulse_length": 464},
         "--protocol|1|--bits|24|--pulse|464|--|0x5A3C96|"),
        ({"time": "2026-12-25T04:20:01.731784Z", "rssi": -62.5, "pulses": [464, 1392], "gaps": [1392, 10000],
          "modulation": "OOK_PWM", "short": 464, "long": 1392, "gap": 0, "reset": 10000, "rows": ["{2}80"]},
         "--raw|464,-1392,1392,-10000|"),
    ]

    def test_each_form_becomes_its_command_line(self):
        bridge = self.bridge(options=["--frequency", "868.3"])
        self.online(bridge.prefix)
        payloads = [command if isinstance(command, str) else json.dumps(command) for command, _ in self.CASES]
        payloads.append(pwm_pulse_text(7)[0])
        self.client().publish_all(bridge.prefix + "/send", payloads)
        bridge.wait_runs(len(payloads))
        lines = bridge.requests()
        self.assertEqual(len(lines), len(payloads))
        for (command, expected), line in zip(self.CASES, lines):
            self.assertEqual(line, "--frequency|868.3|" + expected, command)
        # A pulse text goes beside its arguments, which name it only.
        self.assertEqual(lines[-1], "--frequency|868.3|--|command.ook|")
        self.assertTrue(air_bits(bridge.report(len(payloads))).startswith(pwm_pulse_text(7)[1]))


class Burst(BridgeCase):
    def test_a_thousand_commands_go_out_in_order(self):
        bridge = self.bridge()
        self.online(bridge.prefix)
        numbers = list(range(1000))
        self.client().publish_all(bridge.prefix + "/send", [pwm_pulse_text(n)[0] for n in numbers])
        bridge.wait_runs(1000)
        self.assertEqual(bridge.runs(), 1000)
        self.assert_pwm_frames(bridge, numbers)
        self.assertNotIn("not sent", bridge.log())


class Queue(BridgeCase):
    def test_a_full_queue_refuses_with_a_reply(self):
        bridge = self.bridge(options=["--queue-length", "2"])
        errors = self.client(bridge.prefix + "/error")
        self.online(bridge.prefix)
        bridge.hold()
        sender = self.client()
        sender.publish_all(bridge.prefix + "/send", [pwm_pulse_text(0)[0]])
        bridge.wait_log("command 1 queued")
        sender.publish_all(bridge.prefix + "/send", [pwm_pulse_text(n)[0] for n in range(1, 6)])
        wait_until(lambda: bridge.log().count(" queued (") + bridge.log().count("refused on") == 6,
                   "the bridge taking or refusing all six")
        errors.wait(lambda: len(errors.on(bridge.prefix + "/error")) == bridge.log().count("refused on"))
        bridge.release()
        refused = [json.loads(e) for e in errors.on(bridge.prefix + "/error")]
        self.assertIn(len(refused), (3, 4))  # 4 when the sender took none yet
        bridge.wait_runs(6 - len(refused))
        self.assertTrue(all(r["error"].startswith("the queue is full") for r in refused), refused)
        self.assertEqual(len(refused) + bridge.runs(), 6)
        # Which ones were taken depends on when the sender took the first:
        # the log says, one line a command in the order they came.
        verdicts = re.findall(r"command \d+ queued \(|refused on", bridge.log())
        taken = [number for number, verdict in enumerate(verdicts) if verdict != "refused on"]
        self.assertEqual(len(taken), bridge.runs())
        self.assert_pwm_frames(bridge, taken)


class BadCommands(BridgeCase):
    CASES = [  # (payload, the start of the error)
        (b'{"Data":"0x7028DC","Bits":24', "malformed JSON"),
        (b"x" * 70000, "a command of 70000 bytes, more than 65536"),
        (b'{"Data":"0x7028DC","Colour":"red"}', 'unknown field "Colour"'),
        (b'{"value":"12","protocol":1,"length":24,"delay":317,"extra":1}', 'unknown field "extra"'),
        (b'{"raw":[350,-1050],"speed":3}', 'unknown field "speed"'),
        (b'{"Data":7,"Bits":"24"}', '"Bits" takes a whole number, 1 to 64'),
        (b'{"Data":"0x7028DC","Protocol":13}', '"Protocol" takes a whole number, 1 to 12'),
        (b'{"Data":"0x7028DC","Repeat":0}', '"Repeat" takes a whole number, 1 to 65535'),
        (b'{"value":1.5}', '"value" takes a code'),
        (b'{"value":[1]}', '"value" takes a code'),
        (b'{"Data":"zz"}', '"Data": '),
        (b'{"raw":[350,0,-350]}', '"raw" item 2'),
        (b'{"raw":"350,-350"}', '"raw" takes a list'),
        (b'{"raw":[350,-1050],"raw":[1]}', '"raw" given twice'),
        (b'[1,2]', "a command is one JSON object"),
        (b'{"colour":1}', 'a JSON command names "Data"'),
        (b"", "an empty command"),
        (b";ook 1 pulses\n350 x\n;end\n", ""),
        (b"\xff\xfe\x00garbage", "a NUL byte in the command"),
        # One JSON value and nothing after it; no NUL; no number a double rounds.
        (b'{"Data":"0x7028DC"} and more', "text after the JSON value"),
        (b'{"Data":"0x7028DC"}{"Data":"0x1"}', "text after the JSON value"),
        (b'{"Data":"0x7028DC"}\x00', "a NUL byte in the command"),
        (b'{"Data":"0x70\x0028DC"}', "a NUL byte in the command"),
        (b'{"value":9007199254740993}', 'the number 9007199254740993 is past 2^53: give it as a string'),
        (b'{"Data":18446744073709551615,"Bits":64}', "the number 18446744073709551615 is past 2^53"),
        (b'{"Data":1e300}', "the number 1e300 is past 2^53"),
        # Tasmota's forms: named, positional.
        (b'{"RfSend":5}', '"RfSend" takes an object or a string'),
        (b'{"RfSend":{"Data":"0x1","Speed":2}}', 'unknown field "Speed"'),
        (b"7350492, 24, 1, 10, 238, 5", "RfSend takes at most DATA, BITS, PROTOCOL, REPEAT, PULSE"),
        (b"7350492, 99", "RfSend's the bits takes a whole number, 1 to 64"),
        (b"7350492, 24, 13", "RfSend's the protocol takes a whole number, 1 to 12"),
        (b"99999999999999999999999, 24", "RfSend's code: "),
        # A received frame sent back: its keys, and durations that fit.
        (b'{"time":"t","pulses":[350],"gaps":[1050,1]}', 'a received frame has "pulses" and "gaps" of one length'),
        (b'{"pulses":[350],"gaps":[1050],"colour":1}', 'unknown field "colour" of a received frame'),
    ]

    def test_each_gets_a_reply_and_the_bridge_goes_on(self):
        sender = self.client()
        errors = self.client("rfm69ook/test/error")
        # Retained before the bridge subscribes: it comes with the retain flag.
        sender.publish_all("rfm69ook/test/send", [])
        sender.publish("rfm69ook/test/send", b'{"Data":"0x1"}', retain=True)
        sender.wait(lambda: 1 in sender.acked)
        bridge = self.bridge()
        self.online(bridge.prefix)
        errors.wait(lambda: len(errors.on(bridge.prefix + "/error")) == 1)
        for payload, _ in self.CASES:
            sender.publish(bridge.prefix + "/send", payload)
        errors.wait(lambda: len(errors.on(bridge.prefix + "/error")) == len(self.CASES) + 1)
        replies = [json.loads(reply) for reply in errors.on(bridge.prefix + "/error")]
        self.assertEqual(replies.pop(0)["error"], "a retained command is not taken")
        for (payload, error), reply in zip(self.CASES, replies):
            self.assertTrue(reply["error"].startswith(error) and reply["error"], (payload[:40], reply))
            self.assertEqual(reply["length"], len(payload))
            self.assertLessEqual(len(reply["input"]), 96)
            self.assertEqual(reply["input"], "".join(chr(b) if 32 <= b < 127 else "?" for b in payload[:96]))
        sender.publish_all(bridge.prefix + "/send", [pwm_pulse_text(5)[0]])
        bridge.wait_runs(1)
        self.assertIsNone(bridge.process.poll())
        self.assert_pwm_frames(bridge, [5])

    def test_a_send_the_service_refuses_is_one_reply(self):
        bridge = self.bridge()
        errors = self.client(bridge.prefix + "/error")
        self.online(bridge.prefix)
        endless = {"raw": [100000000], "repeat": 65535}
        self.client().publish_all(bridge.prefix + "/send", [json.dumps(endless), pwm_pulse_text(9)[0]])
        bridge.wait_runs(2)
        errors.wait(lambda: errors.on(bridge.prefix + "/error"))
        reply = json.loads(errors.on(bridge.prefix + "/error")[0])
        self.assertTrue(re.fullmatch(r"this frame is [\d.]+ s on air \(\d+ bytes at [\d.]+ bit/s\): more than the "
                                     r"5\.00 s a send may take .*", reply["error"]), reply)
        self.assertEqual(reply["input"], json.dumps(endless))
        self.assertEqual(bridge.runs(), 1)
        self.assert_pwm_frames(bridge, [9])

    def test_a_service_that_cannot_run_is_refused_at_the_start(self):
        result = subprocess.run([BRIDGE, "--port", str(self.broker.port), "--radiod", "/nonexistent/ook_radiod",
                                 "--socket", os.path.join(self.folder, "radio.sock"),
                                 "--spool", os.path.join(self.folder, "spool")], capture_output=True, timeout=WAIT_S)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(result.stderr, b"ook_mqtt: cannot run /nonexistent/ook_radiod\n"
                                        b"ook_mqtt: /nonexistent/ook_radiod ended with status 127 before it served\n")


class BrokerRestart(BridgeCase):
    def test_commands_survive_a_killed_broker(self):
        bridge = self.bridge()
        self.online(bridge.prefix)
        bridge.hold()
        self.client().publish_all(bridge.prefix + "/send", [pwm_pulse_text(n)[0] for n in range(4)])
        bridge.wait_log("command 4 queued")
        self.broker.stop(signal.SIGKILL)
        self.broker.start()
        bridge.wait_log("connected to", 2)
        self.client().publish_all(bridge.prefix + "/send", [pwm_pulse_text(n)[0] for n in range(4, 7)])
        bridge.wait_log("command 7 queued")
        bridge.release()
        bridge.wait_runs(7)
        self.assertEqual(bridge.runs(), 7)
        self.assert_pwm_frames(bridge, list(range(7)))

    def test_a_bridge_started_before_its_broker_connects_later(self):
        self.broker.stop()
        bridge = self.bridge()
        bridge.wait_log("cannot reach localhost:%d (" % self.broker.port, 2)
        self.broker.start()
        self.online(bridge.prefix)
        self.client().publish_all(bridge.prefix + "/send", [pwm_pulse_text(1)[0]])
        bridge.wait_runs(1)
        self.assert_pwm_frames(bridge, [1])

    def test_commands_wait_at_the_broker_for_a_bridge_gone(self):
        bridge = self.bridge()
        watcher = self.online(bridge.prefix)
        bridge.stop(signal.SIGKILL)
        watcher.wait(lambda: watcher.on(bridge.prefix + "/status")[-1:] == [b"offline"])
        self.client().publish_all(bridge.prefix + "/send", [pwm_pulse_text(n)[0] for n in range(3)])
        bridge.start()  # the same client id: the persistent session's commands come
        bridge.wait_runs(3)
        self.assert_pwm_frames(bridge, list(range(3)))

    def test_commands_wait_across_a_broker_restart_for_a_bridge_gone(self):
        bridge = self.bridge()
        self.online(bridge.prefix)
        bridge.stop(signal.SIGKILL)
        self.client().publish_all(bridge.prefix + "/send", [pwm_pulse_text(n)[0] for n in range(3)])
        self.broker.stop(signal.SIGTERM)  # which saves the sessions to its persistence file
        self.broker.start()
        bridge.start()
        bridge.wait_runs(3)
        self.assert_pwm_frames(bridge, list(range(3)))


class Status(BridgeCase):
    def test_online_then_offline_by_the_last_will_or_on_leaving(self):
        for ending in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(ending=ending):
                bridge = self.bridge("rfm69ook/s%d" % ending)
                watcher = self.online(bridge.prefix)
                bridge.stop(ending)
                watcher.wait(lambda: watcher.on(bridge.prefix + "/status")[-1:] == [b"offline"])
                late = self.client(bridge.prefix + "/status")  # retained
                late.wait(lambda: late.on(bridge.prefix + "/status") == [b"offline"])
                if ending == signal.SIGTERM:
                    self.assertEqual(bridge.process.returncode, 0, bridge.log())


    def test_every_command_topic_is_taken_once_online(self):
        # A command sent on seeing "online" reaches the bridge only if the
        # broker had its subscription first.
        with open(os.path.join(self.folder, "bridge.conf"), "w") as conf:
            conf.write("somfy.terrace = terrace-awning\nself_learning.lamp = 0x1234567 5\n")
        bridge = self.bridge("rfm69ook/s", ["--config", os.path.join(self.folder, "bridge.conf"),
                                            "--tasmota-topic", "rfbridge", "--gateway-topic", "home/gateway"])
        self.online(bridge.prefix)
        wait_until(lambda: self.broker.subscriptions_before(bridge.prefix + "/status") is not None,
                   "the bridge's status in the broker's log")
        self.assertLessEqual({"rfm69ook/s/send", "rfm69ook/s/switch/+/set", "rfm69ook/s/button/+/press",
                              "rfm69ook/s/somfy/+/+", "rfm69ook/s/self_learning/+/+", "homeassistant/status",
                              "cmnd/rfbridge/+", "home/gateway/commands/MQTTto433"},
                             set(self.broker.subscriptions_before(bridge.prefix + "/status")))


class ThreeBridges(BridgeCase):
    def test_each_radio_sends_only_its_own(self):
        bridges = [self.bridge("rfm69ook/pi%d" % index) for index in range(3)]
        for bridge in bridges:
            self.online(bridge.prefix)
        sender = self.client()
        for number in range(30):
            sender.publish(bridges[number % 3].prefix + "/send", pwm_pulse_text(number)[0])
        for index, bridge in enumerate(bridges):
            bridge.wait_runs(10)
        for index, bridge in enumerate(bridges):
            self.assertEqual(bridge.runs(), 10)
            self.assert_pwm_frames(bridge, list(range(index, 30, 3)))


OPENSSL = shutil.which("openssl")
MOSQUITTO_PASSWD = shutil.which("mosquitto_passwd") or "/usr/bin/mosquitto_passwd"


@unittest.skipUnless(OPENSSL and os.path.exists(MOSQUITTO_PASSWD), "needs openssl and mosquitto_passwd")
class Security(BridgeCase):
    """A listener that takes TLS and a user with a password only; the test's
    own client watches through the plain listener."""
    PASSWORD = "s3cret-horse"

    def setUp(self):
        super().setUp()
        self.broker.stop()
        f = lambda name: os.path.join(self.folder, name)  # noqa: E731
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
        subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f("ca.key"),
                        "-out", f("ca.crt"), "-days", "2", "-subj", "/CN=test CA"], **quiet)
        subprocess.run([OPENSSL, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f("server.key"),
                        "-out", f("server.csr"), "-subj", "/CN=localhost"], **quiet)
        with open(f("names.ext"), "w") as names:
            names.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        subprocess.run([OPENSSL, "x509", "-req", "-in", f("server.csr"), "-CA", f("ca.crt"), "-CAkey", f("ca.key"),
                        "-CAcreateserial", "-out", f("server.crt"), "-days", "2", "-extfile", f("names.ext")],
                       **quiet)
        subprocess.run([MOSQUITTO_PASSWD, "-b", "-c", f("passwords"), "bridge", self.PASSWORD], **quiet)
        self.tls_port = self.broker.add_listener(
            "allow_anonymous false\npassword_file %s\ncafile %s\ncertfile %s\nkeyfile %s"
            % (f("passwords"), f("ca.crt"), f("server.crt"), f("server.key")))
        self.broker.start()
        self.password_file = f("bridge.password")
        with open(self.password_file, "w") as secret:
            secret.write(self.PASSWORD + "\n")
        os.chmod(self.password_file, 0o600)

    def tls_options(self, password_file):
        return ["--broker", "localhost", "--port", str(self.tls_port), "--user", "bridge",
                "--password-file", password_file, "--ca-file", os.path.join(self.folder, "ca.crt")]

    def test_tls_and_a_password_file(self):
        bridge = self.bridge("rfm69ook/tls", self.tls_options(self.password_file))
        self.online(bridge.prefix)
        self.client().publish_all(bridge.prefix + "/send", [pwm_pulse_text(3)[0]])
        bridge.wait_runs(1)
        with open("/proc/%d/cmdline" % bridge.process.pid, "rb") as cmdline:
            self.assertNotIn(self.PASSWORD.encode(), cmdline.read())
        self.assert_pwm_frames(bridge, [3])
        self.assertNotIn(self.PASSWORD, bridge.log())

    def test_a_wrong_password_is_refused_and_the_bridge_stays(self):
        wrong = os.path.join(self.folder, "wrong.password")
        with open(wrong, "w") as secret:
            secret.write("not-it\n")
        bridge = self.bridge("rfm69ook/wrong", self.tls_options(wrong))
        bridge.wait_log("the broker refused the connection", 2)  # and tried again
        self.assertIsNone(bridge.process.poll())
        self.assertNotIn("online", bridge.log())


class Settings(unittest.TestCase):
    """What ook_mqtt refuses before it starts: one line naming the setting,
    a hint, exit status 2; nothing on standard output."""
    CASES = [
        (["--port", "0"], "port takes a whole number, 1 to 65535"),
        (["--port", "12x"], "port takes a whole number, 1 to 65535"),
        (["--queue-length", "0"], "queue_length takes a whole number, 1 to 65536"),
        (["--dio2", "54"], "dio2 takes a whole number, 0 to 27"),
        (["--dio2", "40"], "dio2 takes a whole number, 0 to 27"),
        (["--dio2", "25"], "dio2 25 is one of the radio's pins (7, 9, 10, 11, 22, 25, 27): wire DIO2 to another, "
                           "e.g. dio2 = 24"),
        (["--frequency", "433,92"], "frequency takes MHz, e.g. 433.92"),
        # More digits than ook_send and ook_receive take: every send would fail.
        (["--frequency", "433.9200000000000001"], "frequency takes MHz, e.g. 433.92"),
        (["--frequency", "100"], "frequency 100 MHz is outside the synthesizer's bands 290 to 340, 424 to 510 "
                                 "and 862 to 1020 MHz"),
        (["-p", "70000"], "port takes a whole number, 1 to 65535"),
        (["-i"], "-i needs a value"),
        (["--insecure"], "--insecure needs --ca-file (TLS)"),
        (["--cert", "c.pem", "--cafile", "ca.pem"], "--cert-file and --key-file go together"),
        (["--bogus"], "unknown option --bogus"),
        (["--broker"], "--broker needs a value"),
        (["--password-file", "/dev/null"], "--password-file needs --user"),
        (["--cert-file", "c.pem"], "--cert-file and --key-file go together"),
        (["--cert-file", "c.pem", "--key-file", "k.pem"], "--cert-file needs --ca-file (TLS)"),
        (["--config", "/nonexistent/ook_mqtt.conf"], "cannot read the config file /nonexistent/ook_mqtt.conf"),
    ]
    CONFIGS = [
        ("port = 1883\nnonsense\n", "line 2: a line is key = value"),
        ("colour = red\n", "line 1: unknown key colour"),
        ("switch.lamp.on = {\"Data\":\"0x1\"}\n", "switch lamp needs both switch.lamp.on and switch.lamp.off"),
        ("switch.la/mp.on = {}\n", "line 1: switch.la/mp.on: a switch is switch.NAME.on or switch.NAME.off, "
                                    "NAME of letters, digits, '_', '-'"),
        ("switch.lamp.on = {\"Data\":\"0x1\",\"Bits\":99}\n", 'line 1: "Bits" takes a whole number, 1 to 64'),
        ("frequency = 100\n", "line 1: frequency 100 MHz is outside the synthesizer's bands 290 to 340, "
                              "424 to 510 and 862 to 1020 MHz"),
        ("button.bell = {\"Data\":\"zz\"}\n", 'line 1: "Data": a code is a decimal number, or 0x and hex digits, '
                                             'e.g. 1315156 or 0x1411D4'),
        ("switch.bell.on = {\"Data\":\"0x1\"}\nbutton.bell = {\"Data\":\"0x2\"}\n",
         "line 2: button.bell: a switch has that name"),
        ("remote.garage = {\"Data\":\"0x1\"}\n", "line 1: remote.garage: a remote's button is remote.NAME.BUTTON, "
                                                 "each of letters, digits, '_', '-'"),
        ("remote.garage.open = {\"raw\":[350,-1050]}\n", "line 1: remote.garage.open: a remote's button is known "
                                                        "by a protocol code, e.g. {\"Data\":\"0x5A3C96\"}"),
    ]

    def run_bridge(self, arguments):
        return subprocess.run([BRIDGE] + arguments, capture_output=True, timeout=60)

    @unittest.skipUnless(BRIDGE, "needs ook_mqtt")
    def test_bad_settings_are_refused(self):
        for arguments, problem in self.CASES:
            with self.subTest(arguments=arguments):
                result = self.run_bridge(arguments)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr, ("ook_mqtt: %s\nTry 'ook_mqtt --help' for the options.\n"
                                                 % problem).encode())
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "bridge.conf")
            for text, problem in self.CONFIGS:
                with self.subTest(config=text):
                    with open(path, "w") as conf:
                        conf.write(text)
                    result = self.run_bridge(["--config", path])
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(result.stderr, ("ook_mqtt: %s%s\nTry 'ook_mqtt --help' for the options.\n"
                                                     % (path + " " if "line" in problem else "", problem)).encode())


    @unittest.skipUnless(BRIDGE, "needs ook_mqtt")
    def test_help_and_version(self):
        for arguments in (["--help"], ["-h"], ["--port", "1", "-h"]):
            result = self.run_bridge(arguments)
            self.assertEqual((result.returncode, result.stderr), (0, b""), arguments)
            self.assertTrue(result.stdout.startswith(b"usage: ook_mqtt [--config FILE] [OPTIONS]\n"), arguments)
            self.assertIn(b"  --broker HOST, -h     the broker (localhost)\n", result.stdout)
        result = self.run_bridge(["--version"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"ook_mqtt 1.0.0\n", b""))


class OptionsWin(BridgeCase):
    def test_an_option_wins_over_the_config_file(self):
        config = os.path.join(self.folder, "bridge.conf")
        with open(config, "w") as conf:
            conf.write("prefix = rfm69ook/from-file\nport = 1\n")
        # The bridge is given --port and --prefix before --config, and they win.
        self.bridge("rfm69ook/from-option", ["--config", config])
        self.online("rfm69ook/from-option")

    def test_mosquittos_own_options(self):
        # As mosquitto_pub takes them: -h HOST, -p PORT, -i ID, -u USER (the last wins over --port 1).
        watcher = self.client("rfm69ook/short/status")
        bridge = Bridge(self.folder, 1, "rfm69ook/short", ["-h", "127.0.0.1", "-p", str(self.broker.port),
                                                          "-i", "short-options", "-u", "someone"])
        bridge.start()
        self.addCleanup(bridge.stop)
        self.online("rfm69ook/short", watcher)
        self.assertIn("connected to 127.0.0.1:%d" % self.broker.port, bridge.log())


if __name__ == "__main__":
    unittest.main()
