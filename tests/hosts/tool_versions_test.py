#!/usr/bin/env python3
"""--version and -h on every tool: --version alone prints NAME VERSION and
ends with status 0, nothing on standard error, before the library is
called (no board report, so no chip touched); -h prints what --help does.

Run by CMake with the environment of test_hosts.py."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import OOK_SEND, SPI_XFER, run_target  # noqa: E402
from target_run import SIMBOARD_RUN  # noqa: E402

OOK_RECEIVE = os.environ.get("HOSTS_OOK_RECEIVE", "")
VERSION = "1.0.0"


class VersionAndHelp(unittest.TestCase):
    def tools(self):
        return [("ook_send", OOK_SEND), ("ook_receive", OOK_RECEIVE), ("spi_xfer", SPI_XFER)]

    def run_tool(self, program, flag):
        """On the board, whose report says whether the tool reached the pins."""
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "report.json")
            result = run_target([flag], {"SIMBOARD_REPORT": "/dev/null", "SIMBOARD_REPORT_JSON": report},
                                program=program)
            with open(report) as facts:
                self.assertEqual(json.load(facts)["accesses"], 0, flag)
        return result

    def test_version_alone(self):
        for name, program in self.tools():
            with self.subTest(tool=name):
                result = self.run_tool(program, "--version")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, ("%s %s\n" % (name, VERSION)).encode(), b""))

    def test_short_help_is_help(self):
        for name, program in self.tools():
            with self.subTest(tool=name):
                short = self.run_tool(program, "-h")
                long = self.run_tool(program, "--help")
                self.assertEqual((short.returncode, short.stderr), (0, b""))
                self.assertEqual(short.stdout, long.stdout)
                self.assertTrue(short.stdout.startswith(b"usage: " + name.encode()), short.stdout[:60])

    @unittest.skipUnless(SIMBOARD_RUN, "needs simboard-run")
    def test_the_launcher(self):
        version = subprocess.run([SIMBOARD_RUN, "--version"], capture_output=True)
        self.assertEqual((version.returncode, version.stdout, version.stderr),
                         (0, ("simboard-run %s\n" % VERSION).encode(), b""))
        short, long = (subprocess.run([SIMBOARD_RUN, flag], capture_output=True) for flag in ("-h", "--help"))
        self.assertEqual((short.returncode, short.stdout), (0, long.stdout))
        self.assertTrue(short.stdout.startswith(b"usage: simboard-run HOST"))


if __name__ == "__main__":
    unittest.main()
