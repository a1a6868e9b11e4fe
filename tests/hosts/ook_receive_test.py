#!/usr/bin/env python3
"""ook_receive on the board: bad options (one line, status 2, before the
library), the missing DIO2 wire (no edge: after --timeout one line and
status 1, the chip in standby), signals mid-listen (standby, indicators
low) and pulse files only as regular files. With a board that hears
(SIMBOARD_AIR_IN), a synthesised remote round trip judged by rtl_433;
without one that test is skipped, saying so.

Run by CMake with the environment of test_hosts.py.
"""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_hosts import EXIT_USAGE, BoardRun, run_target  # noqa: E402
from target_run import SIMBOARD_RUN, clean_environment  # noqa: E402
import ev1527_iq  # noqa: E402
from air_test import AirRun  # noqa: E402

OOK_RECEIVE = os.environ.get("HOSTS_OOK_RECEIVE", "")
RECEIVE_PIPELINE = os.environ.get("HOSTS_RECEIVE_PIPELINE", "")
USAGE = (b"usage: ook_receive [OPTIONS]\n"
         b"Try 'ook_receive --help' for the options and examples.\n")
LEVEL = ["--edges", "level"]
EMULATED = bool(os.environ.get("HOSTS_EMULATOR", "").strip())


def receive(arguments, settings=None):
    return run_target(arguments, settings, program=OOK_RECEIVE)


def board_hears():
    """True when the board takes an air input: a board without it refuses
    the setting as unknown before the host runs (here ook_receive --help)."""
    result = receive(["--help"], {"SIMBOARD_AIR_IN": os.devnull})
    return not (result.returncode == EXIT_USAGE and b"SIMBOARD_AIR_IN" in result.stderr and
                b"unknown setting" in result.stderr)


class ReceiveRun(BoardRun):
    def last_mode(self):
        return self.report_json()["mode_changes"][-1]["mode"]


class ReceiveArguments(ReceiveRun):
    def test_bad_options_are_one_line_and_status_2(self):
        cases = [
            (["--frequency", "600"], b"--frequency 600 MHz is outside the synthesizer's bands 290 to 340, "
                                     b"424 to 510 and 862 to 1020 MHz"),
            (["--frequency", "4e2"], b"--frequency takes MHz, e.g. --frequency 433.92"),
            (["--bandwidth", "300"], b"--bandwidth takes 1.3 to 250 kHz, e.g. --bandwidth 100"),
            (["--threshold", "fixed:256"],
             b"--threshold takes fixed:DB (0 to 255), peak or average, e.g. --threshold fixed:20"),
            (["--threshold", "high"],
             b"--threshold takes fixed:DB (0 to 255), peak or average, e.g. --threshold fixed:20"),
            (["--dio2", "28"], b"--dio2 takes a GPIO number, 0 to 27, e.g. --dio2 24"),
            (["--dio2", "11"], b"--dio2 11 is one of the radio's pins (7, 9, 10, 11, 22, 25, 27): wire DIO2 "
                               b"to another, e.g. --dio2 24"),
            (["--reset-gap", "99"], b"--reset-gap takes 100 to 1000000 us, e.g. --reset-gap 5000"),
            (["--frames", "0"], b"--frames takes 1 to 1000000000, e.g. --frames 3"),
            (["--timeout", "-1"], b"--timeout takes seconds, 0.001 to 86400, e.g. --timeout 10"),
            (["-w", "remote.txt"], b"-w takes a file name ending in .ook, or - for standard output, e.g. "
                                   b"-w remote.ook"),
            (["--min-pulse", "5001"], b"--min-pulse takes 0 to 5000 us, e.g. --min-pulse 40"),
            (["--duration", "0"], b"--duration takes seconds, 0.001 to 86400, e.g. --duration 60"),
            (["--trace="], b"--trace takes a file name, e.g. --trace trace.txt"),
            (["--edges", "both"], b"--edges takes level or events, e.g. --edges events"),
            (["--frames"], b"--frames needs a value (see --help)"),
            (["--louder"], b"unknown option --louder (see --help)"),
            (["extra"], b"unexpected argument extra (see --help)"),
        ]
        for arguments, reason in cases:
            with self.subTest(arguments=arguments):
                result = receive(arguments, self.report_settings())
                self.assertEqual((result.stdout, result.stderr, result.returncode),
                                 (b"", b"ook_receive: " + reason + b"\n" + USAGE, EXIT_USAGE))
                # Refused before the library: the chip was never touched.
                self.assertEqual(self.report_json()["mode_changes"], [])

    def test_seconds_are_taken_as_programs_print_them(self):
        # The Python package passes str() of a float: any number of digits.
        for seconds in ["0.020000000000000004", ".02", "0.02"]:
            with self.subTest(seconds=seconds):
                result = receive(LEVEL + ["--timeout", seconds], self.report_settings())
                self.assertEqual((result.stdout, result.returncode), (b"", 1), result.stderr[-300:])
                self.assertTrue(result.stderr.endswith(
                    b"ook_receive: no edge on GPIO 24 in 0.020 s: check the wire from the module's DIO2 to "
                    b"GPIO 24, the frequency and the threshold (--threshold)\n"), result.stderr[-300:])

    def test_help_shows_each_option_with_an_example(self):
        result = receive(["--help"])
        self.assertEqual(result.returncode, 0)
        options = [b"--frequency", b"--bandwidth", b"--threshold", b"--dio2", b"--reset-gap", b"--min-pulse",
                   b"--frames", b"--timeout", b"--duration", b"-w FILE.ook", b"--trace", b"--edges", b"--help"]
        for option in options:
            self.assertIn(b"  " + option, result.stdout)
        self.assertEqual(result.stdout.count(b"e.g."), len(options))

    def test_a_pulse_file_must_be_a_regular_file(self):
        fifo = os.path.join(self.folder.name, "pipe.ook")
        os.mkfifo(fifo)
        os.symlink(os.path.join(self.folder.name, "elsewhere.ook"), os.path.join(self.folder.name, "link.ook"))
        os.mkdir(os.path.join(self.folder.name, "folder.ook"))
        for name, reason in [("pipe.ook", b"not a regular file"), ("folder.ook", b"not a regular file"),
                             ("missing/heard.ook", b"No such file or directory"),
                             ("link.ook", b"a symbolic link, not a regular file")]:
            path = os.path.join(self.folder.name, name)
            result = receive(["-w", path, "--timeout", "0.001"], self.report_settings())
            self.assertEqual((result.stderr, result.returncode),
                             (b"ook_receive: cannot write " + path.encode() + b": " + reason + b"\n" + USAGE,
                              EXIT_USAGE))
        self.assertFalse(os.path.exists(os.path.join(self.folder.name, "elsewhere.ook")))


class ReceiveWithoutSignal(ReceiveRun):
    def test_a_missing_wire_ends_after_the_timeout_in_one_line(self):
        for pin in ["24", "23"]:
            with self.subTest(pin=pin):
                pulse_file = os.path.join(self.folder.name, "heard.ook")
                result = receive(LEVEL + ["--dio2", pin, "--timeout", "0.02", "-w", pulse_file,
                                          "--threshold", "fixed:30", "--bandwidth", "100"],
                                 self.report_settings())
                self.assertEqual(result.returncode, 1)
                # Standard output holds frames only: none. The driver's trace
                # (the receive settings, then standby) and the line on
                # standard error.
                self.assertEqual(result.stdout, b"")
                self.assertIn(b"radio_receiver\n", result.stderr)
                self.assertTrue(result.stderr.endswith(
                    b"radio_standby\nwritereg 1 4\n_wait_ready\nradio_finished\n" +
                    ("ook_receive: no edge on GPIO %s in 0.020 s: check the wire from the module's "
                     "DIO2 to GPIO %s, the frequency and the threshold (--threshold)\n" % (pin, pin)).encode()),
                    result.stderr[-300:])
                modes = [change["mode"] for change in self.report_json()["mode_changes"]]
                self.assertEqual(modes[-2:], ["receive", "standby"])
                written = {entry["address"]: entry["value"] for entry in self.report_json()["register_writes"]["last"]}
                self.assertEqual((written[0x02], written[0x19], written[0x1B], written[0x1D]), (0x68, 0x49, 0x00, 30))
                with open(pulse_file) as out:
                    self.assertEqual(out.read(), ";pulse data\n;version 1\n;timescale 1us\n")

    def test_without_the_character_device_it_times_by_reading_and_says_so(self):
        result = receive(["--timeout", "0.01"], self.report_settings())
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(keepends=True)[0],
                         b"ook_receive: no GPIO character device of the header's chip opens (No such file or "
                         b"directory): timing edges by reading the pin (--edges level)\n")
        self.assertTrue(result.stderr.splitlines()[-1].startswith(b"ook_receive: no edge on GPIO 24 in 0.010 s"))

    def test_asking_for_events_where_the_character_device_is_closed_is_refused(self):
        result = receive(["--edges", "events"], self.report_settings())
        self.assertEqual(result.returncode, EXIT_USAGE)
        self.assertTrue(result.stderr.startswith(b"ook_receive: no GPIO character device of the header's chip opens"),
                        result.stderr)
        self.assertEqual(self.report_json()["mode_changes"], [])


class ReceiveSignals(ReceiveRun):
    def test_a_signal_mid_listen_leaves_the_chip_in_standby(self):
        for number in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=number):
                host = subprocess.Popen([SIMBOARD_RUN, OOK_RECEIVE] + LEVEL,
                                        env=clean_environment(self.report_settings(SIMBOARD_VCD=self.vcd_path)),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                seen = b""
                for line in iter(host.stderr.readline, b""):
                    seen += line
                    if line == b"writereg 2 104\n":  # the continuous receive set: listening
                        break
                time.sleep(0.2)
                host.send_signal(number)
                out, err = host.communicate(timeout=600)
                self.assertEqual((out, host.returncode), (b"", 128 + number))
                self.assertTrue((seen + err).endswith(b"radio_standby\nwritereg 1 4\n_wait_ready\nradio_finished\n"))
                self.assertEqual(self.last_mode(), "standby")
                with open(self.vcd_path) as vcd:
                    from test_tool_exits import last_level
                    text = vcd.read()
                    self.assertEqual((last_level(text, "rx_led"), last_level(text, "tx_led")), (0, 0))


def frame_lines(stdout):
    import json
    return [json.loads(line) for line in stdout.splitlines() if line.startswith(b"{")]


class RemoteHeard(AirRun):
    """What ook_receive makes of a remote's edges, judged by rtl_433."""
    CODE = 0x5A3C96

    def generic_remotes(self, name):
        return {(m["id"], m["cmd"]) for m in self.rtl_433("-R", "30", name=name) if m.get("model") == "Generic-Remote"}

    def assert_heard_remote(self, frames, pulse_file):
        codes = [(f["protocol"], f["code"], f["bits"]) for f in frames if "protocol" in f]
        self.assertIn((1, self.CODE, 24), codes)
        full = [f for f in frames if f.get("bits") == 24]
        for frame in full:
            self.assertEqual((frame["modulation"], frame["rows"]), ("OOK_PWM", ["{25}a5c3698"]))
            self.assertLess(abs(frame["pulse_length"] - 464), 30)
        self.assertEqual(self.generic_remotes(os.path.basename(pulse_file)), {(self.CODE >> 8, self.CODE & 0xFF)})
        # Replayed by ook_send on the board, the recording decodes the same.
        self.send([pulse_file, "2"])
        self.assertEqual(self.generic_remotes("air.cu8"), {(self.CODE >> 8, self.CODE & 0xFF)})


class ReceivePipeline(RemoteHeard):
    """The glitch filter, the splitter and the frame output fed a remote's
    edges (no pin): frames at the reset gap, recognised, in a pulse file
    rtl_433 decodes."""

    def pipeline(self, arguments):
        result = run_target(arguments, preload=False, program=RECEIVE_PIPELINE)
        self.assertEqual((result.stderr, result.returncode), (b"", 0))
        return frame_lines(result.stdout)

    def test_a_remotes_edges_become_frames_that_rtl_433_decodes(self):
        durations = [str(d) for on, off in ev1527_iq.pulses(self.CODE, 464, 3) for d in (on, -off)]
        pulse_file = os.path.join(self.folder.name, "heard.ook")
        frames = self.pipeline(["-w", pulse_file, "-r", "10000"] + durations)
        # The sync's lone pulse, then a frame a copy, each ended by its sync's gap.
        self.assertEqual([len(f["pulses"]) for f in frames], [1, 25, 25, 24])
        self.assertEqual([f["gaps"][-1] for f in frames[:3]], [10000, 10000, 10000])
        self.assertEqual([f.get("protocol") for f in frames[1:3]], [1, 1])
        self.assert_heard_remote(frames, pulse_file)
        with open(pulse_file) as out:
            text = out.read()
        self.assertTrue(text.startswith(";pulse data\n;version 1\n;timescale 1us\n;ook 1 pulses\n464 10000\n;end\n"
                                        ";ook 25 pulses\n464 1392\n"), text[:200])

    def test_a_frame_ended_by_silence_ends_at_the_reset_gap_however_late_the_wake(self):
        # A busy machine wakes the listener milliseconds after the reset gap
        # has passed: the frame's last gap is at most a millisecond (a wake
        # on time) over the reset gap, so that the sync matches protocol 1.
        durations = [str(d) for on, off in ev1527_iq.pulses(self.CODE, 464, 3) for d in (on, -off)]
        cases = [
            # options, wake-up every US, the last gap
            (["-r", "10000"], "100", 10000), (["-r", "10000"], "3000", 11000), (["-r", "10000"], "7000", 11000),
            # Woken after the next copy's first edge, which shows the end.
            (["-r", "10000"], "20000", 11000),
            # The adaptive reset gap (ten times 1392 us) passed, and the next
            # copy's first edge came before the wake, within a wake on time: the sync's own gap.
            ([], "3000", 31 * 464),
        ]
        for options, wake, gap in cases:
            with self.subTest(options=options, wake_us=wake):
                frames = self.pipeline(["-wake", wake] + options + durations)
                copies = [f for f in frames if len(f["pulses"]) == 25]  # a copy and its sync
                self.assertEqual(len(copies), 2)
                self.assertEqual({(f["protocol"], f["code"], f["gaps"][-1], f["reset"]) for f in copies},
                                 {(1, self.CODE, gap, gap)})

    def test_glitches_are_joined_to_their_neighbours(self):
        cases = [
            # name, minimum, durations, pulses, gaps
            ("a dip in a pulse, a spike in a gap", "40", [500, -5, 495, -1000, 3, -997, 500, -20000],
             [1000, 500], [2000, 10000]),
            ("a burst of chatter in a gap", "40", [500, -300, 4, -6, 8, -2, 5, -675, 500, -20000],
             [500, 500], [1000, 10000]),
            ("100 us pulses and gaps are never glitches", "80", [100, -100, 100, -100, 100, -20000],
             [100, 100, 100], [100, 100, 10000]),
            ("no filter: every edge kept", "0", [500, -5, 495, -20000], [500, 495], [5, 10000]),
            # Noise alone, each spike shorter than the minimum: no frame.
            ("spikes alone", "40", [-3000, 10, -3000, 39, -3000], [], []),
        ]
        for name, minimum, durations, pulses, gaps in cases:
            with self.subTest(name):
                frames = self.pipeline(["-m", minimum] + [str(d) for d in durations])
                self.assertEqual([f["pulses"] for f in frames], [pulses] if pulses else [])
                self.assertEqual([f["gaps"] for f in frames], [gaps] if gaps else [])

    def test_noise_that_chops_a_pulse_or_dots_a_gap_leaves_its_edges(self):
        # Dips and spikes shorter than the minimum, so dense that the level
        # never holds the minimum unbroken: the pulse is what the level held
        # for most of the time, its edges near their own times.
        cases = [
            # name, durations (the remote's pulse and gap ends at 0 and 535 us, then 1535)
            ("a pulse chopped every 60 us", [55, -5] * 8 + [55, -1000, 500, -20000]),
            ("a gap dotted every 40 us", [535] + [-35, 5] * 24 + [-40, 500, -20000]),
        ]
        for name, durations in cases:
            with self.subTest(name):
                (frame,) = self.pipeline(["-m", "80"] + [str(d) for d in durations])
                pulses, gaps = frame["pulses"], frame["gaps"]
                self.assertEqual(len(pulses), 2, frame)
                self.assertLessEqual(abs(pulses[0] - 535), 12, frame)
                self.assertLessEqual(abs(gaps[0] - 1000), 12, frame)
                self.assertEqual(pulses[1], 500)

    def test_the_reset_gap_adapts_to_the_longest_pulse(self):
        # Three copies of a doorbell 25 ms apart, its longest pulse 3 ms: one
        # frame (ten times 3 ms); at a fixed 10 ms, a frame a copy.
        copy = [3000, -1000, 1000, -1000, 1000, -25000]
        cases = [([], [3 * 3]), (["-r", "10000"], [3, 3, 3])]
        for options, pulses in cases:
            with self.subTest(options=options):
                frames = self.pipeline(options + [str(d) for d in copy * 3])
                self.assertEqual([len(f["pulses"]) for f in frames], pulses)
        # Short pulses: the least reset gap, 10 ms, ends a frame; nothing
        # waits past 100 ms, however long the pulses.
        frames = self.pipeline([str(d) for d in [500, -500, 500, -10500, 500, -1000]])
        self.assertEqual([f["pulses"] for f in frames], [[500, 500], [500]])
        frames = self.pipeline([str(d) for d in [20000, -100500, 500, -1000]])
        self.assertEqual([f["gaps"] for f in frames], [[100000], [10000]])

    def test_a_frame_past_the_storage_is_split_and_goes_on(self):
        durations = ["500", "-500"] * 2500
        frames = self.pipeline(["-r", "10000"] + durations)
        self.assertEqual([(len(f["pulses"]) + len(f["gaps"]), f.get("split", False)) for f in frames],
                         [(4096, True), (904, False)])
        # Nothing lost at the split; the last gap is the reset gap that ended it.
        self.assertEqual(frames[0]["pulses"] + frames[1]["pulses"], [500] * 2500)
        self.assertEqual(frames[0]["gaps"] + frames[1]["gaps"], [500] * 2499 + [10000])


def air_pulse_file(path, packets, lead_ms=300):
    """A pulse file for the board's air: lead_ms of the board's noise alone
    (a pulse of 0), then each packet of (pulse, gap) pairs."""
    with open(path, "w") as out:
        out.write(";pulse data\n;ook 1 pulses\n0 %d\n;end\n" % (lead_ms * 1000))
        for pairs in packets:
            out.write(";ook %d pulses\n" % len(pairs) + "".join("%d %d\n" % pair for pair in pairs) + ";end\n")
    return path


class ReceiveEndsAndOutputs(ReceiveRun):
    """When a run ends (--frames, --timeout after the last frame, --duration)
    and what goes where: JSON lines alone on standard output, the trace on
    standard error or in --trace's file, -w - a live pulse file."""
    CODE = 0x5A3C96

    def remote(self, copies=3, lead_ms=300):
        remote = [pair for pair in ev1527_iq.pulses(self.CODE, 464, copies)]
        remote[-1] = (remote[-1][0], 20000)
        return air_pulse_file(os.path.join(self.folder.name, "air.ook"), [remote], lead_ms)

    def run_on(self, air, arguments):
        return receive(arguments, self.report_settings(SIMBOARD_AIR_IN=air))

    def board_ms(self):
        return self.report_json()["board"]["time_ns"] / 1e6

    def test_timeout_counts_from_the_last_frame_and_frames_end_a_run(self):
        # The remote's four copies end near 450 ms of board time; the last
        # (no sync after it) may read one bit short.
        cases = [
            # arguments, status, frames at least, board time at least (ms)
            (["--timeout", "0.5"], 0, 3, 450 + 500),
            (["--frames", "4", "--timeout", "5"], 0, 3, 450),
            # More frames asked for than come: the timeout ends it after the last.
            (["--frames", "9", "--timeout", "2"], 0, 3, 450 + 2000),
            (["--duration", "1.5"], 0, 3, 150 + 1500),
        ]
        air = self.remote(copies=4)
        for arguments, status, frames, least_ms in cases:
            with self.subTest(arguments=arguments):
                result = self.run_on(air, arguments)
                self.assertEqual(result.returncode, status, result.stderr[-500:])
                lines = frame_lines(result.stdout)
                self.assertGreaterEqual(len([f for f in lines if f.get("code") == self.CODE]), frames)
                self.assertGreaterEqual(self.board_ms(), least_ms)
                self.assertEqual(self.last_mode(), "standby")

    def test_no_frame_in_the_timeout_is_status_1_with_the_wire_message(self):
        result = self.run_on(self.remote(lead_ms=3000), LEVEL + ["--timeout", "0.5"])
        self.assertEqual((result.stdout, result.returncode), (b"", 1))
        self.assertTrue(result.stderr.endswith(
            b"radio_finished\nook_receive: no edge on GPIO 24 in 0.500 s: check the wire from the module's DIO2 to "
            b"GPIO 24, the frequency and the threshold (--threshold)\n"), result.stderr[-300:])
        # Noise alone for the whole run: no frame.
        self.assertEqual(self.report_json()["mode_changes"][-1]["mode"], "standby")

    def test_standard_output_is_json_lines_alone_and_the_trace_goes_to_a_file(self):
        trace = os.path.join(self.folder.name, "trace.txt")
        result = self.run_on(self.remote(), ["--frames", "2", "--trace", trace])
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 2)
        for line in lines:
            self.assertLessEqual({"time", "rssi", "pulses", "gaps", "modulation", "rows"}, set(json.loads(line)))
        self.assertNotIn(b"writereg", result.stderr)
        with open(trace) as out:
            text = out.read()
        self.assertTrue(text.startswith("radio_init\n"), text[:100])
        self.assertTrue(text.endswith("radio_standby\nwritereg 1 4\n_wait_ready\nradio_finished\n"), text[-200:])

    def test_short_pulses_keep_every_edge_and_long_frames_make_long_lines(self):
        # 100 us pulses and gaps (a 5 kbit/s stream): none is a glitch, none
        # is lost; 1200 of them make a line far past 4096 bytes.
        # Reading the pin, the first rising edge after a long quiet comes as
        # a noise read is due, in the 20 us the listener pauses before it:
        # the pin is read on through the pause, so that edge too is stamped
        # at its own time (within the chip's 12 us), never lost. (Its fall
        # may wait for the RSSI reads made at the rise: one register read.)
        air = air_pulse_file(os.path.join(self.folder.name, "fast.ook"), [[(100, 100)] * 1199 + [(100, 30000)]])
        result = self.run_on(air, LEVEL + ["--frames", "1"])
        self.assertEqual(result.returncode, 0, result.stderr[-500:])
        (line,) = result.stdout.splitlines()
        self.assertGreater(len(line), 4096)
        frame = json.loads(line)
        self.assertEqual(len(frame["pulses"]), 1200)
        self.assertTrue(all(abs(us - 100) <= 12 for us in frame["pulses"][1:] + frame["gaps"][1:-1]), frame["pulses"])
        first = (frame["pulses"][0], frame["gaps"][0])
        self.assertGreaterEqual(first[0], 100 - 12, first)
        self.assertLessEqual(abs(sum(first) - 200), 12, first)

    def noise_run(self, seconds):
        """ook_receive --duration on the board's noise alone: its output and
        its peak resident memory (kB)."""
        air = air_pulse_file(os.path.join(self.folder.name, "noise.ook"), [], lead_ms=1000 * seconds)
        host = subprocess.Popen([SIMBOARD_RUN, OOK_RECEIVE, "--duration", str(seconds)],
                                env=clean_environment(self.report_settings(SIMBOARD_AIR_IN=air)),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = host.stdout.read()
        _, status, usage = os.wait4(host.pid, 0)
        host.returncode = os.waitstatus_to_exitcode(status)
        return out, host.returncode, usage.ru_maxrss

    def test_noise_alone_makes_no_frame_and_memory_stays_flat(self):
        # The floor is measured in the noise, and no frame comes: not in a
        # short run, not in one five times longer (shorter runs under an
        # emulator, where the board's noise is slow to make), nor does the
        # longer run hold more memory.
        seconds = 1 if EMULATED else 2
        short = self.noise_run(seconds)
        long = self.noise_run(5 * seconds)
        self.assertEqual(short[:2], (b"", 0))
        self.assertEqual(long[:2], (b"", 0))
        self.assertGreaterEqual(self.board_ms(), 5000 * seconds)
        self.assertLessEqual(long[2], short[2] + 512)

    def test_w_dash_is_a_live_pulse_file_that_rtl_433_decodes_from_a_pipe(self):
        air = self.remote(copies=4)
        environment = clean_environment(self.report_settings(SIMBOARD_AIR_IN=air))
        host = subprocess.Popen([SIMBOARD_RUN, OOK_RECEIVE, "-w", "-", "--timeout", "600"], env=environment,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen = b""
        for line in iter(host.stdout.readline, b""):
            seen += line
            if line == b";end\n":
                break
        # The first packet came whole while the receiver goes on listening.
        self.assertIsNone(host.poll())
        host.terminate()
        rest, _ = host.communicate(timeout=600)
        self.assertTrue(seen.startswith(b";pulse data\n;version 1\n;timescale 1us\n;ook "), seen[:100])
        self.assertNotIn(b"{", seen + rest)
        # The whole way, into Debian's rtl_433 reading pulse data from a pipe.
        receiver = subprocess.Popen([SIMBOARD_RUN, OOK_RECEIVE, "-w", "-", "--timeout", "0.5"], env=environment,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        decoded = subprocess.run(["rtl_433", "-q", "-r", "ook:-", "-R", "30", "-F", "json"], stdin=receiver.stdout,
                                 capture_output=True, timeout=600)
        receiver.stdout.close()
        self.assertEqual(receiver.wait(timeout=600), 0)
        codes = {(m["id"], m["cmd"]) for m in map(json.loads, decoded.stdout.splitlines())}
        self.assertEqual(codes, {(self.CODE >> 8, self.CODE & 0xFF)})


class ReceiveRoundTrip(RemoteHeard):
    """A remote of the EV1527 kind, synthesised as I/Q and heard with noise
    by ook_receive on a board that hears: the pulse file decodes with
    rtl_433 -R 30 to the code, and so does ook_send's replay of it. The
    garage remote of another kind (1 ms pulses, 318 MHz) makes the same
    round trip with a flex decoder of its own."""
    GARAGE = "n=garage,m=OOK_PPM,s=2000,l=5000,g=7000,r=9500"

    def setUp(self):
        super().setUp()
        if not board_hears():
            self.skipTest("the simulated board takes no air input (SIMBOARD_AIR_IN) yet")

    def test_a_heard_remote_decodes_to_its_code(self):
        air = os.path.join(self.folder.name, "remote_433.92M_250k.cu8")
        with open(air, "wb") as out:
            out.write(ev1527_iq.samples(self.CODE, repeats=6))
        for edges in ("level", "events"):
            with self.subTest(edges=edges):
                pulse_file = os.path.join(self.folder.name, "heard_%s.ook" % edges)
                # The button is pressed once the receiver listens (its bring-up
                # takes some 150 ms of board time).
                settings = self.report_settings(SIMBOARD_AIR_IN=air, SIMBOARD_AIR_IN_START="400",
                                                SIMBOARD_AIR_IN_NOISE="-100", SIMBOARD_DEVICES="mem,gpiomem,gpiochip")
                # With noise on the air the threshold must stand above it.
                result = receive(["--edges", edges, "--threshold", "fixed:40", "--frames", "4", "--timeout", "1",
                                  "-w", pulse_file], settings)
                self.assertEqual(result.returncode, 0, result.stderr)
                frames = frame_lines(result.stdout)
                self.assertEqual(len(frames), 4)
                self.assert_heard_remote(frames, pulse_file)
                self.assertEqual(self.report_json()["mode_changes"][-1]["mode"], "standby")

    def garage_rows(self, name):
        # The rows in order; where the decoder ends a message depends on
        # the gap after a frame, which a replay gives to within a bit.
        return [(row["len"], row["data"]) for message in self.rtl_433("-R", "0", "-X", self.GARAGE, name=name)
                for row in message["rows"]]

    def test_the_garage_remote_makes_the_round_trip(self):
        remote = os.path.join(self.folder.name, "garage.ook")
        with open(remote, "w") as out:
            out.write(ev1527_iq.garage_pulse_text(frames=3))
        # On the air, the board's noise is there from the start, as in a
        # house: half a second of it before the button is pressed.
        air = os.path.join(self.folder.name, "garage_air.ook")
        with open(air, "w") as out:
            out.write(";pulse data\n;ook 1 pulses\n0 500000\n;end\n" + ev1527_iq.garage_pulse_text(frames=3))
        pulse_file = os.path.join(self.folder.name, "heard_garage.ook")
        settings = self.report_settings(SIMBOARD_AIR_IN=air, SIMBOARD_AIR_IN_FREQ="318")
        result = receive(["--frequency", "318", "--reset-gap", "9500", "--frames", "3", "--timeout", "1", "-w", pulse_file],
                         settings)
        self.assertEqual(result.returncode, 0, result.stderr)
        original = self.garage_rows("garage.ook")
        self.assertEqual(len(original), 3 * 5, original)  # five rows a frame, at its 8 ms gaps
        self.assertEqual(self.garage_rows(os.path.basename(pulse_file)), original)
        self.send(["--frequency", "318", pulse_file])
        self.assertEqual(self.garage_rows("air.cu8"), original)


if __name__ == "__main__":
    unittest.main()
