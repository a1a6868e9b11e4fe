#!/usr/bin/env python3
"""Whole runs on the preloaded board whose output paths are hostile or
unusual: something planted at the old work file's name, FIFOs, and names
of the longest legal length.

The programs are named by the environment, as for test_runs.py.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_runs import (EXIT_SETTINGS, OOK_SEND, Folder, on_board, run, send_trace,  # noqa: E402
                       vcd_ends_whole)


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
