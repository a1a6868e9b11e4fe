#!/usr/bin/env python3
"""Transmissions longer than the FIFO, streamed through it by ook_send's
own sending code (ook_stream_host: ook_send.cpp behind a bare command line
that asks for a streamed transmission), on the simulated board: the chip's
bytes on air against the bits asked for, on every Pi model's cost table,
rtl_433 reading the air, and the clean stop of a host that fell behind.

Run by CMake with the environment of test_hosts.py (see board_hosts.py).
"""
import hashlib
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import BoardRun, run_target  # noqa: E402
from driver_trace import (BITRATE_REGISTER, REG_FIFOTHRESH, ook_send_start_trace,  # noqa: E402
                          standby_trace, writereg)
from target_run import SIMBOARD_RUN, clean_environment  # noqa: E402
from air_run import AirRun, bits_of  # noqa: E402

OOK_STREAM = os.environ.get("HOSTS_OOK_STREAM", "")
FIFO_BYTES = 66
REFILL_THRESHOLD = 33
FASTEST_REGISTER = 977  # 32.768 kbit/s
SLOWEST_REGISTER = 26667  # 1.2 kbit/s
BYTE_UNIT_NS = 8 * 31.25  # a byte's air time per unit of RegBitrate
FELL_BEHIND = re.compile(rb"ook_send: the host fell behind the transmitter: the FIFO ran dry, or may have, "
                         rb"after (\d+) of (\d+) bytes; the transmission was stopped there\n")


def frame_bits(bit_count, seed):
    """bit_count bits of a frame that starts with a 1 bit (OOK shows no 0
    bits before the first carrier) and has no long run of 0 bits."""
    data = b""
    while len(data) * 8 < bit_count:
        data += hashlib.sha256(b"%d %d" % (seed, len(data))).digest()
    bits = "".join("1" if index % 5 == 0 else bit for index, bit in enumerate(bits_of(data)))
    return bits[:bit_count]


def stream_of(bits, repeat, gap):
    """The bytes on air: frames and gaps bit after bit, padded at the end."""
    stream = (bits + "0" * gap) * (repeat - 1) + bits
    stream += "0" * (-len(stream) % 8)
    return bytes(int(stream[at:at + 8], 2) for at in range(0, len(stream), 8))


def arguments_of(bits, repeat=1, gap=0, register=None):
    digits = "%0*x" % ((len(bits) + 3) // 4, int(bits + "0" * (-len(bits) % 4), 2))
    return [digits, str(len(bits)), str(repeat), str(gap)] + ([str(register)] if register else [])


def stream_trace(total, register=None):
    """ook_send's trace of a streamed transmission: the FIFO threshold for
    the first bytes (the chip starts once they are all in), then the refills'
    threshold when there are any."""
    options = ""
    if register:
        options = writereg(0x03, register >> 8) + writereg(0x04, register & 0xFF)
    prefill = total if total <= FIFO_BYTES else 34 + (total - 34) % 33
    thresholds = writereg(REG_FIFOTHRESH, prefill - 1)
    if total > prefill:
        thresholds += writereg(REG_FIFOTHRESH, REFILL_THRESHOLD)
    return (ook_send_start_trace(options=options) + thresholds + standby_trace() + "radio_finished\n").encode()


class StreamRun(BoardRun):
    def stream(self, bits, repeat=1, gap=0, register=None, **settings):
        return run_target(arguments_of(bits, repeat, gap, register), self.report_settings(**settings),
                          program=OOK_STREAM)

    def assert_streamed(self, result, bits, repeat=1, gap=0, register=None):
        """Exactly the stream on air, in one packet of the unlimited format
        that never ran dry, so each bit at its own time; then standby."""
        expected = stream_of(bits, repeat, gap)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, stream_trace(len(expected), register))
        report = self.report_json()
        self.assertEqual(report["air"]["hex"], expected.hex())
        self.assertEqual(report["underruns"], [])
        [packet] = report["packets"]
        self.assertEqual((packet["format"], packet["sent"], packet["underruns"], packet["byte_cut"]),
                         ("unlimited", len(expected), 0, False))
        byte_ns = (register or BITRATE_REGISTER) * BYTE_UNIT_NS
        self.assertEqual(report["air"]["time_ns"], round(len(expected) * byte_ns))
        # Transmit is left only after the last bit has gone.
        self.assertGreaterEqual(packet["end_ns"], packet["start_ns"] + len(expected) * byte_ns)
        self.assertEqual(report["mode_changes"][-1]["mode"], "standby")


class StreamedBits(StreamRun):
    """Frames of any length, repeats and gaps, bit for bit (fast pace, the
    driver's 4.8 kbit/s)."""

    def test_frames_repeats_and_gaps_go_out_bit_for_bit(self):
        cases = [  # frame bits, repeat, gap bits
            (1600, 1, 0),      # 200 bytes
            (8000, 1, 0),      # 1000 bytes
            (1, 1, 0),
            (13, 5, 7),        # neither frame nor gap whole bytes, the whole in the FIFO
            (528, 1, 0),       # 66 bytes: the FIFO's size, no refill
            (536, 1, 0),       # 67 bytes: the first refill
            (99 * 8, 1, 0),    # first bytes 66, one refill
            (100 * 8, 1, 0),   # first bytes 34, two refills
            (1601, 3, 100),    # a frame one bit past whole bytes, repeated with gaps
            (300, 4, 1000),    # gaps longer than the FIFO: carrier-off bytes streamed too
        ]
        for seed, (bit_count, repeat, gap) in enumerate(cases):
            with self.subTest(bits=bit_count, repeat=repeat, gap=gap):
                bits = frame_bits(bit_count, seed)
                self.assert_streamed(self.stream(bits, repeat, gap), bits, repeat, gap)


class StreamedOnEveryModel(StreamRun):
    """1000 bytes at 32.768 kbit/s on the default board and on each Pi
    model's cost table, through the mapped block and through the GPIO
    character device: the FIFO never runs dry."""

    def test_no_underrun_at_the_fastest_rate(self):
        bits = frame_bits(1000 * 8, 7)
        for soc in (None, "pi1", "pi2", "pi3", "pi4", "pi5"):  # None: the default board
            for devices in (None, "gpiochip"):
                if (soc, devices) == ("pi1", "gpiochip"):
                    continue  # its bus is too slow for this rate: see the next test
                settings = {"SIMBOARD_PACE": "model", "SIMBOARD_SOC": soc} if soc else {}
                if devices:
                    settings["SIMBOARD_DEVICES"] = devices
                with self.subTest(soc=soc, devices=devices):
                    result = self.stream(bits, register=FASTEST_REGISTER, **settings)
                    self.assert_streamed(result, bits, register=FASTEST_REGISTER)
                    self.assertEqual(self.report_json()["spi_timing"]["violations"], 0)

    def test_a_bus_slower_than_the_refills_need_stops_cleanly(self):
        """A Pi 1's character device clocks about 35.7 kbit/s, too little
        for the refills at 32.768 kbit/s (their reads and address bytes
        included): the sender stops before the FIFO runs dry, says so in one
        line and leaves transmit; at 28 kbit/s it streams."""
        bits = frame_bits(300 * 8, 8)
        settings = {"SIMBOARD_PACE": "model", "SIMBOARD_SOC": "pi1", "SIMBOARD_DEVICES": "gpiochip"}
        result = self.stream(bits, register=FASTEST_REGISTER, **settings)
        self.assertEqual(result.returncode, 1)
        stopped = FELL_BEHIND.fullmatch(result.stderr)
        self.assertIsNotNone(stopped, result.stderr)
        self.assertEqual(int(stopped.group(2)), 300)
        self.assertTrue(result.stdout.endswith((standby_trace() + "radio_finished\n").encode()))
        report = self.report_json()
        self.assertEqual(report["underruns"], [])
        self.assertLess(report["air"]["bytes"], int(stopped.group(1)))
        self.assertEqual(report["air"]["hex"], stream_of(bits, 1, 0)[:report["air"]["bytes"]].hex())
        self.assertEqual(report["mode_changes"][-1]["mode"], "standby")
        rate_28k = 1143
        self.assert_streamed(self.stream(bits, register=rate_28k, **settings), bits, register=rate_28k)


class StreamedHostStopped(StreamRun):
    """In real time the chip sends whatever the host does: a host stopped
    mid-stream (SIGSTOP, then SIGCONT) finds the FIFO run dry, says so in
    one line, leaves transmit and exits with status 1. What went on air is
    the stream's beginning, and the report shows where it stopped. A
    signal that ends the host mid-stream leaves transmit as ever."""

    def start_streaming(self, arguments, **settings):
        """The host, once its first bytes are in and the stream goes out."""
        process = subprocess.Popen([SIMBOARD_RUN, OOK_STREAM] + arguments,
                                   env=clean_environment(self.report_settings(**settings)),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        refills = writereg(REG_FIFOTHRESH, REFILL_THRESHOLD).encode()
        trace = b""
        while not trace.endswith(refills):
            byte = process.stdout.read(1)
            self.assertNotEqual(byte, b"", trace)
            trace += byte
        return process

    def assert_cut_short(self, bits, total):
        """Standby at the end, and on air the stream's beginning alone."""
        report = self.report_json()
        sent = report["air"]["bytes"]
        self.assertLess(sent, total)
        self.assertEqual(report["air"]["hex"], stream_of(bits, 1, 0)[:sent].hex())
        self.assertEqual(report["mode_changes"][-1]["mode"], "standby")
        return report

    def test_a_stopped_host_stops_the_stream_and_says_so(self):
        bits = frame_bits(2000 * 8, 9)  # 13 s at 1.2 kbit/s, 440 ms a FIFO
        process = self.start_streaming(arguments_of(bits, register=SLOWEST_REGISTER), SIMBOARD_PACE="realtime")
        time.sleep(0.3)
        self.assertIsNone(process.poll())
        process.send_signal(signal.SIGSTOP)
        time.sleep(2)  # far longer than the FIFO takes to drain
        process.send_signal(signal.SIGCONT)
        rest, errors = process.communicate(timeout=600)
        self.assertEqual(process.returncode, 1, errors)
        stopped = FELL_BEHIND.fullmatch(errors)
        self.assertIsNotNone(stopped, errors)
        self.assertEqual(int(stopped.group(2)), 2000)
        self.assertTrue(rest.endswith((standby_trace() + "radio_finished\n").encode()), rest)
        report = self.assert_cut_short(bits, 2000)
        sent = report["air"]["bytes"]
        [packet] = report["packets"]
        # The chip's view of the stop: the FIFO ran dry with bytes still to
        # come (an underrun), or the packet ended there and nothing followed.
        if report["underruns"]:
            self.assertEqual(packet["underruns"], len(report["underruns"]))
        else:
            self.assertEqual(packet["sent"], sent)
            self.assertLessEqual(int(stopped.group(1)) - sent, FIFO_BYTES)

    def test_a_signal_mid_stream_leaves_transmit_as_on_every_way_out(self):
        bits = frame_bits(1000 * 8, 10)
        process = self.start_streaming(arguments_of(bits))
        process.send_signal(signal.SIGTERM)
        rest, errors = process.communicate(timeout=600)
        self.assertEqual((process.returncode, errors), (128 + signal.SIGTERM, b""))
        self.assertTrue(rest.endswith((standby_trace() + "radio_finished\n").encode()), rest)
        self.assert_cut_short(bits, 1000)


class StreamedAir(AirRun):
    """rtl_433's flex decoder reads a 200-byte frame from the air bit for
    bit, and a repeated frame with its gaps as rows of their own."""

    def stream_on_air(self, bits, repeat=1, gap=0):
        result = run_target(arguments_of(bits, repeat, gap),
                            self.report_settings(SIMBOARD_IQ=self.iq_path), program=OOK_STREAM)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_long_frame_decodes_bit_for_bit(self):
        bits = frame_bits(1600, 11)
        self.stream_on_air(bits)
        self.assertEqual([row.rstrip("0") for row in self.pcm_rows(BITRATE_REGISTER)], [bits.rstrip("0")])

    def test_repeats_decode_as_rows_split_by_their_gaps(self):
        bits = frame_bits(301, 12)
        self.stream_on_air(bits, repeat=3, gap=40)
        self.assertEqual([row.rstrip("0") for row in self.pcm_rows(BITRATE_REGISTER)],
                         [bits.rstrip("0")] * 3)


if __name__ == "__main__":
    unittest.main()
