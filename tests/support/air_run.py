"""ook_send, or any host, with the board's air recorded, and rtl_433 to read
it: the base of the tests that judge what goes on air."""
import json
import os
import subprocess

from board_hosts import BoardRun, run_target

RTL_433 = "rtl_433"


def bits_of(data):
    return "".join(format(byte, "08b") for byte in data)


class AirRun(BoardRun):
    """ook_send with its air recorded, and rtl_433 to read it.

    rtl_433 takes a sample rate or a format from any part of a file's path:
    a folder named "tmpab_3k" means 3 kS/s, "tmpab_q" no format it knows. A
    temporary folder's random name holds such parts now and then, so
    rtl_433 runs in the folder on bare file names; and this folder's name
    holds them always, so that a whole path given to rtl_433 fails every
    time rather than now and then."""
    FOLDER_SUFFIX = "_3k_q"

    def setUp(self):
        super().setUp()
        self.iq_path = os.path.join(self.folder.name, "air.cu8")

    def run_rtl_433(self, arguments, **options):
        return subprocess.run([RTL_433] + arguments, cwd=self.folder.name, capture_output=True, text=True,
                              timeout=600, **options)

    def send(self, arguments, **settings):
        result = run_target(arguments, self.report_settings(SIMBOARD_IQ=self.iq_path, **settings))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def rtl_433(self, *arguments, name="air.cu8"):
        """rtl_433's JSON messages for the recording of that name in the folder."""
        result = self.run_rtl_433(["-r", name, "-F", "json"] + list(arguments))
        self.assertEqual(result.returncode, 0, result.stderr)
        return [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]

    def pcm_rows(self, bitrate_register, rate=None, reset_bits=24):
        """Rows of bits that a flex decoder finds: OOK, pulse code, one bit
        time from the bit rate the registers set (RegBitrate / 32 MHz)."""
        bit_us = bitrate_register / 32.0
        decoder = "n=air,m=OOK_PCM,s=%.3f,l=%.3f,r=%d" % (bit_us, bit_us, reset_bits * bit_us)
        arguments = ["-R", "0", "-X", decoder] + (["-s", str(rate)] if rate else [])
        rows = []
        for message in self.rtl_433(*arguments):
            for row in message["rows"]:
                digits = row["data"]
                rows.append(bits_of(bytes.fromhex(digits + "0" * (len(digits) % 2)))[:row["len"]])
        return rows

    def assert_copies_on_air(self, rows, frame, copies):
        """One row of all the copies, bit for bit, back to back. OOK shows
        no carrier for 0 bits, so the row begins at the first 1 bit: align
        the expected bits there. After the last copy only silence (0 bits,
        up to the decoder's reset) may follow."""
        expected = bits_of(frame * copies).lstrip("0")
        self.assertEqual(len(rows), 1, rows)
        self.assertEqual(rows[0][:len(expected)], expected)
        self.assertEqual(rows[0][len(expected):].strip("0"), "")
