#!/usr/bin/env python3
"""Whole runs on the preloaded board whose output paths are hostile or
unusual: something planted at the old work file's name, the file size
limit, FIFOs, and names of the longest legal length.

The programs are named by the environment, as for test_runs.py.
"""
import os
import resource
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_runs import (EXIT_SETTINGS, EXIT_WRITE_FAILED, LONG_BURST, OOK_SEND, Folder,  # noqa: E402
                       environment, on_board, run, send_trace, vcd_ends_whole)

def size_limit(kilobytes):
    """ulimit -f KILOBYTES, with SIGXFSZ as a shell leaves it."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (kilobytes * 1024, kilobytes * 1024))
    return limit


class OutputPaths(Folder):
    def test_nothing_at_the_old_work_name_is_followed_or_reused(self):
        # As with `ln -s victim run.vcd.partial; SIMBOARD_VCD=run.vcd ook_send c0`.
        for planted in ["symlink", "file"]:
            with self.subTest(planted):
                with open(self.path("victim"), "w") as file:
                    file.write("precious")
                if planted == "symlink":
                    os.symlink("victim", self.path("run.vcd.partial"))
                else:
                    with open(self.path("run.vcd.partial"), "w") as file:
                        file.write("left behind")
                result = run(on_board(OOK_SEND, ["c0"]), {"SIMBOARD_VCD": self.path("run.vcd")})
                self.assertEqual((result.stdout, result.returncode), (send_trace(1), 0))
                self.assertEqual(self.read("victim"), "precious")
                self.assertEqual(self.read("run.vcd.partial"), "precious" if planted == "symlink" else "left behind")
                self.assertFalse(os.path.islink(self.path("run.vcd")))
                self.assertTrue(vcd_ends_whole(self.read("run.vcd")))
                self.assertEqual(self.files(), ["run.vcd", "run.vcd.partial", "victim"])
                for name in self.files():
                    os.unlink(self.path(name))

    def test_the_file_size_limit_is_a_failed_write(self):
        # ulimit -f 8: the waveform of eight copies, and the JSON report's
        # lists of a long burst (held in temporary files), pass 8 KiB.
        cases = [(["c0ffee42", "8"], {"SIMBOARD_VCD": self.path("wave.vcd")}, "SIMBOARD_VCD", self.path("wave.vcd"),
                  "  waveform         %s not written: File too large\n" % self.path("wave.vcd")),
                 (LONG_BURST, {"SIMBOARD_REPORT_JSON": "/dev/stderr"}, "SIMBOARD_REPORT_JSON", "/dev/stderr",
                  "  on air           8160 bytes in ")]
        for arguments, settings, variable, path, report_text in cases:
            with self.subTest(variable):
                settings = dict(settings, SIMBOARD_REPORT=self.path("report.txt"))
                result = run(on_board(OOK_SEND, arguments), settings, preexec_fn=size_limit(8))
                self.assertEqual(result.stderr.decode(), "simboard: %s=%s: cannot write: File too large\n"
                                 % (variable, path))
                self.assertEqual(result.returncode, EXIT_WRITE_FAILED)
                self.assertIn(report_text, self.read("report.txt"))
                self.assertEqual(self.files(), ["report.txt"])

    def test_the_size_limit_on_the_hosts_standard_error_cuts_the_report_as_a_full_disk_would(self):
        with open(self.path("err.txt"), "wb") as err:
            result = subprocess.run(on_board(OOK_SEND, ["c0ffee42", "8"]), env=environment({}), stdout=subprocess.PIPE,
                                    stderr=err, preexec_fn=size_limit(1), timeout=1500)
        self.assertEqual((result.stdout, result.returncode), (send_trace(4), 0))
        self.assertTrue(self.read("err.txt").startswith("simboard report\n"))
        self.assertEqual(os.path.getsize(self.path("err.txt")), 1024)

    def test_a_fifo_without_a_reader_is_refused_before_the_host_runs(self):
        os.mkfifo(self.path("wave.vcd"))
        result = run(on_board(OOK_SEND, ["c0"]), {"SIMBOARD_VCD": self.path("wave.vcd")})
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr.decode(), "simboard: SIMBOARD_VCD=%s: cannot create: No such device or address\n"
                         % self.path("wave.vcd"))
        self.assertEqual(result.returncode, EXIT_SETTINGS)

    def test_a_fifo_with_a_reader_gets_the_whole_waveform(self):
        os.mkfifo(self.path("wave.vcd"))
        # The waveform of one byte fits in the pipe: read it once the run is over.
        reader = os.open(self.path("wave.vcd"), os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        result = run(on_board(OOK_SEND, ["c0"]), {"SIMBOARD_VCD": self.path("wave.vcd")})
        self.assertEqual((result.stdout, result.returncode), (send_trace(1), 0), result.stderr)
        received = b""
        while chunk := os.read(reader, 65536):
            received += chunk
        self.assertTrue(vcd_ends_whole(received.decode()))

    def test_names_of_the_longest_legal_length_are_written(self):
        for length in [os.pathconf(self.folder.name, "PC_NAME_MAX") - 1, os.pathconf(self.folder.name, "PC_NAME_MAX")]:
            with self.subTest(length=length):
                name = "w" * length
                result = run(on_board(OOK_SEND, ["c0"]), {"SIMBOARD_VCD": self.path(name)})
                self.assertEqual((result.stdout, result.returncode), (send_trace(1), 0), result.stderr)
                self.assertTrue(vcd_ends_whole(self.read(name)))
                self.assertEqual(self.files(), [name])
                os.unlink(self.path(name))


if __name__ == "__main__":
    unittest.main()
