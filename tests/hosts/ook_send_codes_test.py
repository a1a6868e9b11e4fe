#!/usr/bin/env python3
"""The codes users bring, sent by ook_send on the board and judged by
rtl_433's own decoders on the board's I/Q recording: a pulse-length
protocol, a long flex frame, a remote that rtl_433 analyses and ook_send
sends back, and a garage remote's pulse file replayed without a bit rate.

Run by CMake with the environment of test_hosts.py.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from air_run import AirRun, bits_of  # noqa: E402
import ev1527_iq  # noqa: E402


CHECKOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# Real recordings: shared/ beside the checkout, or beside its folder (a worktree's).
CAPTURES = next((path for path in (os.path.join(CHECKOUT, "..", "shared", "captures"),
                                   os.path.join(CHECKOUT, "..", "..", "shared", "captures"))
                 if os.path.isdir(path)), None)


class OokSendCodesOnAir(AirRun):
    def flex_rows(self, decoder, name="air.cu8"):
        return [[(row["len"], row["data"]) for row in message["rows"]]
                for message in self.rtl_433("-R", "0", "-X", decoder, name=name)]

    def test_protocol_1_codes_decode_with_the_ev1527_decoder(self):
        for code in ("0x5A3C96", "1193046"):
            with self.subTest(code=code):
                self.send(["--protocol", "1", "--pulse", "464", code])
                heard = {(m["id"], m["cmd"]) for m in self.rtl_433("-R", "30") if m.get("model") == "Generic-Remote"}
                value = int(code, 0)
                self.assertEqual(heard, {(value >> 8, value & 0xFF)})

    def test_a_200_byte_pcm_frame_decodes_bit_for_bit(self):
        data = b"\xa5" + bytes((index * 37 + 11) & 0xFF for index in range(1, 199)) + b"\x81"
        decoder = "n=long,m=OOK_PCM,s=500,l=500,r=12000"
        self.send(["--flex", decoder, "{1600}" + data.hex()])
        rows = self.flex_rows(decoder)
        self.assertEqual(len(rows), 1, rows)
        length, digits = rows[0][0]
        decoded = bin(int(digits, 16))[2:].zfill(4 * len(digits))[:length]
        self.assertEqual(decoded[:1600], bin(int(data.hex(), 16))[2:].zfill(1600))
        self.assertEqual(decoded[1600:].strip("0"), "")  # PCM reads the silence up to the reset as 0s

    def test_a_1600_bit_code_streams_and_decodes_bit_for_bit(self):
        # As long a frame as the flex form above, in the bare {N}HEX form; the
        # code's last 3 bits are left out, so the copies do not end on a byte.
        data = bytes((index * 53 + 7) & 0xFF for index in range(200))
        code = bits_of(data)[:1597]
        digits = "%0400x" % (int(code + "000", 2))
        for count in ("1", "3"):
            with self.subTest(count=count):
                result = self.send(["{1597}" + digits, count])
                self.assertEqual(result.stderr, b"")
                expected = (code * int(count)).lstrip("0")
                rows = self.pcm_rows(0x1A0B)
                self.assertEqual(len(rows), 1, rows)
                self.assertEqual(rows[0][:len(expected)], expected)
                self.assertEqual(rows[0][len(expected):].strip("0"), "")

    def test_a_remote_that_rtl_433_analyses_is_sent_back_to_the_same_rows(self):
        with open(os.path.join(self.folder.name, "remote.cu8"), "wb") as remote:
            remote.write(ev1527_iq.samples(0x5A3C96))
        result = self.run_rtl_433(["-R", "0", "-A", "-r", "remote.cu8"])
        analysis = result.stdout + result.stderr
        decoder = analysis.split("Use a flex decoder with -X '")[1].split("'")[0]
        rows = analysis.split("bitbuffer:: Number of rows:")[1].split("\n")[1]  # the first row
        # The remote's frames as rows: each its 24 bits and the next frame's
        # sync pulse (the first sync pulse alone is a row of one bit, the
        # last frame has no sync after it).
        heard = {row for message in self.flex_rows(decoder, name="remote.cu8") for row in message}
        self.assertEqual(heard, {(1, "8"), (25, "a5c3698"), (24, "a5c369")})
        self.send(["--flex", decoder, rows])
        self.assertEqual(self.flex_rows(decoder), [[(25, "a5c3698")]])

    @unittest.skipIf(CAPTURES is None, "no shared/captures beside the checkout")
    def test_a_real_pt2262_remote_copied_from_its_analysis_decodes_as_the_original(self):
        name = "pt2262_pir_433.92M_250k.cu8"
        os.symlink(os.path.abspath(os.path.join(CAPTURES, name)), os.path.join(self.folder.name, name))
        def decodes(recording):
            return [{key: value for key, value in message.items() if key not in ("time", "mod", "freq", "rssi", "snr", "noise")}
                    for message in self.rtl_433(name=recording)]
        original = decodes(name)
        self.assertEqual({(m["model"], m["id"], m["cmd"]) for m in original}, {("Generic-Remote", 30037, 85)})
        result = self.run_rtl_433(["-A", "-r", name])
        analysis = result.stdout + result.stderr
        decoder = analysis.split("Use a flex decoder with -X '")[1].split("'")[0]
        row = analysis.split("bitbuffer:: Number of rows:")[1].split("\n")[1]  # "[00] {25} 8a aa aa 80 : ..."
        self.assertIn("r=1484", decoder)  # the reset limit of one copy, far under the gap between copies
        self.send(["--flex", decoder, row, "4"])
        self.assertEqual(decodes("air.cu8"), original[:1] * 4)

    def test_the_garage_remote_replays_without_a_bitrate_to_the_same_decode(self):
        decoder = "n=garage,m=OOK_PPM,s=2000,l=5000,g=7000,r=9500"
        path = os.path.join(self.folder.name, "garage.ook")
        with open(path, "w") as garage:
            garage.write(ev1527_iq.garage_pulse_text())
        heard = self.flex_rows(decoder, name="garage.ook")
        self.assertTrue(heard and heard[0], "the flex decoder reads the file itself")
        result = self.send(["--frequency", "318", path])
        self.assertIn(b"bits of 458.0 us", result.stderr)  # half the shortest pulse
        self.assertEqual(self.flex_rows(decoder), heard)


if __name__ == "__main__":
    unittest.main()
