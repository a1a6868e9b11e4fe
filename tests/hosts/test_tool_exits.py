#!/usr/bin/env python3
"""The tools (ook_send, send_payload.py) on every way out: signals of every
kind, a failure inside the library while transmit is on, a library that does
not load; and what ook_send accepts as input: signed powers, pulse files as
users have them, only regular files, and the duty cycle of +18..+20 dBm.

Run by CMake with the environment of test_hosts.py. What the transceiver
was left in is read from the board's report (modes, the last value written
to each register) and waveform (the indicator, the bytes on the bus).
"""
import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import (EXIT_FATAL, EXIT_USAGE, OOK_SEND, PRELOAD, RADIO_DRIVER,  # noqa: E402
                         SEND_PAYLOAD, USAGE, BoardRun, run_target)
from driver_trace import (burst_start_trace, init_trace, ook_send_start_trace, poll_failure,  # noqa: E402
                          standby_trace, status_trace, transmitter_trace, variable_burst_end, writereg)
from target_run import (EMULATOR, PYTHON, PYTHON_EMULATOR, SIMBOARD_RUN,  # noqa: E402
                        clean_environment, library_folder, preload_safely, run_python)

REG_OCP, REG_PA_LEVEL, REG_TEST_PA1, REG_TEST_PA2 = 0x13, 0x11, 0x5A, 0x5C
NORMAL_AMPLIFIER = {REG_OCP: 0x1A, REG_TEST_PA1: 0x55, REG_TEST_PA2: 0x70}
BOOST = (writereg(REG_PA_LEVEL, 0x7F) + writereg(REG_OCP, 0x0F) + writereg(REG_TEST_PA1, 0x5D) +
         writereg(REG_TEST_PA2, 0x7C))
BOOST_OFF = writereg(REG_TEST_PA1, 0x55) + writereg(REG_TEST_PA2, 0x70) + writereg(REG_OCP, 0x1A)
TWENTY_DBM = ["--high-power", "--power", "20"]
LONG_BURST = ["00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", "255"]
BURST_LINE = b"tx multiple payloads in a single burst\n"
# A signal silences the chip at once (through the SPI master alone: the
# amplifiers off, the fastest bit rate, RegBitrate 977); the burst then
# drains unheard and the driver ends it as ever, with its status line.
DRAINED = status_trace(0).encode()
SILENCED = {REG_PA_LEVEL: 0x00, 0x03: 977 >> 8, 0x04: 977 & 0xFF}
END_TRACE = (standby_trace() + "radio_finished\n").encode()
# send_payload.py keeps the table's variable length format.
LONG_BURST_STATUS = status_trace(variable_burst_end(bytes.fromhex(LONG_BURST[0]), int(LONG_BURST[1]))[1])
# The bytes of the quiet tear-down at exit on the bus: the amplifier's
# registers, then standby, each with the write bit.
QUIET_AMPLIFIER = bytes.fromhex("da55dc70931a")
QUIET_STANDBY = bytes.fromhex("8104")


def ook_send_command(arguments):
    return [SIMBOARD_RUN, OOK_SEND] + arguments


def python_command(script, arguments):
    """The command, environment and Popen options that run a Python host on
    the board, as run_python does, for a process the test talks to while it
    runs (the board by descriptor where its path holds a space or colon)."""
    guest = {"LD_PRELOAD": PRELOAD, "LD_LIBRARY_PATH": library_folder(os.path.dirname(RADIO_DRIVER))}
    if not PYTHON_EMULATOR:
        return [SIMBOARD_RUN, sys.executable, script] + arguments, {"LD_LIBRARY_PATH": guest["LD_LIBRARY_PATH"]}, {}
    options = {}
    guest = preload_safely(guest, options)
    prefix = list(PYTHON_EMULATOR)
    for name, value in guest.items():
        prefix += ["-E", "%s=%s" % (name, value)]
    return prefix + [PYTHON, script] + arguments, {}, options


def lines_to_the_burst(stream):
    for line in iter(stream.readline, b""):
        yield line
        if line == BURST_LINE:
            return


def signalled(command, settings, numbers, **options):
    """Starts the host, sends each signal in turn once the burst is under
    way, and returns (stdout, stderr, returncode)."""
    host = subprocess.Popen(command, env=clean_environment(settings), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **options)
    seen = b"".join(lines_to_the_burst(host.stdout))
    for number in numbers:
        host.send_signal(number)
    out, err = host.communicate(timeout=1500)
    return seen + out, err, host.returncode


def last_level(vcd_text, name):
    identifier = re.search(r"\$var wire 1 (\S+) %s \$end" % name, vcd_text).group(1)
    return int(re.findall(r"^([01])%s$" % re.escape(identifier), vcd_text, re.MULTILINE)[-1])


class ExitRun(BoardRun):
    def outputs(self):
        return self.report_settings(SIMBOARD_VCD=self.vcd_path)

    def last_written(self):
        return {entry["address"]: entry["value"] for entry in self.report_json()["register_writes"]["last"]}

    def assert_left_in_standby(self, amplifier=True):
        """The report and the waveform are whole, the chip in standby, the
        amplifier's registers normal, the transmit indicator low."""
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["report.json", "report.txt", "wave.vcd"])
        self.assertEqual(self.report_json()["mode_changes"][-1]["mode"], "standby")
        if amplifier:
            written = self.last_written()
            self.assertEqual({address: written[address] for address in NORMAL_AMPLIFIER}, NORMAL_AMPLIFIER)
        with open(self.vcd_path) as vcd:
            self.assertEqual(last_level(vcd.read(), "tx_led"), 0)


# Each signal that ends ook_send, and the status it ends with.
ENDING = ["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGALRM", "SIGUSR1", "SIGUSR2", "SIGXCPU",
          "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGPWR"]


class OokSendSignals(ExitRun):
    def test_every_ending_signal_restores_standby_and_the_amplifier(self):
        numbers = [getattr(signal, name) for name in ENDING] + [signal.SIGRTMIN + 2]
        for number in numbers:
            with self.subTest(signal=number):
                out, err, status = signalled(ook_send_command(TWENTY_DBM + LONG_BURST), self.outputs(),
                                             [number])
                self.assertEqual(err, b"")
                if EMULATOR and number >= signal.SIGRTMIN:
                    # qemu numbers the real-time signals of its guest its own way.
                    self.assertIn(status - 128, range(32, 65))
                else:
                    self.assertEqual(status, 128 + number)
                self.assertTrue(out.endswith(BURST_LINE + DRAINED + BOOST_OFF.encode() + END_TRACE), out[-400:])
                self.assert_left_in_standby()
                # Silenced at once: the amplifiers off, the fastest bit rate.
                self.assertEqual({address: self.last_written()[address] for address in SILENCED}, SILENCED)

    def test_a_second_signal_does_not_cut_the_tear_down(self):
        numbers = [signal.SIGTERM, signal.SIGUSR1, signal.SIGHUP]
        out, err, status = signalled(ook_send_command(TWENTY_DBM + LONG_BURST), self.outputs(), numbers)
        self.assertEqual(err, b"")
        # Signals pending together are delivered lowest first: the status
        # names the one handled, the others wait blocked until the end.
        self.assertIn(status, [128 + number for number in numbers])
        self.assertTrue(out.endswith(BURST_LINE + DRAINED + BOOST_OFF.encode() + END_TRACE), out[-400:])
        self.assert_left_in_standby()

    def test_signals_while_the_trace_is_written_leave_whole_lines_and_standby(self):
        # The bring-up writes a trace line every few microseconds: a signal
        # after the Nth line lands in the middle of writing some line. Each
        # line must be one of a whole run's, and a run that got as far as
        # transmit ends with the tear-down.
        whole_run = run_target(TWENTY_DBM + LONG_BURST, self.outputs())
        self.assertEqual(whole_run.returncode, 0, whole_run.stderr)
        whole_lines = set(whole_run.stdout.split(b"\n"))
        for lines_before in (1, 12, 26, 33):
            with self.subTest(lines_before=lines_before):
                host = subprocess.Popen(ook_send_command(TWENTY_DBM + LONG_BURST), env=clean_environment(self.outputs()),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                seen = b"".join(host.stdout.readline() for _ in range(lines_before))
                host.send_signal(signal.SIGTERM)
                out, err = host.communicate(timeout=1500)
                out = seen + out
                self.assertEqual((err, host.returncode), (b"", 128 + signal.SIGTERM))
                self.assertTrue(out.endswith(b"\n"), out[-300:])
                self.assertEqual([line for line in out.split(b"\n") if line not in whole_lines], [], out)
                transmitted = b"radio_transmitter\n" in out
                if transmitted:
                    self.assertTrue(out.endswith(BOOST_OFF.encode() + END_TRACE), out[-300:])
                self.assert_left_in_standby(amplifier=transmitted)

    def test_a_reader_that_stops_leaves_it_in_standby(self):
        # ook_send --high-power --power 20 c0ffee42 50 | head -30
        host = subprocess.Popen(ook_send_command(TWENTY_DBM + ["c0ffee42", "50"]),
                                env=clean_environment(self.outputs()), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        for _ in range(30):
            host.stdout.readline()
        host.stdout.close()
        err = host.stderr.read()
        host.wait(timeout=1500)
        self.assertEqual((err, host.returncode), (b"", -signal.SIGPIPE))
        self.assert_left_in_standby()

    def test_a_signal_ignored_at_start_stays_ignored(self):
        def ignore_usr1():
            signal.signal(signal.SIGUSR1, signal.SIG_IGN)
        out, err, status = signalled(ook_send_command(["c0ffee42", "20"]), self.outputs(), [signal.SIGUSR1],
                                     preexec_fn=ignore_usr1)
        self.assertEqual((err, status), (b"", 0))
        self.assertTrue(out.endswith(status_trace(0).encode() + END_TRACE), out[-200:])  # ook_send: no PacketSent


class OokSendLibraryExit(ExitRun):
    def test_a_failed_poll_in_transmit_leaves_the_chip_quietly_in_standby(self):
        # A chip whose MISO is stuck high never shows the FIFO below its
        # threshold: the driver's poll gives up, keyed, with exit(-1).
        result = run_target(TWENTY_DBM + ["0102", "3"], dict(self.outputs(), SIMBOARD_CHIP="stuck-high"))
        # The driver's message stays the last word; the tear-down adds no trace.
        self.assertEqual(result.stdout, (ook_send_start_trace(0xFF, BOOST) + burst_start_trace(2)).encode())
        self.assertEqual(result.stderr, poll_failure(0x28, 0x20, 0x00))
        self.assertEqual(result.returncode, EXIT_FATAL)
        mosi = self.decoded_mosi()
        self.assertTrue(mosi.endswith(QUIET_AMPLIFIER + QUIET_STANDBY), mosi[-16:].hex())
        with open(self.vcd_path) as vcd:
            self.assertEqual(last_level(vcd.read(), "tx_led"), 0)

    def test_a_failure_before_transmit_writes_nothing_more(self):
        result = run_target(TWENTY_DBM + ["0102"], dict(self.outputs(), SIMBOARD_CHIP="absent"))
        self.assertEqual((result.stdout, result.stderr, result.returncode),
                         (init_trace(0).encode(), poll_failure(0x27, 0x80, 0x80), EXIT_FATAL))
        self.assertFalse(self.decoded_mosi().endswith(QUIET_STANDBY))


class SendPayloadExits(ExitRun):
    def send_payload(self, numbers):
        command, guest, options = python_command(SEND_PAYLOAD, LONG_BURST)
        return signalled(command, dict(self.outputs(), **guest), numbers, **options)

    def test_further_signals_do_not_cut_the_tear_down(self):
        cases = [[signal.SIGTERM, signal.SIGHUP], [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                 [signal.SIGUSR1], [signal.SIGALRM, signal.SIGQUIT]]
        for numbers in cases:
            with self.subTest(signals=numbers):
                out, err, status = self.send_payload(numbers)
                self.assertEqual(err, b"")
                # Python runs its handlers between calls, not in the order the
                # signals came: the status names one of them.
                self.assertIn(status, [128 + number for number in numbers])
                self.assertTrue(out.endswith(("\n" + LONG_BURST_STATUS).encode() + END_TRACE), out[-200:])
                self.assert_left_in_standby(amplifier=False)

    def test_a_failed_poll_in_transmit_leaves_the_chip_quietly_in_standby(self):
        result = run_python(SEND_PAYLOAD, ["0102", "3"],
                            {"LD_PRELOAD": PRELOAD,
                             "LD_LIBRARY_PATH": library_folder(os.path.dirname(RADIO_DRIVER))},
                            clean_environment(dict(self.outputs(), SIMBOARD_CHIP="stuck-high")),
                            capture_output=True, timeout=1500)
        self.assertEqual(result.stdout, (init_trace(0xFF) + transmitter_trace() +
                                         burst_start_trace(2)).encode())
        self.assertEqual(result.stderr, poll_failure(0x28, 0x20, 0x00))
        self.assertEqual(result.returncode, EXIT_FATAL)
        mosi = self.decoded_mosi()
        self.assertTrue(mosi.endswith(QUIET_STANDBY), mosi[-16:].hex())
        with open(self.vcd_path) as vcd:
            self.assertEqual(last_level(vcd.read(), "tx_led"), 0)

    def test_a_library_that_does_not_load_is_one_line_and_status_2(self):
        missing = os.path.join(self.folder.name, "missing.so")
        not_a_library = os.path.join(self.folder.name, "text.so")
        with open(not_a_library, "w") as text:
            text.write("not a library\n")
        for path in [missing, not_a_library]:
            with self.subTest(path=os.path.basename(path)):
                result = run_python(SEND_PAYLOAD, ["--library", path, "00"], {}, clean_environment({}),
                                    capture_output=True, timeout=1500)
                self.assertEqual((result.stdout, result.returncode), (b"", EXIT_USAGE))
                self.assertRegex(result.stderr.decode(),
                                 r"\Asend_payload\.py: cannot load %s: [^\n]+\n\Z" % re.escape(path))


def pulse_text(packets, line_end="\n"):
    """A pulse file as rtl_433 writes it; packets are lists of (pulse, gap)."""
    lines = [";pulse data", ";version 1", ";timescale 1us"]
    for pulses in packets:
        lines.append(";ook %d pulses" % len(pulses))
        lines += ["%d %d" % pulse for pulse in pulses]
        lines.append(";end")
    return line_end.join(lines) + line_end


REMOTE = [[(500, 500), (1000, 500), (500, 1500), (500, 5000)]]


class InputRun(ExitRun):
    def write(self, name, text):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", newline="") as out:
            out.write(text)
        return path

    def refused(self, arguments, problem):
        result = run_target(arguments, preload=False)
        self.assertEqual(result.stderr, b"ook_send: " + problem.encode() + b"\n" + USAGE)
        self.assertEqual((result.stdout, result.returncode), (b"", EXIT_USAGE))

    def sent(self, arguments, stderr=b""):
        result = run_target(arguments, self.report_settings())
        self.assertEqual((result.stderr, result.returncode), (stderr, 0))
        return result.stdout.decode(), self.report_json()["air"]["hex"]


class OokSendInputs(InputRun):
    def test_a_power_with_a_plus_sign(self):
        for options, level in [(["--power", "+10"], 0x80 + 28), (["--high-power", "--power", "+13"], 0x40 + 31),
                               (["--power", "+0"], 0x80 + 18)]:
            with self.subTest(options=options):
                trace, _ = self.sent(options + ["a5"])
                self.assertIn(writereg(REG_PA_LEVEL, level), trace)
        self.refused(["--power", "+-3", "a5"], "--power takes whole dBm: -18 to +13, or -2 to +20 with --high-power")
        self.refused(["--frequency", "+433", "a5"], "--frequency takes MHz, e.g. --frequency 433.92")

    def test_pulse_files_as_users_have_them(self):
        # Without --bitrate the rate chosen is said on standard error.
        chosen = (b"ook_send: bits of 500.0 us (2000.0 bit/s), a whole fraction of the shortest pulse; "
                  b"--bitrate sets another\n")
        plain = self.sent([self.write("plain.ook", pulse_text(REMOTE)), "2"], chosen)
        self.assertNotEqual(plain[1], "")
        long_lines = pulse_text(REMOTE).replace(";version 1", ";" + "x" * 4000).replace(
            "1000 500", "0" * 300 + "1000 500")
        cases = [("windows.ook", pulse_text(REMOTE, "\r\n")), ("long.ook", long_lines),
                 ("unended.ook", pulse_text(REMOTE).rstrip("\n"))]
        for name, text in cases:
            with self.subTest(name=name):
                self.assertEqual(self.sent([self.write(name, text), "2"], chosen), plain)

    def test_what_is_not_a_pulse_file_is_refused_in_one_line(self):
        nul = self.write("nul.ook", pulse_text(REMOTE).replace("1000 500", "1000\0 500"))
        directory = os.path.join(self.folder.name, "folder.ook")
        os.mkdir(directory)
        fifo = os.path.join(self.folder.name, "fifo.ook")
        os.mkfifo(fifo)
        device = os.path.join(self.folder.name, "device.ook")
        os.symlink(os.devnull, device)
        unreadable = os.path.join(self.folder.name, "memory.ook")
        os.symlink("/proc/self/mem", unreadable)  # a regular file whose first read fails
        cases = [([nul], "%s line 6: a NUL byte: this is not a text file" % nul),
                 ([directory], "cannot read %s: a directory, not a regular file" % directory),
                 ([fifo, "3"], "cannot read %s: a FIFO, not a regular file" % fifo),
                 ([device], "cannot read %s: a device, not a regular file" % device),
                 ([unreadable], "cannot read %s: Input/output error" % unreadable)]
        for arguments, problem in cases:
            with self.subTest(arguments=arguments):
                self.refused(arguments, problem)


BITRATE_1200 = 26667  # RegBitrate for 1.2 kbit/s
PAYLOAD_32 = LONG_BURST[0]


def air_seconds(total_bytes, bitrate_register):
    return total_bytes * 8 * bitrate_register / 32e6


def duty_problem(total_bytes, bitrate_register):
    return ("above +17 dBm the module may send 1 %% of the time, 36 s in an hour: this run is %.2f s on "
            "air (%d bytes at %.0f bit/s); send fewer copies, a higher --bitrate or --power 17"
            % (air_seconds(total_bytes, bitrate_register), total_bytes, 32e6 / bitrate_register))


class OokSendDutyCycle(InputRun):
    def test_a_run_over_36_s_at_high_power_is_refused_with_the_figures(self):
        two_packets = self.write("two.ook", pulse_text([[(833, 833)] * 64 + [(833, 200000)]] * 2))
        cases = [(TWENTY_DBM + ["--bitrate", "1.2", PAYLOAD_32, "255"], 32 * 255, BITRATE_1200),
                 (["--high-power", "--power", "18", "--bitrate", "1.2", PAYLOAD_32, "169"], 32 * 169,
                  BITRATE_1200),
                 (TWENTY_DBM + [two_packets, "255"], 2 * 32 * 255, round(833 * 32))]
        for arguments, total_bytes, bitrate in cases:
            with self.subTest(arguments=arguments):
                self.refused(arguments, duty_problem(total_bytes, bitrate))

    def test_the_figure_is_the_chips_air_time(self):
        # Ten copies at +17 dBm on the board; the refusal of 255 at +20 dBm
        # counts 25.5 times that air.
        self.sent(["--high-power", "--power", "17", "--bitrate", "1.2", PAYLOAD_32, "10"])
        air_ns = self.report_json()["air"]["time_ns"]
        refusal = run_target(TWENTY_DBM + ["--bitrate", "1.2", PAYLOAD_32, "255"], preload=False)
        figure = re.search(rb"this run is ([0-9.]+) s on air", refusal.stderr).group(1)
        self.assertEqual(figure.decode(), "%.2f" % (air_ns * 25.5 / 1e9))

    def test_up_to_36_s_and_at_17_dbm_it_is_sent(self):
        # 168 copies are 35.84 s: accepted, so the driver is called (on an
        # absent chip it stops at once, with the poll's message).
        for arguments in [TWENTY_DBM + ["--bitrate", "1.2", PAYLOAD_32, "168"],
                          ["--high-power", "--power", "17", "--bitrate", "1.2", PAYLOAD_32, "255"]]:
            with self.subTest(arguments=arguments):
                result = run_target(arguments, self.report_settings(SIMBOARD_CHIP="absent"))
                self.assertEqual((result.stderr, result.returncode), (poll_failure(0x27, 0x80, 0x80), EXIT_FATAL))


if __name__ == "__main__":
    unittest.main()
