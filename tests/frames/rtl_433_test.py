#!/usr/bin/env python3
"""rtl_433's own decoders read back the frames the library builds.

The library (ctypes, FRAMES_LIBRARY) builds a frame, chooses its bit rate
and quantises it; the bits, repeated with their gap as the transmitter sends
them, become an rtl_433 pulse file (runs of 1 bits a pulse, runs of 0 bits
a gap), which rtl_433 (FRAMES_RTL_433) decodes."""
import ctypes
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import ev1527_iq  # noqa: E402

LIBRARY = ctypes.CDLL(os.environ["FRAMES_LIBRARY"])
RTL_433 = os.environ.get("FRAMES_RTL_433", "rtl_433")


class Durations(ctypes.Structure):
    _fields_ = [("us", ctypes.POINTER(ctypes.c_int32)), ("capacity", ctypes.c_size_t),
                ("count", ctypes.c_size_t), ("packet_ends", ctypes.POINTER(ctypes.c_size_t)),
                ("packet_capacity", ctypes.c_size_t), ("packet_count", ctypes.c_size_t)]


class Frame:
    """A list of durations with room for capacity of them."""

    def __init__(self, capacity=1 << 16):
        self.us = (ctypes.c_int32 * capacity)()
        self.ends = (ctypes.c_size_t * 1024)()
        self.list = Durations(self.us, capacity, 0, self.ends, 1024, 0)
        self.error = ctypes.create_string_buffer(512)

    def check(self, status):
        if status != 0:
            raise ValueError(self.error.value.decode())

    def bitrate(self):
        register = ctypes.c_uint16()
        self.check(LIBRARY.ookframe_choose_bitrate(ctypes.byref(self.list), None, ctypes.byref(register),
                                                   self.error, 512))
        return register.value

    def bits(self, bitrate):
        """The frame's bits as a string of 0 and 1, and the gap after it."""
        storage = (ctypes.c_uint8 * (1 << 16))()
        count, gap = ctypes.c_size_t(), ctypes.c_size_t()
        self.check(LIBRARY.ookframe_quantise(self.us, ctypes.c_size_t(self.list.count), ctypes.c_uint16(bitrate),
                                             storage, ctypes.c_size_t(1 << 16), ctypes.byref(count),
                                             ctypes.byref(gap), self.error, 512))
        return "".join("1" if storage[i // 8] & (0x80 >> (i % 8)) else "0" for i in range(count.value)), gap.value


def protocol(number, code, bits, pulse_us):
    frame = Frame()
    frame.check(LIBRARY.ookframe_protocol(number, ctypes.c_uint64(code), bits, pulse_us, ctypes.byref(frame.list),
                                          frame.error, 512))
    return frame


def flex(decoder, rows):
    frame = Frame()
    frame.check(LIBRARY.ookframe_flex(decoder.encode(), rows.encode(), ctypes.byref(frame.list), frame.error, 512))
    return frame


def pulse_text(text):
    frame = Frame()
    data = text.encode()
    frame.check(LIBRARY.ookframe_pulse_text(data, ctypes.c_size_t(len(data)), b"remote.ook",
                                            ctypes.byref(frame.list), frame.error, 512))
    return frame


def on_air(frame, repeat, bitrate=None):
    """The pulses and gaps in us of the frame sent repeat times, as the
    transmitter sends them: the gap between frames, silence after the last."""
    bitrate = bitrate or frame.bitrate()
    bits, gap = frame.bits(bitrate)
    stream = ((bits + "0" * gap) * repeat)[:-gap or None] + "0" * 200
    runs, start = [], 0
    for index in range(1, len(stream) + 1):
        if index == len(stream) or stream[index] != stream[start]:
            runs.append((stream[start], (index - start) * bitrate / 32.0))
            start = index
    pairs = [(round(runs[i][1]), round(runs[i + 1][1])) for i in range(0, len(runs) - 1, 2) if runs[i][0] == "1"]
    return pairs


def pulse_file(path, pairs):
    with open(path, "w") as out:
        out.write(";pulse data\n;version 1\n;timescale 1us\n;ook %d pulses\n" % len(pairs))
        out.write("".join("%d %d\n" % pair for pair in pairs))
        out.write(";end\n")


class Rtl433Run(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def decode(self, pairs, *options):
        path = os.path.join(self.folder.name, "frame.ook")
        pulse_file(path, pairs)
        return self.decode_file(path, *options)

    def decode_file(self, path, *options):
        result = subprocess.run([RTL_433, "-c", "0", "-F", "json", "-r", path, *options], capture_output=True,
                                text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]

    def flex_rows(self, messages):
        return [[(row["len"], row["data"]) for row in message["rows"]] for message in messages]


class ProtocolFrames(Rtl433Run):
    def test_protocol_1_decodes_with_rtl_433s_ev1527_decoder(self):
        for code in (0x5A3C96, 0x123456, 0xC0FFEE):
            with self.subTest(code=hex(code)):
                frame = protocol(1, code, 24, 464)
                self.assertEqual(frame.bitrate(), 464 * 32)
                heard = {(m["id"], m["cmd"]) for m in self.decode(on_air(frame, 4), "-R", "30")
                         if m.get("model") == "Generic-Remote"}
                self.assertEqual(heard, {(code >> 8, code & 0xFF)})


class FlexFrames(Rtl433Run):
    def test_a_200_byte_pcm_frame_decodes_bit_for_bit(self):
        data = bytes((index * 37 + 11) & 0xFF for index in range(200))
        data = b"\xa5" + data[1:-1] + b"\x81"  # first and last bits 1: PCM has no edge for the rest
        decoder = "n=long,m=OOK_PCM,s=500,l=500,r=12000"  # 24 bits: the data has no such run of 0 bits
        frame = flex(decoder, "{1600}" + data.hex())
        rows = self.flex_rows(self.decode(on_air(frame, 1), "-R", "0", "-X", decoder))
        self.assertEqual(len(rows), 1)
        self.assertEqual(len(rows[0]), 1)
        # PCM reads the silence up to the reset as 0 bits after the frame.
        length, digits = rows[0][0]
        decoded = bin(int(digits, 16))[2:].zfill(4 * len(digits))[:length]
        expected = bin(int(data.hex(), 16))[2:].zfill(1600)
        self.assertEqual(decoded[:1600], expected)
        self.assertEqual(decoded[1600:].strip("0"), "")

    def test_a_remote_that_rtl_433_analyses_replays_to_the_same_rows(self):
        # rtl_433 -A on a remote it has no decoder for prints a flex decoder and
        # the rows; the library builds them into a frame that rtl_433, given
        # that decoder, reads as the same rows.
        path = os.path.join(self.folder.name, "remote.ook")
        pulse_file(path, ev1527_iq.pulses(0x5A3C96, 464, 4))
        analysis = subprocess.run([RTL_433, "-c", "0", "-R", "0", "-A", "-r", path], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=120).stdout
        decoder = analysis.split("Use a flex decoder with -X '")[1].split("'")[0]
        rows = analysis.split("bitbuffer:: Number of rows:")[1].split("\n", 1)[1]
        heard = self.flex_rows(self.decode_file(path, "-R", "0", "-X", decoder))
        replayed = self.flex_rows(self.decode(on_air(flex(decoder, rows), 1), "-R", "0", "-X", decoder))
        self.assertEqual(replayed, heard)
        self.assertIn((25, "a5c3698"), heard[0])


class PulseFiles(Rtl433Run):
    GARAGE = "n=garage,m=OOK_PPM,s=2000,l=5000,g=7000,r=9500"

    def test_the_garage_remote_replays_without_a_bitrate_to_the_same_decode(self):
        path = os.path.join(self.folder.name, "garage.ook")
        with open(path, "w") as out:
            out.write(ev1527_iq.garage_pulse_text())
        heard = self.flex_rows(self.decode_file(path, "-R", "0", "-X", self.GARAGE))
        self.assertTrue(heard and heard[0], "the flex decoder reads the file itself")
        frame = pulse_text(ev1527_iq.garage_pulse_text())
        self.assertEqual(frame.bitrate(), 14656)  # 458 us bits, half the shortest pulse
        replayed = self.flex_rows(self.decode(on_air(frame, 1), "-R", "0", "-X", self.GARAGE))
        self.assertEqual(replayed, heard)


if __name__ == "__main__":
    unittest.main()
