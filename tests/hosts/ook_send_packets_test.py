#!/usr/bin/env python3
"""ook_send on the chip that frames packets as its datasheet says.

The driver's table selects the variable length format, in which the chip
reads a payload's first byte as a length; ook_send selects the unlimited
format, so its bytes go on air exactly, whatever the first byte, and it
leaves transmit only once the last bit has gone.

Run by CMake with the environment of test_hosts.py.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import BoardRun, run_target  # noqa: E402
from driver_trace import ook_send_trace  # noqa: E402


def byte_ns(bitrate_register):
    return bitrate_register * 250  # 8 bits of bitrate_register / 32 MHz


class OokSendPackets(BoardRun):
    # A first byte read as a length would announce 2, 192 or 0 bytes.
    PAYLOADS = [bytes.fromhex("02ffee42"), bytes.fromhex("c0ffee42"), bytes.fromhex("00ffee42"),
                bytes.fromhex("ff") * 32]

    def send(self, payload, copies, options=(), **settings):
        result = run_target(list(options) + [payload.hex(), str(copies)], self.report_settings(**settings))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def assert_exactly_on_air(self, payload, copies, bitrate_register):
        report = self.report_json()
        self.assertEqual(report["air"]["hex"], (payload * copies).hex())
        self.assertEqual(report["underruns"], [])
        self.assertEqual(len(report["packets"]), 1, report["packets"])
        packet = report["packets"][0]
        self.assertEqual((packet["format"], packet["preamble_bytes"], packet["sync_bytes"], packet["sent"]),
                         ("unlimited", 0, 0, len(payload) * copies))
        self.assertEqual(packet["packet_sent_ns"], None)
        # Transmit was left after the last bit, not inside the last byte.
        self.assertEqual((packet["end"], packet["byte_cut"]), ("cut", False))
        last_bit = packet["start_ns"] + len(payload) * copies * byte_ns(bitrate_register)
        self.assertGreaterEqual(packet["end_ns"], last_bit)
        self.assertEqual(report["mode_changes"][-1]["mode"], "standby")
        self.assertEqual(report["mode_changes"][-1]["time_ns"], packet["end_ns"])

    def test_the_payload_goes_on_air_exactly_whatever_its_first_byte(self):
        for payload in self.PAYLOADS:
            with self.subTest(payload=payload.hex()):
                result = self.send(payload, 8)
                # The unlimited format after the table, and no PacketSent.
                self.assertEqual(result.stdout, ook_send_trace(len(payload)))
                self.assert_exactly_on_air(payload, 8, 0x1A0B)

    def test_the_last_bit_goes_out_at_a_pis_speed(self):
        # Model pace: the host's clock and its waits are board time, so the
        # wait of 8 bit times is what keeps the last byte whole.
        # (At a Pi's speed the board takes a while over each millisecond.)
        for kbps, register, payloads, copies in [("1.2", 26667, self.PAYLOADS[1:2], 1),
                                                 ("32.768", 977, self.PAYLOADS[1:3], 3)]:
            for payload in payloads:
                with self.subTest(kbps=kbps, payload=payload.hex()):
                    self.send(payload, copies, ["--bitrate", kbps], SIMBOARD_PACE="model", SIMBOARD_SOC="pi4")
                    self.assert_exactly_on_air(payload, copies, register)

    def test_each_frame_of_a_pulse_file_is_its_own_unlimited_packet(self):
        path = os.path.join(self.folder.name, "two.ook")
        with open(path, "w") as pulses:
            pulses.write(";ook 2 pulses\n208 208\n208 1664\n;end\n;ook 1 pulses\n416 208\n;end\n")
        self.assertEqual(run_target([path], self.report_settings()).returncode, 0)
        packets = self.report_json()["packets"]
        self.assertEqual([(p["format"], p["sent"], p["byte_cut"]) for p in packets],
                         [("unlimited", 2, False), ("unlimited", 1, False)])


class OokSendKeepsUp(BoardRun):
    """The bus is faster than the air on every Pi: on each model's table,
    and on the default board, which is never slower than the slowest, the
    driver refills the FIFO before it runs dry at every legal bit rate."""
    PACES = [{}] + [{"SIMBOARD_PACE": "model", "SIMBOARD_SOC": soc} for soc in ("pi1", "pi2", "pi3", "pi4", "pi5")]

    def pulse_file(self):
        # 16 pulses and gaps of 31 us: 32.258 kbit/s, "10" 16 times.
        path = os.path.join(self.folder.name, "fast.ook")
        with open(path, "w") as pulses:
            pulses.write(";ook 16 pulses\n" + "31 31\n" * 16 + ";end\n")
        return path, bytes.fromhex("aaaaaaaa")

    def test_the_fastest_requests_never_starve_the_fifo(self):
        path, frame = self.pulse_file()
        payload = bytes(range(0xc0, 0xe0))
        requests = [(["--bitrate", "32.768", payload.hex(), "2"], payload * 2),
                    (["--bitrate", "24", payload.hex(), "2"], payload * 2),
                    ([path, "255"], frame * 255)]
        for pace in self.PACES:
            for arguments, air in requests:
                with self.subTest(pace=pace, arguments=arguments[:2]):
                    result = run_target(arguments, self.report_settings(**pace))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    report = self.report_json()
                    self.assertEqual(report["underruns"], [])
                    self.assertEqual(report["air"]["hex"], air.hex())


if __name__ == "__main__":
    unittest.main()
