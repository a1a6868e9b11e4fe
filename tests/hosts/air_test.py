#!/usr/bin/env python3
"""What goes on air, judged by a receiver this project did not write.

ook_send runs under the preloaded board with SIMBOARD_IQ on; rtl_433 reads
the recording. Also ook_send's own command line: options, bit codes and
pulse files, refused or turned into registers.

Run by CMake with the environment of test_hosts.py (see board_hosts.py).
"""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import EXIT_USAGE, USAGE, BoardRun, run_target  # noqa: E402
from driver_trace import ook_send_start_trace, ook_send_trace, writereg  # noqa: E402
from air_run import RTL_433, AirRun, bits_of  # noqa: E402
import ev1527_iq  # noqa: E402

CRYSTAL_HZ = 32e6


class AirRecording(AirRun):
    PAYLOAD = bytes.fromhex("c0ffee42")

    def test_the_payload_eight_times_on_two_carriers(self):
        cases = [([], 0x1A0B, "4800 bit/s, carrier 433.920 MHz", "433.920 MHz"),
                 (["--frequency", "868.3", "--bitrate", "2.4"], 13333, "2400 bit/s, carrier 868.300 MHz",
                  "868.300 MHz")]
        for options, bitrate, air_line, centre in cases:
            with self.subTest(options=options):
                self.send(options + [self.PAYLOAD.hex(), "8"])
                self.assert_copies_on_air(self.pcm_rows(bitrate), self.PAYLOAD, 8)
                report = self.report_text()
                air_ms = len(self.PAYLOAD) * 8 * 8 * bitrate / 32e3
                self.assertIn("  on air           32 bytes in %.3f ms at %s\n" % (air_ms, air_line), report)
                self.assertIn("  air recording    %s, cu8 at 250000 samples/s, centred on %s\n"
                              % (self.iq_path, centre), report)

    def test_payloads_rates_and_recording_settings(self):
        cases = [
            # name, ook_send arguments, RegBitrate, frame, copies, settings, rtl_433 rate
            # 30 samples a bit: at 250 kS/s the receiver's filter smears 7.6.
            ("leading zero bits, fastest rate", ["--bitrate", "32.768", "0f81a5"], 977,
             bytes.fromhex("0f81a5"), 1, {"SIMBOARD_IQ_RATE": "1000000"}, 1000000),
            ("slowest rate, last bit 1", ["--bitrate", "1.2", "5aff81", "2"], 26667,
             bytes.fromhex("5aff81"), 2, {}, None),
            ("bit code padded to bytes", ["{25}a5c3e08", "3"], 0x1A0B,
             bytes.fromhex("a5c3e080"), 3, {}, None),
            ("bit code short of digits: the rest are 0 bits", ["{25}a5c3e0", "2"], 0x1A0B,
             bytes.fromhex("a5c3e000"), 2, {}, None),
            ("noise and an offset carrier", ["c0ffee42", "4"], 0x1A0B, self.PAYLOAD, 4,
             {"SIMBOARD_IQ_SNR": "12", "SIMBOARD_IQ_OFFSET": "-40000"}, None),
            ("another sample rate", ["c0ffee42", "2"], 0x1A0B, self.PAYLOAD, 2,
             {"SIMBOARD_IQ_RATE": "1000000"}, 1000000),
        ]
        for name, arguments, bitrate, frame, copies, settings, rate in cases:
            with self.subTest(name):
                self.send(arguments, **settings)
                self.assert_copies_on_air(self.pcm_rows(bitrate, rate), frame, copies)

    def test_a_recording_holds_the_whole_run_in_silence_but_the_bits(self):
        self.send(["01"])
        report = self.report_json()
        with open(self.iq_path, "rb") as recording:
            data = recording.read()
        # From board time 0 to the end of the run and 50 ms after it.
        self.assertEqual(len(data), 2 * -(-(report["board"]["time_ns"] + 50000000) * 250000 // 10**9))
        carrier = [index for index in range(0, len(data), 2) if abs(data[index] - 127.5) > 50]
        # One 1 bit at 4.8 kbit/s: 208.3 us, 52 samples or one more.
        self.assertIn(len(carrier), (52, 53))
        self.assertEqual(carrier[-1] - carrier[0], 2 * (len(carrier) - 1))
        self.assertEqual(report["iq"]["centre_hz"], report["air"]["carrier_hz"])


def pulse_file(path, packets):
    """A pulse file laid out as rtl_433 writes one: headers, then each
    packet's pulses and gaps in microseconds."""
    with open(path, "w") as out:
        out.write(";pulse data\n;version 1\n;timescale 1us\n")
        for pulses in packets:
            out.write(";received 2026-01-01 00:00:00Z\n;ook %d pulses\n;freq1 433920000\n" % len(pulses))
            out.write("".join("%d %d\n" % pair for pair in pulses))
            out.write(";end\n")


class OokSendArguments(AirRun):
    """Refused before the library is called, with the option and its range."""

    def test_bad_arguments_name_the_option_and_range(self):
        uneven = os.path.join(self.folder.name, "uneven.ook")
        pulse_file(uneven, [[(500, 500), (750, 500), (500, 5000)]])
        fast = os.path.join(self.folder.name, "fast.ook")
        pulse_file(fast, [[(20, 20), (20, 20), (20, 20)]])
        fsk = os.path.join(self.folder.name, "fsk.ook")
        with open(fsk, "w") as out:
            out.write(";pulse data\n;fsk 1 pulses\n500 500\n;end\n")
        unended = os.path.join(self.folder.name, "unended.ook")
        with open(unended, "w") as out:
            out.write(";ook 1 pulses\n500 500\n")
        missing = os.path.join(self.folder.name, "missing.ook")
        cases = [
            (["--frequency", "600", "00"], "--frequency 600 MHz is outside the synthesizer's bands "
             "290 to 340, 424 to 510 and 862 to 1020 MHz"),
            (["--frequency", "1020.001", "00"], "--frequency 1020.001 MHz is outside the synthesizer's "
             "bands 290 to 340, 424 to 510 and 862 to 1020 MHz"),
            (["--frequency", "433,92", "00"], "--frequency takes MHz, e.g. --frequency 433.92"),
            (["--frequency"], "--frequency needs a value (see --help)"),
            (["--bitrate", "1.19", "00"], "--bitrate takes 1.2 to 32.768 kbit/s (OOK), e.g. --bitrate 2.4"),
            (["--bitrate=40", "00"], "--bitrate takes 1.2 to 32.768 kbit/s (OOK), e.g. --bitrate 2.4"),
            (["--power", "14", "00"], "--power must be -18 to +13 dBm (PA0; an H module takes --high-power)"),
            (["--power", "-19", "00"], "--power must be -18 to +13 dBm (PA0; an H module takes --high-power)"),
            (["--high-power", "--power", "21", "00"], "--power must be -2 to +20 dBm with --high-power"),
            (["--high-power", "--power", "-3", "00"], "--power must be -2 to +20 dBm with --high-power"),
            (["--power", "1.5", "00"], "--power takes whole dBm: -18 to +13, or -2 to +20 with --high-power"),
            (["--colour", "00"], "unknown option --colour (see --help)"),
            (["{0}1"], "a bit code is {N}HEX with N from 1 to 2097152, e.g. {25}a5c3e08"),
            (["{2097153}1"], "a bit code is {N}HEX with N from 1 to 2097152, e.g. {25}a5c3e08"),
            (["{8}a5c"], "the bit code {8} takes 1 to 2 hex digits"),
            (["{8}g5"], "the bit code is not hex after {N}"),
            ([missing], "cannot read %s: No such file or directory" % missing),
            ([uneven, "--bitrate", "2"], "packet 1: a pulse of 750 us is not a whole number of 500.0 us bits (within a "
             "quarter bit, or a tenth of its length)"),
            ([fast], "the shortest pulse in %s, 20 us, makes a bit rate outside OOK's 1.2 to 32.768 "
             "kbit/s (give --bitrate)" % fast),
            ([fsk], "%s line 2: an FSK packet: the transmitter sends OOK only" % fsk),
            ([unended], "%s line 2: the file ends inside a packet (no ;end)" % unended),
        ]
        for arguments, problem in cases:
            with self.subTest(arguments=arguments):
                result = run_target(arguments, preload=False)
                self.assertEqual(result.stderr, b"ook_send: " + problem.encode() + b"\n" + USAGE)
                self.assertEqual((result.stdout, result.returncode), (b"", EXIT_USAGE))

    def test_help_shows_each_option_with_an_example(self):
        result = run_target(["--help"], preload=False)
        self.assertEqual(result.returncode, 0)
        text = result.stdout.decode()
        for option in ["--frequency", "--bitrate", "--power", "--high-power", "--help"]:
            with self.subTest(option=option):
                self.assertRegex(text, r"\n  %s .*(\n {19}.*)*e\.g\. [^\n]*%s" % (option, option))
        for payload in ["e.g. ook_send c0ffee42 8", "e.g. ook_send '{25}a5c3e08' 4",
                        "e.g. rtl_433 -w remote.ook, then ook_send remote.ook 5"]:
            self.assertIn(payload, text)


class OokSendCleansReceivedFiles(AirRun):
    """What receivers write, replayed: a pulse or gap of 0 or a glitch
    under 40 us is joined to its neighbours (one line says how many), a
    packet that still makes no whole bits is skipped (one line names it),
    and the rest goes on air as the clean file would."""

    def sent(self, name, packets, options):
        path = os.path.join(self.folder.name, name)
        pulse_file(path, packets)
        result = self.send(options + [path])
        self.assertEqual(result.returncode, 0, result.stderr)
        return path, result.stderr.decode(), self.report_json()["air"]["hex"]

    def test_glitches_and_zeros_are_joined_and_a_lost_packet_skipped(self):
        clean = [[(500, 500), (1000, 500), (500, 1500), (500, 5000)], [(500, 1000), (500, 5000)]]
        cases = [
            # name, options, packets heard, lines before the bit rate's
            ("glitches in a pulse and a gap", [],
             [[(500, 500), (496, 4), (500, 500), (500, 700), (3, 797), (500, 5000)], clean[1]],
             ["%s: 2 pulses or gaps of 0 or under 40 us joined to their neighbours"]),
            ("rtl_433's line of a pulse of 0", [], [clean[0], [(0, 20), (500, 1000), (500, 5000)]],
             ["%s: 1 pulses or gaps of 0 or under 40 us joined to their neighbours"]),
            # At 500 us bits a gap of 124 us is no whole number of them.
            ("a packet that makes no bits", ["--bitrate", "2"], [clean[0], [(500, 124), (500, 5000)], clean[1]],
             ["%s: packet 2 skipped: a gap of 124 us is not a whole number of 500.0 us bits (within a quarter "
              "bit, or a tenth of its length)"]),
        ]
        for name, options, packets, lines in cases:
            with self.subTest(name):
                _, clean_lines, clean_air = self.sent("clean.ook", clean, options)
                path, stderr, air = self.sent("heard.ook", packets, options)
                self.assertEqual(stderr, "".join("ook_send: " + line % path + "\n" for line in lines) + clean_lines)
                self.assertEqual(air, clean_air)

    def test_a_file_of_glitches_alone_or_of_no_whole_packet_is_refused(self):
        glitches = os.path.join(self.folder.name, "glitches.ook")
        pulse_file(glitches, [[(5, 400)], [(3, 300)]])
        result = run_target([glitches], preload=False)
        self.assertEqual(result.stderr, ("ook_send: {0}: 2 pulses or gaps of 0 or under 40 us joined to their "
                                         "neighbours\nook_send: {0} holds glitches alone, no packet to send\n"
                                         .format(glitches)).encode() + USAGE)
        self.assertEqual((result.stdout, result.returncode), (b"", EXIT_USAGE))


class OokSendRegisters(AirRun):
    """The options' registers, written after the driver's table, and the
    high-power ones set back before standby."""

    def register_trace(self, options):
        result = self.send(options + ["a5"])
        self.assertEqual(result.returncode, 0)
        trace = result.stdout.decode()
        start = ook_send_start_trace()
        self.assertTrue(trace.startswith(start), trace)
        written = trace[len(start):].split("radio_transmit\n")
        after = written[1].split("irqflags1,2=")[1].split("\n", 1)[1]
        return written[0], after

    def test_each_option_writes_its_registers(self):
        frf_868 = round(868.3e6 / (CRYSTAL_HZ / 2 ** 19))
        cases = [
            (["--frequency", "868.3"], [(7, frf_868 >> 16), (8, (frf_868 >> 8) & 255), (9, frf_868 & 255)]),
            (["--frequency", "315"], [(7, 0x4E), (8, 0xC0), (9, 0x00)]),
            (["--bitrate", "2.4"], [(3, 13333 >> 8), (4, 13333 & 255)]),
            (["--power", "-18"], [(0x11, 0x80)]),
            (["--power", "13"], [(0x11, 0x9F)]),
            (["--high-power"], [(0x11, 0x5F)]),
            (["--high-power", "--power", "-2"], [(0x11, 0x50)]),
            (["--high-power", "--power", "17"], [(0x11, 0x7F)]),
        ]
        for options, registers in cases:
            with self.subTest(options=options):
                before, after = self.register_trace(options)
                self.assertEqual(before, "".join(writereg(a, v) for a, v in registers))
                self.assertEqual(after, "radio_standby\nwritereg 1 4\n_wait_ready\nradio_finished\n")

    def test_twenty_dbm_sets_the_test_registers_and_sets_them_back_before_standby(self):
        before, after = self.register_trace(["--high-power", "--power", "20"])
        self.assertEqual(before, writereg(0x11, 0x7F) + writereg(0x13, 0x0F) + writereg(0x5A, 0x5D) +
                         writereg(0x5C, 0x7C))
        self.assertEqual(after, writereg(0x5A, 0x55) + writereg(0x5C, 0x70) + writereg(0x13, 0x1A) +
                         "radio_standby\nwritereg 1 4\n_wait_ready\nradio_finished\n")
        self.assertIn("RegTestPa1(0x5A)=0x55  RegTestPa2(0x5C)=0x70", self.report_text())

    def test_without_options_the_trace_is_the_drivers_alone(self):
        self.assertEqual(self.send(["a5", "2"]).stdout, ook_send_trace(1))


class RemoteRoundTrip(AirRun):
    """A remote of the EV1527 kind, synthesised as I/Q; rtl_433 writes its
    pulse file; ook_send replays it on the board; rtl_433's own decoder for
    the family reads the same code from the recording."""
    CODE = 0x5A3C96

    def decoded(self, name):
        return [(m["id"], m["cmd"]) for m in self.rtl_433("-R", "30", name=name)
                if m.get("model") == "Generic-Remote"]

    def test_a_captured_remote_replays_to_the_same_code(self):
        with open(os.path.join(self.folder.name, "remote.cu8"), "wb") as out:
            out.write(ev1527_iq.samples(self.CODE, repeats=6))
        heard = self.decoded("remote.cu8")
        self.assertEqual(set(heard), {(self.CODE >> 8, self.CODE & 0xFF)})
        self.run_rtl_433(["-r", "remote.cu8", "-R", "30", "-w", "remote.ook"], check=True)
        result = self.send([os.path.join(self.folder.name, "remote.ook"), "3"])
        self.assertIn(b"radio_finished\n", result.stdout)
        replayed = self.decoded("air.cu8")
        self.assertEqual(set(replayed), set(heard))
        # Each full packet of the capture, sent three times, decodes each time.
        self.assertGreaterEqual(len(replayed), 3 * (len(heard) - 1))
        # The bit time came from the shortest pulse: near the 464 us the remote used.
        self.assertRegex(self.report_text(), r"at 21[0-9][0-9] bit/s")


if __name__ == "__main__":
    unittest.main()
