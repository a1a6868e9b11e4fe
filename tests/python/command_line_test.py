#!/usr/bin/env python3
"""The package's command line (python3 -m rfm69_ook send|receive, with the
common Pi scripts' options) and the common interface's receive script, run
in the target's Python with the worker and tools on the preloaded board:
what it sends is decoded by rtl_433, what the board's air plays is printed
with its pulse length, and bad input is one line and status 2, nothing on
air."""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import ev1527_iq  # noqa: E402
from rfm69_ook_test import (DEBIAN_PYTHON, EV1527_CODE, EV1527_PULSE, HERE, OOK_RECEIVE,  # noqa: E402
                            InstalledFromTheWheel, PackageRun, run_package)

CODE = 0x5A3C96


def command_line(*arguments):
    return "import runpy\nsys.argv = %r\nrunpy.run_module('rfm69_ook', run_name='__main__')\n" % (
        ["rfm69_ook"] + list(arguments))


class RemoteAir:
    def remote_air(self):
        air = os.path.join(self.folder.name, "remote_433.92M_250k.cu8")
        with open(air, "wb") as out:
            out.write(ev1527_iq.samples(CODE, repeats=6))
        return {"SIMBOARD_AIR_IN": air, "SIMBOARD_AIR_IN_START": "400"}


class CommandLine(RemoteAir, PackageRun):
    def run_command(self, *arguments, **settings):
        return run_package(command_line(*arguments), self.report_settings(**settings))

    def test_send_a_code_that_rtl_433_decodes(self):
        result = self.run_command("send", "-p", str(EV1527_PULSE), "-t", "1", "-r", "4", hex(EV1527_CODE),
                                  SIMBOARD_IQ=self.iq_path)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, b"%d sent [pulselength 464, protocol 1, 24 bits, 4 times]\n" % EV1527_CODE)
        self.assert_ev1527_decoded(copies_at_least=2)
        self.assertEqual(self.modes()[-1], "standby")

    def test_bad_codes_are_refused_with_nothing_on_air(self):
        cases = [  # (arguments, the line on standard error)
            (["send", str(1 << 64)], "rfm69_ook: code 18446744073709551616 is more than 64 bits\n"),
            (["send", str((1 << 64) + 5), "-l", "64"], "rfm69_ook: code 18446744073709551621 is more than 64 bits\n"),
            (["send", "-l", "8", "0x1FF"], "rfm69_ook: the code 511 does not fit in 8 bits\n"),
        ]
        for arguments, line in cases:
            with self.subTest(arguments=arguments):
                result = self.run_command(*arguments)
                self.assertEqual((result.returncode, result.stdout, result.stderr.decode()), (2, b"", line))
                self.assertEqual(self.report_json()["air"]["bytes"], 0)
        result = self.run_command("send", "12x")
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.endswith(b"argument CODE: '12x' is not a whole number (decimal, or 0x and hex)\n"),
                        result.stderr)

    @unittest.skipUnless(OOK_RECEIVE, "needs ook_receive")
    def test_receive_prints_each_code_with_its_pulse_length(self):
        result = self.run_command("receive", "--frames", "2", **self.remote_air())
        self.assertEqual((result.returncode, result.stderr), (0, b""), result.stderr)
        # Every line a code; the remote's among them (its first copy heard may come cut).
        lines = [re.fullmatch(r"(\d+) \[pulselength (\d+), protocol (\d+)\]", line)
                 for line in result.stdout.decode().splitlines()]
        self.assertTrue(lines and all(lines), result.stdout)
        heard = [match for match in lines if int(match.group(1)) == CODE]
        self.assertTrue(heard, result.stdout)
        for match in heard:
            self.assertEqual(match.group(3), "1")
            self.assertLess(abs(int(match.group(2)) - EV1527_PULSE), 0.1 * EV1527_PULSE, match.group(0))


@unittest.skipUnless(OOK_RECEIVE, "needs ook_receive")
class CommonReceiveScript(RemoteAir, PackageRun):
    def test_runs_with_its_import_changed_and_shows_the_pulse_length(self):
        with open(os.path.join(HERE, "scripts", "common_interface_receive.py")) as file:
            script = file.read()
        # The user presses Ctrl-C once the remote's code is shown (the first copy
        # heard may come cut, as another code).
        stop_at_first_code = """
import logging, os, signal
class StopAtFirstCode(logging.Handler):
    def emit(self, record):
        if record.getMessage().startswith("%d [pulselength"):
            os.kill(os.getpid(), signal.SIGINT)
configure = logging.basicConfig
def configure_and_watch(**settings):  # after the script's own logging setup
    configure(**settings)
    logging.getLogger().addHandler(StopAtFirstCode())
logging.basicConfig = configure_and_watch
sys.argv = ["receive"]
""" % CODE
        result = run_package(stop_at_first_code + script, self.report_settings(**self.remote_air()))
        errors = result.stderr.decode()
        self.assertEqual(result.returncode, 0, errors)
        self.assertNotIn("Traceback", errors)
        self.assertRegex(errors, r"\[INFO\] [^:]+: %d \[pulselength 4\d\d, protocol 1\]\n" % CODE)
        with open(self.json_path) as report:
            modes = [change["mode"] for change in json.load(report)["mode_changes"]]
        self.assertEqual(modes[-1], "standby")


class ConsoleScripts(PackageRun):
    """The wheel (built and installed as the package's own tests do)
    installs the two commands."""
    setUpClass = classmethod(InstalledFromTheWheel.setUpClass.__func__)
    tearDownClass = classmethod(InstalledFromTheWheel.tearDownClass.__func__)

    def test_the_wheel_installs_send_and_receive(self):
        for name, first_line in (("rfm69-ook-send", b"usage: rfm69-ook-send [-h] [-g GPIO]"),
                                 ("rfm69-ook-receive", b"usage: rfm69-ook-receive [-h] [-g GPIO]")):
            command = os.path.join(self.site, "bin", name)
            self.assertTrue(os.access(command, os.X_OK), command)
            result = subprocess.run([DEBIAN_PYTHON, command, "--help"], capture_output=True, timeout=600,
                                    env=dict(os.environ, PYTHONPATH=self.site))
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertTrue(result.stdout.startswith(first_line), result.stdout)


if __name__ == "__main__":
    unittest.main()
