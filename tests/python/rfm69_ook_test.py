#!/usr/bin/env python3
"""The Python package rfm69_ook, run in the target's own Python: the caller
imports the package from the source tree, and the radio service it starts
and its tools run on the preloaded board (RFM69_OOK_LAUNCHER), under the
emulator on a cross build. What went on air is read from the board's JSON report,
and from its I/Q recording by rtl_433.
"""
import glob
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import PRELOAD, RADIO_DRIVER, BoardRun  # noqa: E402
from driver_trace import poll_failure  # noqa: E402
import ev1527_iq  # noqa: E402
from target_run import (PRELOAD_SEPARATORS, PYTHON, PYTHON_EMULATOR, SIMBOARD_RUN,  # noqa: E402
                        TARGET_PYTHON_GIVEN, clean_environment, plain_path)

SOURCE = os.environ.get("PACKAGE_SOURCE", "")
OOKFRAME = os.environ.get("PACKAGE_OOKFRAME", "")
OOK_SEND = os.environ.get("PACKAGE_OOK_SEND", "")
OOK_RADIOD = os.environ.get("PACKAGE_OOK_RADIOD", "")
OOK_RECEIVE = os.environ.get("PACKAGE_OOK_RECEIVE", "")
CALLER_PRELOAD = os.environ.get("PACKAGE_CALLER_PRELOAD", "")
NO_PYTHON = "no Python for the target (set PI_PYTHON_ROOT)"
HERE = os.path.dirname(os.path.abspath(__file__))
# EV1527 (rtl_433 -R 30) decodes protocol 1 near a 464 us pulse: code
# 0x141154 is house code 0x1411, command 0x54.
EV1527_CODE, EV1527_PULSE = 0x141154, 464
# The service's own standby before its bring-up, the bring-up's, then the
# send; it stays in standby to its end.
SERVICE_MODES = ["standby", "standby", "transmit", "standby"]


def launcher():
    """What the package puts before its service and tools: the board
    preloaded into them alone, never into the caller."""
    if PYTHON_EMULATOR:
        return PYTHON_EMULATOR + ["-E", "LD_PRELOAD=" + plain_path(PRELOAD, PRELOAD_SEPARATORS)]
    return [SIMBOARD_RUN]


def package_command(code, settings, receive=OOK_RECEIVE, package_folder=SOURCE):
    """The command and environment that run code (with rfm69_ook imported
    from package_folder) in the target's Python."""
    environment = clean_environment(settings)
    environment.update(RFM69_OOK_RADIOD=OOK_RADIOD,
                       RFM69_OOK_OOKFRAME=OOKFRAME, RFM69_OOK_SEND=OOK_SEND,
                       RFM69_OOK_RECEIVE=receive, RFM69_OOK_LAUNCHER=shlex.join(launcher()))
    if CALLER_PRELOAD and not PYTHON_EMULATOR:
        environment["LD_PRELOAD"] = CALLER_PRELOAD
    # The folder goes on the path by itself: PYTHONPATH would split a
    # checkout whose path holds a colon.
    program = ("import sys\nsys.path.insert(0, %r)\nimport rfm69_ook\nfrom rfm69_ook import Radio, RadioError\n"
               % package_folder) + textwrap.dedent(code)
    return list(PYTHON_EMULATOR) + [PYTHON, "-c", program], environment


def run_package(code, settings, receive=OOK_RECEIVE, package_folder=SOURCE):
    command, environment = package_command(code, settings, receive, package_folder)
    return subprocess.run(command, env=environment, capture_output=True, timeout=1500)


def rtl_433(recording, *options):
    """rtl_433's JSON events for the recording, read by its bare name from
    its folder (rtl_433 reads rates out of folder names)."""
    folder, name = os.path.split(recording)
    result = subprocess.run(["rtl_433", "-r", name, "-F", "json", "-M", "level"] + list(options),
                            cwd=folder, capture_output=True, text=True, timeout=600, check=True)
    return [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]


@unittest.skipUnless(TARGET_PYTHON_GIVEN, NO_PYTHON)
class PackageRun(BoardRun):
    def setUp(self):
        super().setUp()
        self.iq_path = os.path.join(self.folder.name, "air.cu8")

    def report_settings(self, **more):
        """The board's outputs, and the service's socket in the test's folder."""
        settings = {"RFM69_OOK_SOCKET": os.path.join(self.folder.name, "radio.sock")}
        settings.update(super().report_settings(**more))
        return settings

    def run_ok(self, code, **settings):
        result = run_package(code, self.report_settings(**settings))
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result

    def modes(self):
        return [change["mode"] for change in self.report_json()["mode_changes"]]

    def assert_ev1527_decoded(self, copies_at_least=1):
        events = [event for event in rtl_433(self.iq_path, "-R", "30") if event.get("model") == "Generic-Remote"]
        self.assertGreaterEqual(len(events), copies_at_least, events)
        for event in events:
            self.assertEqual((event["id"], event["cmd"]), (0x1411, 0x54), event)


class Sending(PackageRun):
    def test_send_puts_exactly_the_payload_on_air(self):
        for payload, count in [(bytes.fromhex("c0ffee42"), 8), (bytes(range(32)), 1), (b"\x00\x01", 255)]:
            with self.subTest(payload=payload.hex(), count=count):
                self.run_ok("with Radio() as radio:\n    radio.send(%r, %d)\n" % (payload, count))
                report = self.report_json()
                self.assertEqual(report["air"]["hex"], (payload * count).hex())
                self.assertEqual(report["bursts"]["bytes"], len(payload) * count)
                self.assertEqual(self.modes(), SERVICE_MODES)
                self.assertEqual(report["stray_accesses"], 0)

    def test_send_code_protocol_1_is_decoded_by_rtl_433(self):
        self.run_ok("""
            with Radio() as radio:
                radio.send_code(%d, protocol=1, pulse=%d, repeat=4)
            """ % (EV1527_CODE, EV1527_PULSE), SIMBOARD_IQ=self.iq_path)
        self.assert_ev1527_decoded()
        # 24 bits of 4 units and the sync's 32: 16 bytes a copy, at 464 us a
        # bit; as ook_send sends it, the last copy's sync gap is not padded
        # out: 125 bits, 16 bytes.
        air = self.report_json()["air"]
        self.assertEqual((air["bytes"], round(air["bit_rate"])), (61, round(1e6 / EV1527_PULSE)))

    def test_pulses_as_a_list_and_as_a_pulse_file(self):
        # 464 us bits: 1 000 111 0 1, then the 31-bit gap between copies,
        # none after the last (as ook_send --raw sends it); a pulse file's
        # packets each fit a burst and keep their gaps.
        frame = "8e80000000"
        pulse_file = (";pulse data\n;version 1\n;timescale 1us\n;ook 3 pulses\n"
                      "464 1392\n1392 464\n464 14400\n;end\n;ook 1 pulses\n928 464\n;end\n")
        cases = [("[464, -1392, 1392, -464, 464, -14400]", frame * 2 + "8e80"),
                 (repr(pulse_file), frame * 3 + "c0" * 3)]
        for pulses, air in cases:
            with self.subTest(pulses=pulses):
                self.run_ok("with Radio() as radio:\n    radio.send_pulses(%s, repeat=3)\n" % pulses)
                self.assertEqual(self.report_json()["air"]["hex"], air)

    def test_pulse_file_by_path(self):
        path = os.path.join(self.folder.name, "remote.ook")
        with open(path, "w") as file:
            file.write(";pulse data\n;version 1\n;timescale 1us\n;ook 2 pulses\n500 500\n500 3500\n;end\n")
        self.run_ok("import pathlib\nwith Radio() as radio:\n    radio.send_pulses(pathlib.Path(%r))\n" % path)
        self.assertEqual(self.report_json()["air"]["hex"], "a000")

    def test_pulse_files_are_read_to_the_frame_library_bound_and_no_further(self):
        # A file of exactly the bound is sent; one byte more, a device or a
        # FIFO without a writer is one line and nothing on air.
        limit = 1 << 20
        packet = ";ook 2 pulses\n500 500\n500 3500\n;end\n"
        at_limit = os.path.join(self.folder.name, "long.ook")
        with open(at_limit, "w") as file:
            file.write(packet + ";" + "x" * (limit - len(packet) - 2) + "\n")
        over = os.path.join(self.folder.name, "over.ook")
        with open(over, "w") as file:
            file.write(packet + ";" + "x" * (limit - len(packet) - 1) + "\n")
        fifo = os.path.join(self.folder.name, "fifo.ook")
        os.mkfifo(fifo)
        self.run_ok("with Radio() as radio:\n    radio.send_pulses(%r)\n" % at_limit)
        self.assertEqual(self.report_json()["air"]["hex"], "a000")
        os.unlink(self.json_path)
        program = "for path in %r:\n    try:\n        Radio().send_pulses(path)\n" \
                  "    except ValueError as error:\n        print(error)\n" % [over, "/dev/zero", fifo]
        result = self.run_ok(program)
        self.assertEqual(result.stdout.decode().splitlines(), [
            "%s is more than %d bytes: no remote's pulse file is that long" % (over, limit),
            "cannot read /dev/zero: not a regular file", "cannot read %s: not a regular file" % fifo])
        self.assertFalse(os.path.exists(self.json_path))

    def test_bad_arguments_are_refused_before_the_radio_is_used(self):
        # The radio is never opened: a check that came after the call would
        # raise RadioError ("not open") instead.
        cases = [("send(b'', 1)", "payload length must be 1 to 32, not 0"),
                 ("send(bytes(33), 1)", "payload length must be 1 to 32, not 33"),
                 ("send(b'1', 0)", "count must be 1 to 255, not 0"),
                 ("send(b'1', 256)", "count must be 1 to 255, not 256"),
                 ("send(b'1', True)", "count must be 1 to 255, not True"),
                 ("send_code(1, repeat=0)", "repeat must be 1 to 65535, not 0"),
                 ("send_code(-1)", "code must be a whole number, 0 or more, not -1"),
                 ("send_code(1, protocol=13)", None),
                 ("send_code(1 << 24, bits=24)", None),
                 ("send_pulses([350, -350, 0])", None),
                 ("send_pulses(';ook 1 pulses\\nx y\\n;end\\n')", None)]
        program = "for call in %r:\n    try:\n        eval('Radio().' + call)\n" \
                  "    except ValueError as error:\n        print(error)\n" % [call for call, _ in cases]
        result = self.run_ok(program)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(cases), result.stdout)
        for (call, message), line in zip(cases, lines):
            with self.subTest(call=call):
                if message is None:  # the frame library's own reason
                    self.assertTrue(line.strip(), call)
                else:
                    self.assertEqual(line, message)
        self.assertFalse(os.path.exists(self.json_path))  # no worker, no board


class Stopping(PackageRun):
    def test_an_exception_in_the_block_still_ends_in_standby(self):
        result = self.run_ok("""
            import os
            try:
                with Radio() as radio:
                    radio.send(b"\\x5a", 2)
                    raise KeyError("in the block")
            except KeyError as error:
                # The service has ended (its board wrote the report) before
                # the block is left, not only once this process ends.
                print("caught", error, os.path.exists(os.environ["SIMBOARD_REPORT_JSON"]))
            """, SIMBOARD_VCD=self.vcd_path)
        self.assertEqual(result.stdout, b"caught 'in the block' True\n")
        # Standby after the send, kept to the service's end, and the LEDs low.
        self.assertEqual(self.modes(), SERVICE_MODES)
        self.assertEqual(self.final_levels(["tx_led", "rx_led"]), {"tx_led": "0", "rx_led": "0"})

    def test_a_caller_killed_leaves_the_chip_in_standby(self):
        result = run_package("""
            import os, signal
            radio = Radio().open()
            radio.send(b"\\x5a", 1)
            os.kill(os.getpid(), signal.SIGKILL)
            """, self.report_settings())
        self.assertEqual(result.returncode, -9)
        # The service ends once the descriptor it watches closes with the
        # caller; its board then writes the report.
        deadline = time.monotonic() + 600
        while not os.path.exists(self.json_path) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.modes(), SERVICE_MODES)

    def final_levels(self, names):
        """The last value of each named signal in the waveform."""
        codes, levels = {}, {}
        with open(self.vcd_path) as wave:
            for line in wave:
                words = line.split()
                if words[:1] == ["$var"] and words[4] in names:
                    codes[words[3]] = words[4]
                elif len(line) >= 2 and line[0] in "01" and line[1:].strip() in codes:
                    levels[codes[line[1:].strip()]] = line[0]
        return levels


class ChipFailure(PackageRun):
    def test_a_missing_chip_raises_and_the_interpreter_goes_on(self):
        result = run_package("""
            import os
            try:
                with Radio() as radio:
                    radio.send(b"\\x01", 1)
            except RadioError as error:
                print(error.status, repr(error.message))
            os.environ["SIMBOARD_CHIP"] = "present"
            with Radio() as radio:
                radio.send(b"\\x42", 3)
            print("went on")
            """, self.report_settings(SIMBOARD_CHIP="absent"))
        message = poll_failure(0x27, 0x80, 0x80).decode().rstrip("\n")
        self.assertEqual(result.stdout.decode(), "255 %r\nwent on\n" % message)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.report_json()["air"]["hex"], "424242")  # the second radio's


    def test_no_service_and_none_to_start_is_a_radio_error(self):
        result = run_package("""
            import os
            os.environ["RFM69_OOK_RADIOD"] = "/no/such/ook_radiod"
            try:
                Radio().open()
            except RadioError as error:
                print(error.message)
            """, self.report_settings())
        self.assertEqual((result.stdout, result.returncode),
                         (b"no radio service runs, and /no/such/ook_radiod cannot be run to start one\n", 0),
                         result.stderr)


class Signals(PackageRun):
    """SIGTERM or SIGHUP during a burst, to the process that holds the chip
    or to the caller's process group (an ssh hang-up, a unit stopped): the
    transmitter is never left keyed."""
    # 1597 bytes, 4.5 s on air at 2857 bit/s, in real pace: long enough to be hit.
    LONG_SEND = """
        import sys
        radio = Radio().open()
        print(radio.status()["pid"], flush=True)
        try:
            radio.send_code(0xABCDEF, pulse=350, repeat=100)
            print("sent", flush=True)
        except RadioError as error:
            print("error:", error.message, flush=True)
        radio.close()
        """

    def start_caller(self):
        command, environment = package_command(self.LONG_SEND, self.report_settings(
            SIMBOARD_PACE="realtime", SIMBOARD_VCD=self.vcd_path))
        caller = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True)
        self.addCleanup(caller.wait)
        service_pid = int(caller.stdout.readline())
        time.sleep(0.5)  # into the burst
        return caller, service_pid

    def assert_ended_in_standby(self):
        deadline = time.monotonic() + 600
        while not os.path.exists(self.json_path) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.modes()[-2:], ["transmit", "standby"])
        self.assertEqual(Stopping.final_levels(self, ["tx_led", "rx_led"]), {"tx_led": "0", "rx_led": "0"})
        return self.report_json()["air"]["bytes"]

    def test_a_signal_to_the_service_cuts_the_burst_into_standby(self):
        for ending in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=ending):
                caller, service_pid = self.start_caller()
                os.kill(service_pid, ending)
                out, err = caller.communicate(timeout=600)
                self.assertEqual((caller.returncode, out), (0, b"error: the radio service ended by signal "
                                                               b"%d\n" % ending), err)
                self.assertIn(self.assert_ended_in_standby(), range(1, 1597))
                os.remove(self.json_path)

    def test_a_signal_to_the_callers_group_lets_the_burst_end_in_standby(self):
        for ending in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=ending):
                caller, _ = self.start_caller()
                os.killpg(caller.pid, ending)
                caller.communicate(timeout=600)
                self.assertEqual(caller.returncode, -ending)
                # The service, in a session of its own, finishes the frame
                # and ends once the caller's end of its pipe has closed.
                self.assertEqual(self.assert_ended_in_standby(), 1597)
                os.remove(self.json_path)


class SharedService(PackageRun):
    def test_radios_share_the_running_service(self):
        """Two Radios in one script, and a service started beforehand: one
        chip, one board, every frame on one timeline."""
        socket_path = os.path.join(self.folder.name, "radio.sock")
        service = subprocess.Popen(launcher() + [OOK_RADIOD, "--socket", socket_path],
                                   env=clean_environment(self.report_settings()),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(service.wait)
        deadline = time.monotonic() + 600
        while not os.path.exists(socket_path) and time.monotonic() < deadline:
            time.sleep(0.05)
        result = run_package("""
            with Radio() as first, Radio() as second:
                first.send(b"\\x11", 1)
                second.send(b"\\x22", 1)
                print(first.status()["pid"] == second.status()["pid"], first.status()["clients"])
            """, {"RFM69_OOK_SOCKET": socket_path})
        self.assertEqual((result.returncode, result.stdout), (0, b"True 2\n"), result.stderr)
        service.terminate()
        service.wait(timeout=600)
        self.assertEqual(self.report_json()["air"]["hex"], "1122")


class Compat(PackageRun):
    def test_a_script_of_the_common_interface_sends_a_decoded_code(self):
        script = os.path.join(HERE, "scripts", "common_interface_send.py")
        with open(script) as file:
            code = file.read()
        code = "import sys\nsys.argv = ['send', '-p', '%d', '-t', '1', '%d']\n" % (EV1527_PULSE, EV1527_CODE) + code
        result = self.run_ok(code, SIMBOARD_IQ=self.iq_path)
        self.assertEqual(result.stdout.decode(), "%d sent\n" % EV1527_CODE)
        self.assert_ev1527_decoded()
        self.assertEqual(self.modes()[-1], "standby")

    def test_protocol_6_of_the_common_interface_is_refused(self):
        result = self.run_ok("""
            from rfm69_ook.compat import RFDevice
            device = RFDevice(17)
            device.enable_tx()
            try:
                device.tx_code(1234, 6)
            except ValueError as error:
                print("refused:", error)
            device.tx_code(1234, 1)
            device.cleanup()
            """)
        self.assertTrue(result.stdout.startswith(b"refused: protocol 6 of the common interface"), result.stdout)
        # protocol 1, tx_repeat 10: 16 bytes a copy, the last one's sync gap not padded out
        self.assertEqual(self.report_json()["air"]["bytes"], 16 * 10 - 3)


# Debian's own Python builds and installs the wheel, with Debian's pip,
# setuptools and wheel, offline.
DEBIAN_PYTHON = "/usr/bin/python3"


class InstalledFromTheWheel(PackageRun):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        source = os.path.join(cls.work.name, "source")
        shutil.copytree(SOURCE, source)  # the build leaves its files beside the sources
        wheels = os.path.join(cls.work.name, "wheels")
        cls.site = os.path.join(cls.work.name, "site")
        subprocess.run([DEBIAN_PYTHON, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation",
                        "--no-index", "-w", wheels, source], check=True, capture_output=True, timeout=600)
        cls.wheel = glob.glob(os.path.join(wheels, "*.whl"))
        subprocess.run([DEBIAN_PYTHON, "-m", "pip", "install", "--no-deps", "--no-index", "--target",
                        cls.site] + cls.wheel, check=True, capture_output=True, timeout=600)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_the_installed_package_sends_and_is_typed(self):
        self.assertEqual([os.path.basename(path) for path in self.wheel], ["rfm69_ook-1.0.0-py3-none-any.whl"])
        self.assertTrue(os.path.isfile(os.path.join(self.site, "rfm69_ook", "py.typed")))
        result = run_package("""
            print(rfm69_ook.__file__)
            with Radio() as radio:
                radio.send(b"\\xa5", 2)
            """, self.report_settings(), package_folder=self.site)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode(), os.path.join(self.site, "rfm69_ook", "__init__.py") + "\n")
        self.assertEqual(self.report_json()["air"]["hex"], "a5a5")


class Streaming(PackageRun):
    def test_a_64_bit_code_goes_through_ook_send(self):
        self.run_ok("with Radio() as radio:\n    radio.send_code(0xC0FFEE42C0FFEE42, bits=64, pulse=464, repeat=2)\n",
                    SIMBOARD_IQ=self.iq_path)
        # The worker and the ook_send it starts are two board runs on one
        # path: the second one's recording is PATH.PID.
        recordings = glob.glob(glob.escape(self.iq_path) + "*")
        rows = [row["data"] for path in recordings
                for event in rtl_433(path, "-R", "0", "-X", "n=c,m=OOK_PWM,s=464,l=1392,r=10000")
                for row in event.get("rows", [])]
        # PWM reads protocol 1's long pulse (a 1 bit) as 0, and the sync's
        # short pulse as one more bit, 1: 65 bits, printed in 17 hex digits.
        code = 0xC0FFEE42C0FFEE42
        self.assertIn("%017x" % ((((~code & (1 << 64) - 1) << 1) | 1) << 3), rows)


@unittest.skipUnless(OOK_RECEIVE, "ook_receive is not built in this tree: receive() needs it")
class Receiving(PackageRun):
    def heard(self, script, air, name="remote_433.92M_250k.cu8"):
        """The script run with air (bytes of I/Q, or a pulse file's text) on
        the board's air input, from 400 ms on: once the receiver listens."""
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as out:
            out.write(air if isinstance(air, bytes) else air.encode())
        return self.run_ok(script, SIMBOARD_AIR_IN=path, SIMBOARD_AIR_IN_START="400")

    def test_receive_yields_the_frames_it_prints(self):
        result = self.heard("""
            with Radio() as radio:
                for frame in radio.receive(timeout=1, frames=3):
                    print(frame.protocol, frame.code)
            print("done")
            """, ev1527_iq.samples(0x5A3C96, repeats=6))
        self.assertIn(b"1 5913750\n", result.stdout)
        self.assertTrue(result.stdout.endswith(b"done\n"), result.stdout)

    def test_the_timeout_counts_from_the_last_frame_and_the_pulse_is_read(self):
        # Some 24 copies of 36 ms: longer than the timeout, which counts
        # from each frame, not from the start.
        result = self.heard("""
            with Radio() as radio:
                frames = list(radio.receive(timeout=0.5))
            full = [f for f in frames if f.code == 5913750]
            print(len(full) >= 20, all(abs(f.pulse - 464) < 30 for f in full))
            """, ev1527_iq.samples(0x5A3C96, repeats=24))
        self.assertEqual(result.stdout, b"True True\n")

    def test_a_frame_longer_than_4096_bytes_comes_whole(self):
        # 300 ms of the board's noise alone first, then 1200 pulses.
        pulses = (";pulse data\n;ook 1 pulses\n0 300000\n;end\n;ook 1200 pulses\n" + "300 300\n" * 1199 +
                  "300 30000\n;end\n")
        result = self.heard("""
            import json
            with Radio() as radio:
                (frame,) = radio.receive(frames=1)
            print(len(json.dumps(frame.data)) > 4096, len(frame.data["pulses"]))
            """, pulses, name="long.ook")
        self.assertEqual(result.stdout, b"True 1200\n")


if __name__ == "__main__":
    unittest.main()
