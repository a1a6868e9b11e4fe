"""The radio service ook_radiod on the preloaded board, and ook_send as its
client: the lock, every form of a frame sent as ook_send sends it alone,
two clients at once, the air-time bound and the duty-cycle budget, the
service ended during a send, and its CPU time against the air time.

The service runs under simboard-run with its socket in the test's folder;
the clients run without the board, as on a Pi: they never touch the pins
while the service runs.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import EMULATOR, OOK_SEND, BoardRun, run_target  # noqa: E402
from target_run import SIMBOARD_RUN, clean_environment  # noqa: E402
import ev1527_iq  # noqa: E402

from test_tool_exits import SILENCED, last_level  # noqa: E402

OOK_RADIOD = os.environ.get("HOSTS_OOK_RADIOD", "")
OOK_RECEIVE = os.environ.get("HOSTS_OOK_RECEIVE", "")
START_LIMIT_S = 600  # a guard against a hang, not a figure

# 30 bytes sent 10 times: 300 bytes, 0.5 s at the driver's 4.8 kbit/s.
LONG_HEX = "c0ffee4211223344556677889900aabbccddeeff00112233445566778899"
PULSE_FILE = (";pulse data\n;version 1\n;timescale 1us\n;ook 4 pulses\n"
              "464 1392\n1392 464\n464 1392\n464 14400\n;end\n")


class ServiceRun(BoardRun):
    """A service on the board with its socket in the test's folder."""

    def setUp(self):
        super().setUp()
        self.socket_path = os.path.join(self.folder.name, "radio.sock")
        self.service = None

    def start_service(self, pace="fast", report=True, **settings):
        environment = dict(self.report_settings() if report else {}, SIMBOARD_PACE=pace, **settings)
        self.service_out = open(os.path.join(self.folder.name, "service.out"), "w+b")
        self.addCleanup(self.service_out.close)
        self.service = subprocess.Popen([SIMBOARD_RUN, OOK_RADIOD, "--socket", self.socket_path],
                                        env=clean_environment(environment), stdout=self.service_out,
                                        stderr=subprocess.PIPE)
        self.addCleanup(self.stop_service)
        self.greeting = self.wait_for_greeting()
        return self.service

    def wait_for_greeting(self):
        started = time.monotonic()
        while time.monotonic() - started < START_LIMIT_S:
            self.assertIsNone(self.service.poll(), "the service ended at start")
            try:
                connection = self.connect()
            except (FileNotFoundError, ConnectionRefusedError):
                time.sleep(0.05)
                continue
            greeting = json.loads(connection.makefile("rb").readline())
            connection.close()
            return greeting
        self.fail("no service after %d s" % START_LIMIT_S)

    def connect(self):
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.connect(self.socket_path)
        self.addCleanup(connection.close)
        return connection

    def stop_service(self, how=signal.SIGTERM):
        if self.service is None or self.service.poll() is not None:
            return self.service.returncode if self.service else None
        self.service.send_signal(how)
        self.service.wait(timeout=START_LIMIT_S)
        self.service_stderr = self.service.stderr.read()
        self.service.stderr.close()
        return self.service.returncode

    def client(self, arguments, **settings):
        """ook_send as a client: no board, the service's socket."""
        return run_target(arguments, dict(settings, RFM69_OOK_SOCKET=self.socket_path), preload=False)

    def request(self, connection, reader, line):
        connection.sendall((json.dumps(line) + "\n").encode())
        return json.loads(reader.readline())

    def subscribe(self):
        """A client listening through the service; its reader."""
        connection = self.connect()
        reader = connection.makefile("rb")
        json.loads(reader.readline())
        subscribed = self.request(connection, reader, {"v": 1, "id": 1, "op": "subscribe",
                                                       "args": ["--threshold", "fixed:40"]})
        self.assertTrue(subscribed["ok"], subscribed)
        return reader

    def band_use(self):
        """Each band's air time in the last hour, by the service's status."""
        connection = self.connect()
        reader = connection.makefile("rb")
        json.loads(reader.readline())
        status = self.request(connection, reader, {"v": 1, "id": 1, "op": "status"})
        return {band["band"]: band["used_s"] for band in status["bands"]}

    def service_trace(self):
        self.service_out.seek(0)
        return self.service_out.read().decode()


class Lock(ServiceRun):
    def test_second_service_refused_naming_the_holder(self):
        self.start_service()
        second = subprocess.run([SIMBOARD_RUN, OOK_RADIOD, "--socket", self.socket_path],
                                env=clean_environment({"SIMBOARD_REPORT": self.report_path + ".2"}),
                                capture_output=True, timeout=START_LIMIT_S)
        with open("/proc/%d/comm" % self.greeting["pid"]) as comm:
            name = comm.read().strip().encode()
        self.assertEqual((second.returncode, second.stdout, second.stderr),
                         (1, b"", b"ook_radiod: the radio is held by PID %d (%s)\n" % (self.greeting["pid"], name)))

    def test_standalone_ook_send_holds_the_radio_against_others(self):
        """No service: a long ook_send holds the lock; a second ook_send and a
        service are refused, naming it."""
        settings = {"RFM69_OOK_SOCKET": self.socket_path, "SIMBOARD_PACE": "realtime",
                    "SIMBOARD_REPORT": self.report_path}
        holder = subprocess.Popen([SIMBOARD_RUN, OOK_SEND, "--raw", "2000,-2000", "--repeat", "1200"],
                                  env=clean_environment(settings), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.terminate)
        lock_path = self.socket_path + ".lock"
        started = time.monotonic()
        while not (os.path.exists(lock_path) and os.path.getsize(lock_path) > 0):
            self.assertLess(time.monotonic() - started, START_LIMIT_S)
            time.sleep(0.02)
        with open(lock_path) as lock:
            pid = int(lock.read().split()[0])
        with open("/proc/%d/comm" % pid) as comm:
            name = comm.read().strip()
        refusal = b"the radio is held by PID %d (%s)\n" % (pid, name.encode())
        other = run_target(["c0ffee42"], {"RFM69_OOK_SOCKET": self.socket_path,
                                          "SIMBOARD_REPORT": self.report_path + ".2"})
        self.assertEqual((other.returncode, other.stderr), (1, b"ook_send: " + refusal))
        service = subprocess.run([SIMBOARD_RUN, OOK_RADIOD, "--socket", self.socket_path],
                                 env=clean_environment({"SIMBOARD_REPORT": self.report_path + ".3"}),
                                 capture_output=True, timeout=START_LIMIT_S)
        self.assertEqual((service.returncode, service.stderr), (1, b"ook_radiod: " + refusal))
        self.assertIsNone(holder.poll(), "the holder ended before the checks: the test proves nothing")


class SendForms(ServiceRun):
    """Each form through the service: the same air, messages and status as
    ook_send alone on a board of its own."""
    FORMS = [
        ["c0ffee42", "8"],
        ["{25}a5c3e08", "4"],
        ["--protocol", "1", "1315156"],
        ["--raw", "350,-1050,1050,-350,350,-10850", "--repeat", "3"],
        ["--flex", "m=OOK_PWM,s=464,l=1392,r=15000", "{25}a5c3e08"],
        ["--frequency", "868.3", "--bitrate", "2.4", "--power", "5", "a5a5"],
        ["PULSES", "2"],
        ["c0ffee42", "256"],  # refused by the arguments, with ook_send's usage
    ]

    def standalone(self, arguments):
        json_path = self.json_path + ".alone"
        result = run_target(arguments, {"SIMBOARD_REPORT_JSON": json_path,
                                        "SIMBOARD_REPORT": self.report_path + ".alone"})
        air = None
        if os.path.exists(json_path):
            with open(json_path) as report:
                air = json.load(report)["air"]["hex"]
            os.remove(json_path)
        return result, air

    def test_every_form_as_ook_send_alone_sends_it(self):
        pulse_path = os.path.join(self.folder.name, "remote.ook")
        with open(pulse_path, "w") as pulses:
            pulses.write(PULSE_FILE)
        self.start_service()
        expected_air = ""
        for form in self.FORMS:
            arguments = [pulse_path if word == "PULSES" else word for word in form]
            with self.subTest(form=form):
                alone, alone_air = self.standalone(arguments)
                through = self.client(arguments)
                self.assertEqual(through.returncode, alone.returncode)
                self.assertEqual(through.stderr, alone.stderr)
                self.assertEqual(through.stdout, b"")
                expected_air += alone_air if alone.returncode == 0 else ""
        self.assertEqual(self.stop_service(), 128 + signal.SIGTERM)
        report = self.report_json()
        self.assertEqual(report["air"]["hex"], expected_air)
        self.assertEqual(report["mode_changes"][-1]["mode"], "standby")
        self.assertEqual(report["stray_accesses"], 0)

    def test_radio_settings_do_not_outlast_their_send(self):
        """A send that names no power, carrier or bit rate gets the table's,
        whatever the send before it set."""
        self.start_service()
        for arguments in (["--frequency", "868.3", "--bitrate", "2.4", "--power", "-10", "a5"], ["5a"]):
            self.assertEqual(self.client(arguments).returncode, 0)
        self.stop_service()
        writes = {entry["name"]: entry["value"] for entry in self.report_json()["register_writes"]["last"]}
        self.assertEqual((writes["RegPaLevel"], writes["RegBitrateMsb"], writes["RegFrfMsb"]),
                         (0x9F, 0x1A, 0x6C))

    def test_a_somfy_press_through_the_service_takes_one_rolling_code(self):
        """Whichever way the options are written: the client shares the
        service's store here, so a code taken by both would show."""
        state = os.path.join(self.folder.name, "state")
        self.start_service(RFM69_OOK_STATE_DIR=state)
        presses = [["--somfy", "blind", "--command", "up"], ["--somfy=blind", "--command=up"]] * 2
        for press, arguments in enumerate(presses, 1):
            with self.subTest(arguments=arguments, press=press):
                result = self.client(arguments, RFM69_OOK_STATE_DIR=state)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(os.path.join(state, "somfy-remotes")) as store:
                    self.assertEqual(store.read().splitlines()[1].split()[2], str(press))

    def test_a_somfy_remote_named_like_a_pulse_file_is_pressed(self):
        """Its name is no pulse file for the client to send the text of."""
        state = os.path.join(self.folder.name, "state")
        self.start_service(RFM69_OOK_STATE_DIR=state)
        result = self.client(["--somfy", "porch.ook", "--command", "up"], RFM69_OOK_STATE_DIR=state)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        with open(os.path.join(state, "somfy-remotes")) as store:
            self.assertEqual(store.read().splitlines()[1].split()[0], "porch.ook")


class TwoClients(ServiceRun):
    def test_frames_of_two_clients_each_whole_and_in_order(self):
        self.start_service(pace="realtime")
        frames = {"a": ["aa%02x%s" % (n, "11" * 20) for n in range(6)],
                  "b": ["bb%02x%s" % (n, "22" * 20) for n in range(6)]}
        failures = []

        def send_all(name):
            for frame in frames[name]:
                result = self.client([frame, "2"])
                if result.returncode != 0:
                    failures.append((frame, result.stderr))

        threads = [threading.Thread(target=send_all, args=(name,)) for name in frames]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        self.stop_service()
        report = self.report_json()
        packets = report["packets"]
        self.assertEqual([packet["sent"] for packet in packets], [44] * 12)
        air = report["air"]["hex"]
        chunks = [air[at:at + 88] for at in range(0, len(air), 88)]
        self.assertEqual(len(chunks), 12)
        for chunk in chunks:
            self.assertEqual(chunk[:44], chunk[44:], "a frame's two copies, back to back")
        for name in frames:
            sent = [chunk[:44] for chunk in chunks if chunk.startswith(name * 2)]
            self.assertEqual(sent, frames[name])


class Limits(ServiceRun):
    def test_air_time_bound_refuses_with_its_figures(self):
        self.start_service()
        cases = [
            (["--raw", "100000,-100", "--repeat", "100"],
             b"ook_send: bits of 833.3 us (1200.0 bit/s), a whole fraction of the shortest pulse; "
             b"--bitrate sets another\nook_send: this frame is 10.00 s on air (1500 bytes at 1200 bit/s): "
             b"more than the 5.00 s a send may take (max_air_s, 5 s unless given, at most 60 s)\n"),
            (["--raw", "100000000", "--repeat", "65535"], None),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = self.client(arguments)
                self.assertEqual(result.returncode, 1)
                if message is not None:
                    self.assertEqual(result.stderr, message)
                else:
                    self.assertRegex(result.stderr, rb"ook_send: this frame is [0-9.]+ s on air .*more than the "
                                                    rb"5\.00 s a send may take")
        self.stop_service()
        self.assertEqual(self.report_json()["air"]["bytes"], 0)

    def test_a_request_may_raise_the_bound_to_60_s_and_no_further(self):
        self.start_service()
        connection = self.connect()
        reader = connection.makefile("rb")
        json.loads(reader.readline())
        base = {"v": 1, "op": "send", "args": ["--raw", "100000,-100", "--repeat", "100"]}
        refused = self.request(connection, reader, dict(base, id=1, max_air_s=61))
        self.assertEqual(refused, {"v": 1, "id": 1, "ok": False, "reason": "request",
                                   "error": "max_air_s takes seconds, more than 0 and at most 60"})
        sent = self.request(connection, reader, dict(base, id=2, max_air_s=11))
        self.assertEqual((sent["ok"], sent["bytes"], round(sent["air_s"], 3)), (True, 1500, 10.0))

    def test_duty_cycle_budget_of_the_band_refuses_with_its_figures(self):
        """868.9 MHz: 0.1 % of an hour, 3.6 s. 1500 bytes at 4.8 kbit/s are
        2.5 s: the first fits, the second not; 433.92 MHz keeps its own."""
        self.start_service()
        frame = ["--frequency", "868.9", "11" * 30, "50"]
        self.assertEqual(self.client(frame).returncode, 0)
        refused = self.client(frame)
        self.assertEqual(refused.returncode, 1)
        self.assertRegex(refused.stderr.decode(),
                         r"^ook_send: the 868\.700-869\.200 MHz band allows 0\.1 % of an hour, 3\.6 s on air: "
                         r"2\.50 s went on air in the last hour and this frame needs 2\.50 s; "
                         r"it fits again in 3[56]\d\d s\n$")
        self.assertEqual(self.client(["11" * 30, "50"]).returncode, 0)
        connection = self.connect()
        reader = connection.makefile("rb")
        json.loads(reader.readline())
        status = self.request(connection, reader, {"v": 1, "id": 3, "op": "status"})
        bands = {band["band"]: band for band in status["bands"]}
        self.assertEqual(bands["868.700-869.200 MHz"]["limit_s"], 3.6)
        self.assertAlmostEqual(bands["868.700-869.200 MHz"]["used_s"], 2.5, places=2)
        self.assertAlmostEqual(bands["433.050-434.790 MHz"]["used_s"], 2.5, places=2)
        self.stop_service()
        self.assertEqual(self.report_json()["air"]["bytes"], 3000)


class BudgetKept(ServiceRun):
    """The hour's air per band, kept beside the lock: a restarted service
    counts what went out before it, however the last one ended."""

    FRAME = ["--frequency", "868.9", "11" * 30, "50"]  # 2.5 s of the band's 3.6 s

    def test_a_restart_counts_the_air_sent_before_it(self):
        for ending in [signal.SIGTERM, signal.SIGKILL]:
            with self.subTest(ending=signal.Signals(ending).name):
                self.start_service()
                self.assertEqual(self.client(self.FRAME).returncode, 0)
                self.stop_service(ending)
                self.start_service()
                self.assertAlmostEqual(self.band_use()["868.700-869.200 MHz"], 2.5, places=2)
                refused = self.client(self.FRAME)
                self.assertEqual(refused.returncode, 1)
                self.assertRegex(refused.stderr.decode(),
                                 r"^ook_send: the 868\.700-869\.200 MHz band allows 0\.1 % of an hour, 3\.6 s on "
                                 r"air: 2\.50 s went on air in the last hour and this frame needs 2\.50 s; "
                                 r"it fits again in 3[56]\d\d s\n$")
                self.stop_service()
                os.unlink(self.socket_path + ".air")

    def test_a_budget_that_cannot_be_read_back_is_refused_in_one_line(self):
        kept = self.socket_path + ".air"
        with open(kept, "w") as budget:
            budget.write("# rfm69-ook air time of the last hour: band (MHz), end (s since 1970), s on air\n"
                         "868.700-869.200 1800000000.000 2.5\nnot air\n")
        result = subprocess.run([SIMBOARD_RUN, OOK_RADIOD, "--socket", self.socket_path],
                                env=clean_environment(self.report_settings()), capture_output=True,
                                timeout=START_LIMIT_S)
        self.assertEqual((result.stdout, result.returncode), (b"", 1))
        self.assertEqual(result.stderr.decode(),
                         "ook_radiod: the last hour's air time in %s cannot be read back (line 3 is not a band, an "
                         "end and seconds on air): move it away to start from an empty budget\n" % kept)
        self.assertEqual(self.report_json()["spi_transactions"], 0)  # the chip untouched
        self.assertFalse(os.path.exists(self.socket_path))


class Ends(ServiceRun):
    """The service ended during a send: the client says so at once, the chip
    is left in standby (caught) or put there first by the next start."""

    def send_long_in_background(self):
        client = subprocess.Popen([OOK_SEND, "--bitrate", "1.5", "--raw", "2000,-2000", "--repeat", "1000"],
                                  env=clean_environment({"RFM69_OOK_SOCKET": self.socket_path}),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(client.wait)
        return client

    def wait_until_on_air(self):
        """Until the prefill is in (the refill threshold follows it), and a
        few bytes after."""
        started = time.monotonic()
        while "radio_transmitter" not in self.service_trace() or \
                "writereg 60 33" not in self.service_trace().split("radio_transmitter", 1)[1]:
            self.assertLess(time.monotonic() - started, START_LIMIT_S)
            time.sleep(0.02)
        time.sleep(0.1)

    @unittest.skipIf(EMULATOR, "the client runs on the build machine here")
    def test_sigkill_during_a_send(self):
        self.start_service(pace="realtime")
        client = self.send_long_in_background()
        self.wait_until_on_air()
        killed_at = time.monotonic()
        self.assertEqual(self.stop_service(signal.SIGKILL), -signal.SIGKILL)
        out, err = client.communicate(timeout=START_LIMIT_S)
        waited = time.monotonic() - killed_at
        print("client ended %.3f s after the SIGKILL" % waited)
        self.assertEqual((client.returncode, out, err),
                         (1, b"", b"ook_send: the radio service closed the connection (it ended)\n"))
        # The next start: standby before the bring-up.
        self.start_service(report=False, SIMBOARD_REPORT=self.report_path + ".next")
        self.stop_service()
        trace = self.service_trace().splitlines()
        self.assertEqual(trace[:2], ["writereg 1 4", "radio_init"])

    @unittest.skipIf(EMULATOR, "the client runs on the build machine here")
    def test_a_send_killed_on_air_counts_whole_after_a_restart(self):
        self.start_service(pace="realtime")
        client = self.send_long_in_background()
        self.wait_until_on_air()
        self.stop_service(signal.SIGKILL)
        client.communicate(timeout=START_LIMIT_S)
        self.start_service(report=False)
        killed = self.band_use()["433.050-434.790 MHz"]
        self.assertGreater(killed, 0)
        whole = self.client(["--bitrate", "1.5", "--raw", "2000,-2000", "--repeat", "1000"])
        self.assertEqual(whole.returncode, 0, whole.stderr)
        self.assertAlmostEqual(self.band_use()["433.050-434.790 MHz"], 2 * killed, places=3)

    def assert_ended_safely(self, mode_before):
        """Standby after mode_before, the amplifiers silenced, both
        indicators low, the driver finished, the socket gone."""
        report = self.report_json()
        self.assertEqual([change["mode"] for change in report["mode_changes"]][-2:], [mode_before, "standby"])
        last = {entry["address"]: entry["value"] for entry in report["register_writes"]["last"]}
        self.assertEqual({address: last[address] for address in SILENCED}, SILENCED)
        with open(self.vcd_path) as vcd:
            text = vcd.read()
        self.assertEqual((last_level(text, "rx_led"), last_level(text, "tx_led")), (0, 0))
        self.assertTrue(self.service_trace().endswith("radio_finished\n"), self.service_trace()[-200:])
        self.assertFalse(os.path.exists(self.socket_path))

    @unittest.skipIf(EMULATOR, "the client runs on the build machine here")
    def test_sigterm_during_a_send_leaves_standby(self):
        for ending in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=ending):
                self.start_service(pace="realtime", SIMBOARD_VCD=self.vcd_path)
                client = self.send_long_in_background()
                self.wait_until_on_air()
                self.assertEqual(self.stop_service(ending), 128 + ending)
                out, err = client.communicate(timeout=START_LIMIT_S)
                self.assertEqual((client.returncode, err),
                                 (1, b"ook_send: the radio service closed the connection (it ended)\n"))
                self.assertGreater(self.report_json()["air"]["bytes"], 0)
                self.assert_ended_safely("transmit")

    def test_sigterm_while_listening_leaves_standby(self):
        for ending in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=ending):
                self.start_service(SIMBOARD_VCD=self.vcd_path)
                self.subscribe()
                self.assertEqual(self.stop_service(ending), 128 + ending)
                self.assertEqual(self.service_stderr, b"")
                self.assert_ended_safely("receive")


@unittest.skipIf(EMULATOR, "an emulator's CPU time is its own, not the service's")
class Cpu(ServiceRun):
    def cpu_ns(self, pid):
        with open("/proc/%d/schedstat" % pid) as stat:
            return int(stat.read().split()[0])

    def service_cpu(self, connection, reader, frame):
        before = self.cpu_ns(self.greeting["pid"])
        reply = self.request(connection, reader, {"v": 1, "id": 1, "op": "send", "args": frame})
        used = self.cpu_ns(self.greeting["pid"]) - before
        self.assertTrue(reply["ok"], reply)
        return used / 1e9, reply["air_s"]

    def alone_cpu(self, frame):
        alone = subprocess.Popen([SIMBOARD_RUN, OOK_SEND] + frame, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL,
                                 env=clean_environment({"SIMBOARD_PACE": "realtime",
                                                        "SIMBOARD_REPORT": self.report_path + ".alone"}))
        _, status, usage = os.wait4(alone.pid, 0)
        alone.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(alone.returncode, 0)
        return usage.ru_utime + usage.ru_stime

    def test_cpu_while_sending_a_half_second_frame(self):
        """Counted on the board in real pace: the service's CPU time while a
        frame of about 0.5 s goes on air, beside ook_send alone (its start-up
        and bring-up included) for the same frame."""
        self.start_service(pace="realtime")
        connection = self.connect()
        reader = connection.makefile("rb")
        json.loads(reader.readline())
        frames = {"protocol 1": ["--protocol", "1", "--repeat", "12", "1315156"],
                  "30 bytes x 10": [LONG_HEX, "10"]}
        shares = {}
        for name, frame in frames.items():
            cpu_s, air_s = self.service_cpu(connection, reader, frame)
            self.assertGreaterEqual(air_s, 0.5)
            shares[name] = cpu_s / air_s
            print("%s: the service %.1f ms of CPU for %.3f s on air (%.1f %% of a core); ook_send alone "
                  "%.1f ms" % (name, 1000 * cpu_s, air_s, 100 * shares[name], 1000 * self.alone_cpu(frame)))
        # The board's trap of each access to the pins is most of what the
        # dense frame costs: its bytes take 16 k trapped accesses to clock out.
        self.assertLessEqual(shares["protocol 1"], 0.10)


class Receiving(ServiceRun):
    """ook_receive through the service: its listener's frames, and a send
    that pauses the listening without a reset."""
    CODE = 0x5A3C96
    LISTEN = ["--threshold", "fixed:40", "--timeout", "1"]

    def setUp(self):
        super().setUp()
        self.air = os.path.join(self.folder.name, "remote_433.92M_250k.cu8")
        with open(self.air, "wb") as out:
            out.write(ev1527_iq.samples(self.CODE, repeats=6))
        self.air_settings = {"SIMBOARD_AIR_IN": self.air, "SIMBOARD_AIR_IN_START": "400",
                             "SIMBOARD_AIR_IN_NOISE": "-100"}

    def codes(self, stdout):
        frames = [json.loads(line) for line in stdout.splitlines()]
        return [(frame.get("protocol"), frame.get("code"), frame.get("bits")) for frame in frames]

    def test_ook_receive_hears_through_the_service_as_alone(self):
        alone = run_target(self.LISTEN + ["--frames", "4"], dict(self.air_settings, SIMBOARD_REPORT=os.devnull),
                           program=OOK_RECEIVE)
        self.assertEqual(alone.returncode, 0, alone.stderr)
        self.start_service(**self.air_settings)
        through = run_target(self.LISTEN + ["--frames", "4"], {"RFM69_OOK_SOCKET": self.socket_path},
                             preload=False, program=OOK_RECEIVE)
        # The same messages: the listener's note on its way to the edges, if any.
        notes = b"".join(line + b"\n" for line in alone.stderr.splitlines() if line.startswith(b"ook_receive: "))
        self.assertEqual((through.returncode, through.stderr), (0, notes))
        self.assertEqual(self.codes(through.stdout), self.codes(alone.stdout))
        self.assertIn((1, self.CODE, 24), self.codes(through.stdout))
        self.stop_service()
        modes = [change["mode"] for change in self.report_json()["mode_changes"]]
        self.assertEqual(modes[-1], "standby")
        self.assertIn("receive", modes)

    def test_a_send_pauses_the_listening_without_a_reset(self):
        self.start_service(**self.air_settings)
        reader = self.subscribe()
        sent = self.client(["c0ffee42", "2"])
        self.assertEqual(sent.returncode, 0, sent.stderr)
        heard = [json.loads(reader.readline()) for _ in range(2)]
        self.assertEqual([sorted(line) for line in heard], [["frame", "pulses", "v"]] * 2)
        self.assertIn(";ook ", heard[0]["pulses"])
        self.stop_service()
        modes = [change["mode"] for change in self.report_json()["mode_changes"]]
        at = modes.index("transmit")
        self.assertEqual(modes[at - 2:at + 3], ["receive", "standby", "transmit", "standby", "receive"])
        # SIGTERM while a client is still subscribed: out of receive too.
        self.assertEqual(modes[-2:], ["receive", "standby"])
        self.assertEqual(self.service_trace().count("reset..."), 1)
        self.assertEqual(self.report_json()["air"]["hex"], "c0ffee42" * 2)

    def test_a_subscriber_after_the_last_one_left_listens_with_its_own_settings(self):
        # DIO2 wired to GPIO 23; the remote plays long after the first
        # client, listening on GPIO 24, has left.
        self.start_service(**dict(self.air_settings, SIMBOARD_DIO2="23", SIMBOARD_AIR_IN_START="60000",
                                  SIMBOARD_DEVICES="mem,gpiochip"))
        connection = self.connect()
        reader = connection.makefile("rb")
        json.loads(reader.readline())
        for number, (op, args) in enumerate([("subscribe", ["--dio2", "24"]), ("unsubscribe", []),
                                             ("subscribe", ["--dio2", "23", "--threshold", "fixed:40"])]):
            reply = self.request(connection, reader, {"v": 1, "id": number, "op": op, "args": args})
            self.assertTrue(reply["ok"], reply)
        self.assertEqual(reply["note"], "")  # the GPIO character device's edge events, as asked
        connection.settimeout(START_LIMIT_S)  # a hang's guard only
        frames = [json.loads(reader.readline())["frame"] for _ in range(4)]
        self.assertIn((1, self.CODE), [(frame.get("protocol"), frame.get("code")) for frame in frames])
        self.stop_service()
        self.assertIn("  way to the pins  GPIO character device /dev/gpiochip0, lines 23 24\n", self.report_text())


class HeardByRtl433(ServiceRun):
    def test_two_clients_codes_decoded_from_the_services_recording(self):
        """rtl_433 reads the service's one recording: an EV1527 code from
        each of two clients (protocol 1 at 464 us; rtl_433's Generic-Remote
        gives house code and command)."""
        recording = os.path.join(self.folder.name, "air_433.92M_250k.cu8")
        self.start_service(SIMBOARD_IQ=recording)
        for code in (0x141154, 0x5A3C96):
            sent = self.client(["--protocol", "1", "--pulse", "464", "--repeat", "4", "0x%06X" % code])
            self.assertEqual(sent.returncode, 0, sent.stderr)
        self.stop_service()
        decoded = subprocess.run(["rtl_433", "-r", os.path.basename(recording), "-R", "30", "-F", "json"],
                                 cwd=self.folder.name, capture_output=True, text=True, timeout=600, check=True)
        remotes = {(event["id"], event["cmd"]) for event in map(json.loads, decoded.stdout.splitlines())
                   if event.get("model") == "Generic-Remote"}
        self.assertEqual(remotes, {(0x1411, 0x54), (0x5A3C, 0x96)})


class Protocol(ServiceRun):
    def test_bad_listening_args_are_refused_as_ook_receive_refuses_them(self):
        self.start_service()
        connection = self.connect()
        reader = connection.makefile("rb")
        json.loads(reader.readline())
        cases = [
            (["--bogus=1"], "unknown option --bogus=1 (see --help)"),
            (["--frames", "3"], "unknown option --frames (see --help)"),
            (["--threshold", "peak", "--frequency"], "--frequency needs a value (see --help)"),
            (["--dio2=11"], "--dio2 11 is one of the radio's pins (7, 9, 10, 11, 22, 25, 27): wire DIO2 to another, "
                            "e.g. --dio2 24"),
            (["--bandwidth", "1.3.5"], "--bandwidth takes 1.3 to 250 kHz, e.g. --bandwidth 100"),
        ]
        for number, (args, error) in enumerate(cases):
            with self.subTest(args=args):
                reply = self.request(connection, reader, {"v": 1, "id": number, "op": "subscribe", "args": args})
                self.assertEqual((reply["ok"], reply["error"], reply["reason"]), (False, error, "request"))
        status = self.request(connection, reader, {"v": 1, "id": 99, "op": "status"})
        self.assertEqual((status["ok"], status["receiving"]), (True, False))

    def test_greeting_status_and_refusals(self):
        self.start_service()
        self.assertEqual(set(self.greeting), {"v", "hello", "pid"})
        self.assertEqual((self.greeting["v"], self.greeting["hello"]), (1, "ook_radiod"))
        connection = self.connect()
        reader = connection.makefile("rb")
        json.loads(reader.readline())
        status = self.request(connection, reader, {"v": 1, "id": 5, "op": "status"})
        self.assertEqual((status["id"], status["ok"], status["queued"], status["receiving"]), (5, True, 0, False))
        self.assertEqual(self.request(connection, reader, {"v": 1, "id": 6, "op": "subscribe",
                                                           "args": ["--bandwidth", "nonsense"]})["ok"], False)
        self.assertEqual(status["max_air_s"], {"default": 5, "highest": 60})
        cases = [
            ({"v": 2, "id": 6, "op": "status"}, 'this service speaks version 1 ("v":1)'),
            ({"v": 1, "id": 7, "op": "dance"}, "no such op: dance"),
            ({"v": 1, "id": 8, "op": "send", "args": ["remote.ook"]},
             "the pulse file remote.ook must come as pulse_text: the service reads no client's files"),
            ({"v": 1, "id": 9, "op": "send", "args": []},
             "a send needs args: ook_send's options and operands, 1 to 64 strings"),
            ({"v": 1, "id": 10, "op": "send", "args": ["remote.ook"], "pulse_text": ";ook 1 pulses\n"},
             None),
        ]
        for line, error in cases:
            with self.subTest(line=line):
                reply = self.request(connection, reader, line)
                self.assertEqual((reply["id"], reply["ok"]), (line["id"], False))
                if error is not None:
                    self.assertEqual(reply["error"], error)
                else:
                    self.assertIn("remote.ook", reply["error"])
                    self.assertNotIn("/tmp/ook_radiod", reply["error"])
        connection.sendall(b"not json\n")
        reply = json.loads(reader.readline())
        self.assertEqual((reply["id"], reply["ok"]), (0, False))
        self.assertTrue(reply["error"].startswith("not a JSON object"))


if __name__ == "__main__":
    unittest.main()
