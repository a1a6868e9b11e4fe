#!/usr/bin/env python3
"""The transceiver's receiver on the preloaded board: an air input (I/Q or
an rtl_433 pulse file) heard in continuous OOK receive, DIO2 on GPIO 24 as
a level read through the exports and as the character device's edge
events, RSSI, the OOK thresholds, the receive bandwidth, a level poll that
lets board time pass, and one board's air recording heard by the next.

Programs from the environment (set by CMake): RUNS_SIMBOARD_RUN,
RUNS_EAR_HOST, RUNS_OOK_SEND.
"""
import errno
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import ev1527_iq  # noqa: E402 (the synthesised remote)

SIMBOARD_RUN = os.environ.get("RUNS_SIMBOARD_RUN", "")
EAR_HOST = os.environ.get("RUNS_EAR_HOST", "")
OOK_SEND = os.environ.get("RUNS_OOK_SEND", "")

CODE = 0x5A3C96
SHORT_US = 464
REPEATS = 2
INPUT_START_MS = 200     # the host listens from about 150 ms on
LEAD_US = 50000          # ev1527_iq.py's silence before the first frame
# A DIO2 edge lies within this of the input's own edge: the I/Q's sample
# period (4 us at 250 kS/s) and the RSSI filter's 8 us window.
EDGE_BOUND_US = 12
# In the sanitizers' build their run-time reads the host's clock as well, and
# each reading is board time: a host's loop is no longer one load and one
# reading, so a bound on its turn says nothing there.
SANITIZERS = os.environ.get("RUNS_SANITIZERS") == "1"
# Each model's cost of one level load and one clock reading, in ns
# (docs/bus-speed.md): a level read times an edge within one read and the
# reading of the clock after it.
MODEL_READ_NS = {"pi1": 90 + 800, "pi2": 70 + 200, "pi3": 60 + 150, "pi4": 55 + 100, "pi5": 1000 + 50}
PEAK, FIXED, AVERAGE = "40", "00", "80"


def remote_edges_us(start_ms=INPUT_START_MS, short_us=SHORT_US, repeats=REPEATS, rate=250000):
    """Board times (us) of the synthesised remote's rising and falling edges,
    on the sample grid the synthesiser puts them."""
    edges = []
    elapsed = 0
    for on_us, off_us in ev1527_iq.pulses(CODE, short_us, repeats):
        for at in (elapsed, elapsed + on_us):
            edges.append(start_ms * 1000 + LEAD_US + round(at * rate / 1e6) * 1e6 / rate)
        elapsed += on_us + off_us
    return edges


def pulse_file(pulses, gap_after=20000):
    """An rtl_433 pulse file of one packet: (pulse, gap) pairs in us."""
    lines = [";pulse data", ";version 1", ";timescale 1us", ";ook %d pulses" % len(pulses)]
    lines += ["%d %d" % pair for pair in pulses[:-1]] + ["%d %d" % (pulses[-1][0], gap_after), ";end", ""]
    return "\n".join(lines)


def vcd_edges_us(text, signal="gpio24"):
    """The times (us) of each change of a signal after its first value."""
    identifier = re.search(r"\$var wire 1 (\S+) %s \$end" % signal, text).group(1)
    edges = []
    now = 0
    seen = False
    for line in text.split("$enddefinitions $end\n", 1)[1].splitlines():
        if line.startswith("#"):
            now = int(line[1:])
        elif line[1:] == identifier:
            if seen:
                edges.append(now / 1000)
            seen = True
    return edges


class Board(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def remote_iq(self, name="remote.cu8", lead_ms=0):
        """The synthesised remote, after lead_ms more of silence."""
        with open(self.path(name), "wb") as out:
            out.write(bytes([ev1527_iq.ZERO, ev1527_iq.ZERO]) * (250 * lead_ms))
            out.write(ev1527_iq.samples(CODE, SHORT_US, REPEATS))
        return self.path(name)

    def write(self, name, text):
        with open(self.path(name), "w") as out:
            out.write(text)
        return self.path(name)

    def listen(self, way, settings, ms=400, peak=PEAK, fix="28", rxbw="41", pace="model", soc="pi3"):
        """Runs ear_host on the board: its output lines, the report and DIO2's edges in the VCD."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("SIMBOARD_")}
        env.update({"SIMBOARD_PACE": pace, "SIMBOARD_SOC": soc, "SIMBOARD_RECORD_PINS": "24",
                    "SIMBOARD_VCD": self.path("wave.vcd"), "SIMBOARD_REPORT": self.path("report.txt"),
                    "SIMBOARD_REPORT_JSON": self.path("report.json")})
        env.update(settings)
        result = subprocess.run([SIMBOARD_RUN, EAR_HOST, way, str(ms), peak, fix, rxbw], env=env,
                                capture_output=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        with open(self.path("wave.vcd")) as vcd, open(self.path("report.json")) as report:
            return lines, json.load(report), vcd_edges_us(vcd.read())

    def assert_edges_near(self, edges, expected, bound_us=EDGE_BOUND_US):
        self.assertEqual(len(edges), len(expected))
        for index, (got, want) in enumerate(zip(edges, expected)):
            self.assertLessEqual(abs(got - want), bound_us, "edge %d at %.3f us, the input's at %.3f" %
                                 (index, got, want))


def level_edges_us(lines):
    return [int(line.split()[2]) / 1000 for line in lines if line.startswith("level ")]


class Dio2Edges(Board):
    def test_dio2_follows_the_input_pulses(self):
        air = self.remote_iq()
        _, report, edges = self.listen("level", {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "200"})
        self.assert_edges_near(edges, remote_edges_us())
        self.assertEqual(report["dio2"], {"pin": 24, "edges": len(edges)})
        self.assertEqual(report["air_in"]["kind"], "cu8")
        self.assertAlmostEqual(report["air_in"]["tone_hz"], 15000, delta=100)
        with open(self.path("report.txt")) as text:
            self.assertIn("  DIO2             GPIO 24, %d edges driven\n" % len(edges), text.read())

    def test_dio2_elsewhere_or_not_wired(self):
        air = self.remote_iq()
        for wire, pin in [("17", 17), ("none", None)]:
            with self.subTest(wire=wire):
                _, report, edges = self.listen("level", {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "200",
                                                         "SIMBOARD_DIO2": wire})
                self.assertEqual(edges, [])  # GPIO 24 stays still
                self.assertEqual(report["dio2"]["pin"], pin)
                self.assertEqual(report["dio2"]["edges"], 0 if pin is None else 4 * 25 * REPEATS // 2)

    def test_input_from_a_pulse_file(self):
        pulses = [(500, 500)] * 10 + [(1500, 500)] * 5
        air = self.write("remote.ook", pulse_file(pulses))
        _, report, edges = self.listen("level", {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "200",
                                                 "SIMBOARD_AIR_IN_NOISE": "-110"})
        expected = []
        at = 200000
        for on, off in pulses:
            expected += [at, at + on]
            at += on + off
        self.assert_edges_near(edges, expected)
        self.assertEqual(report["air_in"]["pulses"], len(pulses))


class LevelPollSkip(Board):
    def test_never_early_never_missed_within_one_read_on_every_model(self):
        air = self.remote_iq()
        for soc, read_ns in MODEL_READ_NS.items():
            with self.subTest(soc=soc):
                lines, report, chip_edges = self.listen("level", {"SIMBOARD_AIR_IN": air,
                                                                  "SIMBOARD_AIR_IN_START": "200"}, soc=soc)
                seen = level_edges_us(lines)
                self.assertEqual(len(seen), len(chip_edges))
                for got, chip in zip(seen, chip_edges):
                    self.assertGreaterEqual(got, chip)                    # never before the chip's edge
                    if not SANITIZERS:
                        self.assertLessEqual(round((got - chip) * 1000), read_ns)  # within one read
                self.assert_edges_near(chip_edges, remote_edges_us())
                # 400 ms of reading all along would be millions of loads.
                load_ns = {"pi1": 90, "pi2": 70, "pi3": 60, "pi4": 55, "pi5": 1000}[soc]
                self.assertLess(report["accesses"], 400e6 / load_ns / 100)

    def test_silence_lets_the_hosts_time_limit_come(self):
        _, report, edges = self.listen("level", {}, ms=3000)
        self.assertEqual(edges, [])
        self.assertGreaterEqual(report["board"]["time_ns"], 3000e6)
        self.assertLess(report["accesses"], 3000e6 / 60 / 100)


class LineEvents(Board):
    def events(self, lines):
        return [tuple(int(field) for field in line.split()[1:]) for line in lines if line.startswith("event ")]

    def assert_stamped_at(self, events, chip_edges):
        stamps = [stamp / 1000 for _, stamp, _ in events]
        if SANITIZERS:  # the waveform starts a few clock readings after board time 0
            self.assertEqual(len(stamps), len(chip_edges))
            for got, chip in zip(stamps, chip_edges):
                self.assertLessEqual(abs(got - chip), 2)
        else:
            self.assertEqual(stamps, chip_edges)

    def test_events_are_stamped_at_the_chips_edges(self):
        air = self.remote_iq()
        for pace in ("model", "fast"):
            with self.subTest(pace=pace):
                lines, report, chip_edges = self.listen(
                    "events", {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "200",
                               "SIMBOARD_DEVICES": "mem,gpiomem,gpiochip"}, pace=pace)
                events = self.events(lines)
                self.assert_stamped_at(events, chip_edges)
                self.assertEqual([kind for kind, _, _ in events], [1, 2] * (len(events) // 2))
                self.assertEqual([seqno for _, _, seqno in events], list(range(1, len(events) + 1)))
                self.assert_edges_near(chip_edges, remote_edges_us())
                # poll() timed out in the silence before the input, and board time passed for it.
                timeouts = [int(line.split()[1]) for line in lines if line.startswith("timeouts ")]
                self.assertGreaterEqual(timeouts[0], 1)
                self.assertGreaterEqual(report["board"]["time_ns"], 400e6)

    def test_ppoll_waits_as_poll_does(self):
        air = self.remote_iq()
        lines, _, chip_edges = self.listen("ppoll", {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "200",
                                                     "SIMBOARD_DEVICES": "mem,gpiomem,gpiochip"})
        self.assert_stamped_at(self.events(lines), chip_edges)
        self.assertEqual(len(chip_edges), len(remote_edges_us()))

    def test_misuse_fails_as_the_kernel_does(self):
        lines, _, _ = self.listen("misuse", {"SIMBOARD_DEVICES": "mem,gpiomem,gpiochip"})
        self.assertEqual([line for line in lines if line.startswith("errno ")],
                         ["errno edges_without_input %d" % errno.EINVAL, "errno short_read %d" % errno.EINVAL,
                          "errno nothing_waiting %d" % errno.EAGAIN])

    def test_events_in_real_pace(self):
        # The input plays on the wall clock from 1 s on, whatever the host is
        # doing: a slow or busy host may miss its start or lose events to a
        # full buffer. The stamps are on the host's monotonic clock; whatever
        # it reads lies, in order, on the input's edges moved by one offset
        # (the first may be the listener's start in the middle of a pulse).
        air = self.remote_iq()
        lines, _, _ = self.listen("events", {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "1000",
                                             "SIMBOARD_DEVICES": "mem,gpiomem,gpiochip"}, ms=3000, pace="realtime")
        stamps = [stamp / 1000 for _, stamp, _ in self.events(lines)]
        expected = remote_edges_us(start_ms=1000)
        self.assertGreaterEqual(len(stamps), 2)
        self.assertEqual(stamps, sorted(stamps))

        def on_the_edges(offset):
            return all(min(abs(got - offset - want) for want in expected) <= 2 * EDGE_BOUND_US for got in stamps[1:])
        self.assertTrue(any(on_the_edges(stamps[-1] - last) for last in expected), stamps)


class Thresholds(Board):
    def weak_remote(self):
        pulses = [(SHORT_US, 3 * SHORT_US), (3 * SHORT_US, SHORT_US)] * 12
        return self.write("weak.ook", pulse_file(pulses)), 2 * len(pulses)

    def test_weak_remote_heard_with_peak_lost_with_fixed_too_high(self):
        air, pulse_edges = self.weak_remote()
        weak = {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "200",
                "SIMBOARD_AIR_IN_LEVEL": "-95", "SIMBOARD_AIR_IN_NOISE": "-112"}
        # RegOokFix as the floor or threshold: -127.5 dBm + its dB.
        for peak, fix, heard in [(PEAK, "18", True),       # peak, floor -103.5 dBm
                                 (FIXED, "50", False),     # fixed at -47.5 dBm: far above the remote
                                 (FIXED, "1C", True),      # fixed at -99.5 dBm: between noise and remote
                                 (PEAK, "32", False)]:     # a peak floor of -77.5 dBm hides it too
            with self.subTest(peak=peak, fix=fix):
                _, _, edges = self.listen("level", weak, peak=peak, fix=fix)
                self.assertEqual(len(edges), pulse_edges if heard else 0)

    def test_average_threshold_follows_a_clean_remote(self):
        # The input already plays when the receiver starts: the average
        # starts on its silence, not on the step from no input to it.
        air = self.remote_iq(lead_ms=300)
        _, _, edges = self.listen("level", {"SIMBOARD_AIR_IN": air}, peak=AVERAGE, fix="00")
        self.assert_edges_near(edges, remote_edges_us(start_ms=300))


class AirInputFiles(Board):
    def refused(self, settings):
        env = {k: v for k, v in os.environ.items() if not k.startswith("SIMBOARD_")}
        env.update(settings)
        return subprocess.run([SIMBOARD_RUN, EAR_HOST, "level", "1", PEAK, "28", "41"], env=env,
                              capture_output=True, timeout=600)

    def test_unusable_inputs_are_refused_before_the_host_runs(self):
        bad_line = self.write("bad.ook", ";pulse data\n;ook 2 pulses\n500 500\n500 x\n;end\n")
        fsk = self.write("fsk.ook", ";pulse data\n;fsk 1 pulses\n500 500\n;end\n")
        empty = self.write("empty.ook", ";pulse data\n")
        cases = [({"SIMBOARD_AIR_IN": bad_line}, "SIMBOARD_AIR_IN=%s: line 4: not a pulse and a gap in "
                                                 "microseconds" % bad_line),
                 ({"SIMBOARD_AIR_IN": fsk}, "SIMBOARD_AIR_IN=%s: line 2: an FSK packet; only OOK is heard" % fsk),
                 ({"SIMBOARD_AIR_IN": empty}, "SIMBOARD_AIR_IN=%s: no OOK pulses in it" % empty),
                 ({"SIMBOARD_AIR_IN": empty, "SIMBOARD_AIR_IN_RATE": "250000"},
                  "SIMBOARD_AIR_IN_RATE=250000: an I/Q file's rate; a pulse file is timed in microseconds")]
        for settings, line in cases:
            with self.subTest(settings=settings):
                result = self.refused(settings)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, ("simboard: %s\n" % line).encode())
                self.assertEqual(result.returncode, 2)

    def test_rate_and_centre_from_the_name(self):
        # RegRxBw 0x41 passes 125 kHz either side of 433.92 MHz.
        for name, centre, heard in [("remote_433.95M_250k.cu8", 433.95e6, True),
                                    ("remote_434.5M_250k.cu8", 434.5e6, False)]:
            with self.subTest(name=name):
                air = self.remote_iq(name=name)
                _, report, edges = self.listen("level", {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "200"})
                self.assertEqual(report["air_in"]["sample_rate"], 250000)
                self.assertEqual(report["air_in"]["centre_hz"], centre)
                self.assertEqual(len(edges), len(remote_edges_us()) if heard else 0)


class Rssi(Board):
    def test_rssi_value_and_flag_against_the_input_level(self):
        air = self.write("carrier.ook", pulse_file([(100000, 1000)]))
        for level, flag in [(-40, 1), (-70, 1), (-100, 0)]:
            with self.subTest(level=level):
                lines, _, _ = self.listen("rssi", {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "200",
                                                   "SIMBOARD_AIR_IN_LEVEL": str(level),
                                                   "SIMBOARD_AIR_IN_NOISE": "-120"}, ms=200)
                readings = [tuple(int(field) for field in line.split()[1:]) for line in lines
                            if line.startswith("rssi ")]
                during = [(value, over) for value, over, at in readings if 210e6 <= at <= 290e6]
                before = [(value, over) for value, over, at in readings if at < 199e6]
                self.assertTrue(during and before)
                for value, over in during:
                    self.assertLessEqual(abs(value - (-2 * level)), 3)  # RSSI = -value / 2 dBm
                    self.assertEqual(over, flag)
                for value, over in before:
                    self.assertGreaterEqual(value, 2 * 118)  # the noise floor
                    self.assertEqual(over, 0)


class Bandwidth(Board):
    def test_offset_against_the_receive_bandwidth(self):
        pulses = [(1000, 1000)] * 10
        air = self.write("remote.ook", pulse_file(pulses))
        # RegRxBw 0x41: 125 kHz; 0x56: 2.6 kHz (OOK, single side).
        for offset_khz, rxbw, heard in [(0, "41", True), (50, "41", True), (400, "41", False),
                                        (50, "56", False), (1, "56", True)]:
            with self.subTest(offset_khz=offset_khz, rxbw=rxbw):
                _, _, edges = self.listen("level", {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "200",
                                                    "SIMBOARD_AIR_IN_FREQ": "%.3f" % (433.92 + offset_khz / 1e3)},
                                          rxbw=rxbw)
                self.assertEqual(len(edges), 2 * len(pulses) if heard else 0)


    def test_a_pulse_files_carrier_as_rtl_433_writes_it(self):
        # ;freq1 is absolute beside the centre rtl_433 knew, an offset from
        # the receiver's own carrier beside ;centerfreq 0, and an offset
        # without ;centerfreq when it is under 1 MHz. Heard at the driver's
        # 433.92 MHz or not, through 125 kHz.
        pulses = [(1000, 1000)] * 10
        body = pulse_file(pulses).split("\n", 4)
        cases = [
            ("absolute, centre known", ";freq1 433900000\n;centerfreq 433920000 Hz", True),
            ("absolute, elsewhere", ";freq1 318000000\n;centerfreq 318000000 Hz", False),
            ("offset, centre 0", ";freq1 -30000\n;centerfreq 0 Hz", True),
            ("offset too far, centre 0", ";freq1 400000\n;centerfreq 0 Hz", False),
            ("offset, no centre", ";freq1 -30000", True),
        ]
        for name, lines, heard in cases:
            with self.subTest(name):
                air = self.write("remote.ook", "\n".join(body[:4] + [lines] + body[4:]))
                _, _, edges = self.listen("level", {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "200"})
                self.assertEqual(len(edges), 2 * len(pulses) if heard else 0)


class AirRoundTrip(Board):
    def test_one_boards_recording_is_the_next_boards_input(self):
        recording = self.path("air.cu8")
        env = {k: v for k, v in os.environ.items() if not k.startswith("SIMBOARD_")}
        env.update({"SIMBOARD_IQ": recording, "SIMBOARD_IQ_SNR": "30",
                    "SIMBOARD_REPORT_JSON": self.path("sent.json"), "SIMBOARD_REPORT": os.devnull})
        sent = subprocess.run([SIMBOARD_RUN, OOK_SEND, "c0ffee42", "4"], env=env, capture_output=True, timeout=600)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        with open(self.path("sent.json")) as report:
            sent_report = json.load(report)
        start_us = sent_report["packets"][0]["start_ns"] / 1000
        bit_us = 1e6 / sent_report["air"]["bit_rate"]
        bits = "".join(format(byte, "08b") for byte in bytes.fromhex(sent_report["air"]["hex"]))
        expected = []
        for index, bit in enumerate("0" + bits + "0"):
            if index > 0 and bit != ("0" + bits)[index - 1]:
                expected.append(100000 + start_us + (index - 1) * bit_us)
        # RegOokFix 0x30: a floor of -79.5 dBm, above the recording's noise (30 dB below -60 dBm).
        _, _, edges = self.listen("level", {"SIMBOARD_AIR_IN": recording, "SIMBOARD_AIR_IN_START": "100"}, ms=300,
                                  fix="30")
        self.assert_edges_near(edges, expected)


if __name__ == "__main__":
    unittest.main()
