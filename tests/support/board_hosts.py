"""Host programs of radio_driver and spi_driver run under the preloaded
simulated board, and what the suites that run them share: a folder for the
board's outputs (BoardRun) and ways to run a target program or a Python host.

The programs are named by the environment (set by CMake): HOSTS_OOK_SEND,
HOSTS_SPI_XFER, HOSTS_PRELOAD, HOSTS_RADIO_DRIVER, HOSTS_SEND_PAYLOAD, and
the emulator and Python of target_run.py.
"""
import json
import os
import re
import subprocess
import tempfile
import unittest

from driver_trace import BITRATE_REGISTER, CARRIER_TEXT
from target_run import EMULATOR, SIMBOARD_RUN, clean_environment, library_folder, run_emulated, run_python

OOK_SEND = os.environ.get("HOSTS_OOK_SEND", "")
SPI_XFER = os.environ.get("HOSTS_SPI_XFER", "")
PRELOAD = os.environ.get("HOSTS_PRELOAD", "")
RADIO_DRIVER = os.environ.get("HOSTS_RADIO_DRIVER", "")
SEND_PAYLOAD = os.environ.get("HOSTS_SEND_PAYLOAD", "")

EXIT_FATAL = 255
EXIT_USAGE = 2

# What follows the one-line reason of a usage error; --help prints the whole text.
USAGE = (b"usage: ook_send [OPTIONS] PAYLOAD [COUNT]\n"
         b"Try 'ook_send --help' for the options and examples.\n")


def run_target(arguments, settings=None, preload=True, program=None):
    """Runs ook_send or another target program on the board (simboard-run,
    through the emulator on a cross build), or alone."""
    if preload:
        return subprocess.run([SIMBOARD_RUN, program or OOK_SEND] + arguments,
                              env=clean_environment(settings or {}), capture_output=True, timeout=1500)
    return run_emulated(EMULATOR, [program or OOK_SEND] + arguments, {},
                        clean_environment(settings or {}), capture_output=True, timeout=1500)


def run_python_host(script, arguments, settings):
    guest = {"LD_PRELOAD": PRELOAD, "LD_LIBRARY_PATH": library_folder(os.path.dirname(RADIO_DRIVER))}
    return run_python(script, arguments, guest, clean_environment(settings),
                      capture_output=True, timeout=1500)


class BoardRun(unittest.TestCase):
    """A temporary folder for the report files and the waveform."""
    FOLDER_SUFFIX = ""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(suffix=self.FOLDER_SUFFIX)
        self.addCleanup(self.folder.cleanup)
        self.report_path = os.path.join(self.folder.name, "report.txt")
        self.json_path = os.path.join(self.folder.name, "report.json")
        self.vcd_path = os.path.join(self.folder.name, "wave.vcd")

    def report_settings(self, **more):
        settings = {"SIMBOARD_REPORT": self.report_path, "SIMBOARD_REPORT_JSON": self.json_path}
        settings.update(more)
        return settings

    def report_text(self):
        with open(self.report_path) as report:
            return report.read()

    def report_json(self):
        with open(self.json_path) as report:
            return json.load(report)

    def assert_air(self, payload, copies):
        report = self.report_json()
        self.assertEqual(report["air"]["hex"], (payload * copies).hex())
        self.assertEqual(report["bursts"], {"transactions": copies, "bytes": len(payload) * copies})
        self.assertEqual(report["stray_accesses"], 0)
        air_ms = len(payload) * copies * 8 * BITRATE_REGISTER * 125 // 4 / 1e6  # 31.25 ns a unit
        self.assertIn("  on air           %d bytes in %.3f ms at 4800 bit/s, carrier %s\n"
                      % (len(payload) * copies, air_ms, CARRIER_TEXT), self.report_text())
        self.assertIn("  stray accesses   none\n", self.report_text())

    def decoded_mosi(self, options="clk=sclk:mosi=mosi:miso=miso:cs=cs"):
        """The MOSI bytes that sigrok's SPI decoder finds in the waveform."""
        decoded = subprocess.run(
            ["sigrok-cli", "-i", self.vcd_path, "-I", "vcd", "-P", "spi:" + options,
             "-A", "spi=mosi-data"], capture_output=True, text=True, timeout=600, check=True)
        return bytes(int(word, 16) for word in re.findall(r"^spi-1: ([0-9A-Fa-f]{2})$",
                                                          decoded.stdout, re.MULTILINE))

    def assert_bursts_decoded(self, payload, copies, options="clk=sclk:mosi=mosi:miso=miso:cs=cs"):
        mosi = self.decoded_mosi(options)
        self.assertEqual(mosi.count(b"\x80" + payload), copies, mosi.hex())
