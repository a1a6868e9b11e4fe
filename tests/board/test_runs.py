#!/usr/bin/env python3
"""Whole runs of hosts on the preloaded board: the launcher from any path,
signals, the board's output files, hosts that fork or use threads, and a
soak of a long run.

The programs are named by the environment (set by CMake): RUNS_SIMBOARD_RUN,
RUNS_PRELOAD, RUNS_OOK_SEND, RUNS_FORK_HOST, RUNS_THREADS_HOST,
RUNS_SOAK_HOST, RUNS_RADIO_DRIVER, RUNS_SEND_PAYLOAD and RUNS_EMULATOR (the
command that runs a target program alone; empty on the host build);
RUNS_SANITIZERS is 1 in the sanitizers' build.
"""
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from driver_trace import ook_send_trace, standby_trace, status_trace, variable_burst_end  # noqa: E402 (the driver's documented trace)
from target_run import library_folder  # noqa: E402

SIMBOARD_RUN = os.environ.get("RUNS_SIMBOARD_RUN", "")
PRELOAD = os.environ.get("RUNS_PRELOAD", "")
OOK_SEND = os.environ.get("RUNS_OOK_SEND", "")
FORK_HOST = os.environ.get("RUNS_FORK_HOST", "")
THREADS_HOST = os.environ.get("RUNS_THREADS_HOST", "")
SOAK_HOST = os.environ.get("RUNS_SOAK_HOST", "")
RADIO_DRIVER = os.environ.get("RUNS_RADIO_DRIVER", "")
SEND_PAYLOAD = os.environ.get("RUNS_SEND_PAYLOAD", "")
CROSS_BUILD = bool(os.environ.get("RUNS_EMULATOR"))
SANITIZERS = os.environ.get("RUNS_SANITIZERS") == "1"

EXIT_REFUSED = 125          # simboard-run did not start the host
EXIT_SETTINGS = 2           # the board refused its settings
EXIT_WRITE_FAILED = 1       # the board could not write an output
EXIT_TWO_THREADS = 3
LONG_BURST = ["00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", "255"]
BURST_LINE = b"tx multiple payloads in a single burst\n"
# send_payload.py keeps the table's variable length format.
LONG_BURST_STATUS = status_trace(variable_burst_end(bytes.fromhex(LONG_BURST[0]), int(LONG_BURST[1]))[1])


def environment(settings, library_path=False):
    clean = {k: v for k, v in os.environ.items() if not k.startswith("SIMBOARD_") and k != "LD_PRELOAD"}
    clean.update(settings)
    if library_path:
        clean["LD_LIBRARY_PATH"] = library_folder(os.path.dirname(RADIO_DRIVER))
    return clean


def on_board(program, arguments=(), launcher=None):
    return [launcher or SIMBOARD_RUN, program] + list(arguments)


def run(command, settings, **options):
    return subprocess.run(command, env=environment(settings, options.pop("library_path", False)),
                          capture_output=True, timeout=1500, **options)


def vcd_ends_whole(text):
    """A complete VCD: its definitions, then only whole records (time
    stamps and value changes of the defined signals), each line ended."""
    head, definitions_end, body = text.partition("$enddefinitions $end\n")
    identifiers = set(re.findall(r"^\$var wire 1 (\S+) \S+ \$end$", head, re.MULTILINE))
    if not definitions_end or not identifiers or not body.endswith("\n"):
        return False
    for line in body.splitlines():
        if line not in ("$dumpvars", "$end") and not re.fullmatch(r"#\d+", line) and \
                not (line[:1] in "01" and line[1:] in identifiers):
            return False
    return True


def last_level(vcd_text, signal_name):
    identifier = re.search(r"\$var wire 1 (\S+) %s \$end" % signal_name, vcd_text).group(1)
    levels = re.findall(r"^([01])%s$" % re.escape(identifier), vcd_text, re.MULTILINE)
    return int(levels[-1])


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def outputs(self, **more):
        settings = {"SIMBOARD_REPORT": self.path("report.txt"),
                    "SIMBOARD_REPORT_JSON": self.path("report.json"),
                    "SIMBOARD_VCD": self.path("wave.vcd")}
        settings.update(more)
        return settings

    def read(self, name):
        with open(self.path(name)) as file:
            return file.read()

    def report_json(self, name="report.json"):
        return json.loads(self.read(name))

    def files(self):
        return sorted(os.listdir(self.folder.name))


class Launcher(Folder):
    def launcher_in(self, folder_name, board_bytes=None):
        """simboard-run and the board copied to a folder of that name."""
        folder = self.path(folder_name)
        os.makedirs(folder)
        launcher = os.path.join(folder, "simboard-run")
        shutil.copy(SIMBOARD_RUN, launcher)
        board = os.path.join(folder, "libsimboard-preload.so")
        if board_bytes is None:
            shutil.copy(PRELOAD, board)
        elif board_bytes:
            with open(PRELOAD, "rb") as source, open(board, "wb") as target:
                target.write(source.read()[:board_bytes])
        return launcher

    def test_runs_a_host_from_a_path_with_a_space_and_a_colon(self):
        launcher = self.launcher_in("check out: a space")
        report = self.path("report.txt")
        result = run(on_board(OOK_SEND, ["a5", "2"], launcher), {"SIMBOARD_REPORT": report})
        self.assertEqual((result.stdout, result.stderr, result.returncode), (ook_send_trace(1), b"", 0))
        self.assertIn("  on air           2 bytes in ", self.read("report.txt"))

    @unittest.skipIf(CROSS_BUILD, "the starting script runs in the build machine's Python, on the x86-64 build only")
    def test_a_child_started_with_every_descriptor_closed_keeps_the_board_from_such_a_path(self):
        """Python's subprocess closes every descriptor but the three, as the
        bridge does before it starts its service: the child still runs on
        the board, and the board's link for it goes with the run."""
        launcher = self.launcher_in("check out: a space")
        temporary = self.path("temporary")
        os.makedirs(temporary)
        script = ("import os, subprocess, sys\n"
                  "print(os.environ['LD_PRELOAD'], file=sys.stderr)\n"
                  "sys.exit(subprocess.call([sys.argv[1], '5ac3', '2'], stdout=subprocess.DEVNULL))\n")
        result = run(on_board(sys.executable, ["-c", script, OOK_SEND], launcher),
                     {"SIMBOARD_REPORT_JSON": self.path("report.json"), "TMPDIR": temporary})
        self.assertEqual(result.returncode, 0, result.stderr)
        preloaded = result.stderr.decode().splitlines()[0]
        self.assertRegex(preloaded, r"(?:\A| )%s/simboard-board\.\w{6}/libsimboard-preload\.so\Z" % re.escape(temporary))
        self.assertEqual(self.report_json()["air"]["hex"], "5ac35ac3")
        self.assertEqual(os.listdir(temporary), [])

    def test_refuses_to_start_the_host_when_the_board_does_not_load(self):
        cases = [("missing", 0, r"simboard-run: .*/libsimboard-preload\.so: No such file or directory\n"),
                 ("cut short", 4096, r"simboard-run: the board does not load into the host; it is not started: "
                                     r".*ook_send\n")]
        for what, board_bytes, message in cases:
            with self.subTest(what):
                launcher = self.launcher_in(what.replace(" ", "_") + " a:b", board_bytes)
                result = run(on_board(OOK_SEND, ["a5"], launcher), {})
                self.assertEqual(result.stdout, b"")
                self.assertRegex(result.stderr.decode(), "^" + message + r"\Z")
                self.assertEqual(result.returncode, EXIT_REFUSED)

    def test_refuses_what_the_board_cannot_be_preloaded_into(self):
        script = self.path("host.sh")
        with open(script, "w") as file:
            file.write("#!/bin/sh\necho ran\n")
        os.chmod(script, 0o755)
        cases = [([script], "not an ELF program (for a script, run its interpreter: simboard-run python3 SCRIPT)"),
                 (["no-such-host-anywhere"], "not found on PATH")]
        for command, problem in cases:
            with self.subTest(command[0]):
                result = run([SIMBOARD_RUN] + command, {})
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode(), "simboard-run: %s: %s\n" % (command[0], problem))
                self.assertEqual(result.returncode, EXIT_REFUSED)

    def test_without_a_host_prints_the_usage(self):
        result = run([SIMBOARD_RUN], {})
        self.assertEqual((result.stdout, result.returncode), (b"", EXIT_REFUSED))
        self.assertTrue(result.stderr.startswith(b"usage: simboard-run HOST [ARGS]\n"), result.stderr)


def iq_size(board_time_ns, rate=250000, tail_ns=50000000):
    """The bytes of a whole air recording: I and Q of every sample before
    the board's last moment and the tail after it."""
    ns_per_sample = 10**9 // rate
    return 2 * -(-(board_time_ns + tail_ns) // ns_per_sample)


def interrupted(command, settings, number, library_path=False):
    """Starts the host, sends the signal once the burst is under way, and
    returns (stdout, stderr, returncode)."""
    host = subprocess.Popen(command, env=environment(settings, library_path), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    seen = b""
    while not seen.endswith(BURST_LINE):
        line = host.stdout.readline()
        if not line:
            break
        seen += line
    host.send_signal(number)
    out, err = host.communicate(timeout=1500)
    return seen + out, err, host.returncode


class Signals(Folder):
    STOPPING = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]

    def assert_outputs_whole(self, last_mode):
        self.assertTrue(vcd_ends_whole(self.read("wave.vcd")))
        report = self.report_json()
        self.assertEqual(report["mode_changes"][-1]["mode"], last_mode)
        carrier = "centred on 433.920 MHz" if report["air"]["bytes"] else "nothing sent"
        ending = ("  waveform         %s\n  air recording    %s, cu8 at 250000 samples/s, %s\n"
                  % (self.path("wave.vcd"), self.path("air.cu8"), carrier))
        self.assertEqual(self.read("report.txt")[-len(ending):], ending)
        self.assertEqual(self.files(), ["air.cu8", "report.json", "report.txt", "wave.vcd"])
        self.assertEqual(os.path.getsize(self.path("air.cu8")), iq_size(report["board"]["time_ns"]))
        return report

    def test_the_sender_goes_back_to_standby_and_ends_with_128_and_the_signal(self):
        for number in self.STOPPING:
            with self.subTest(signal.Signals(number).name):
                out, err, status = interrupted(on_board(OOK_SEND, LONG_BURST),
                                               self.outputs(SIMBOARD_IQ=self.path("air.cu8")), number)
                self.assertEqual(status, 128 + number)
                self.assertEqual(err, b"")
                # The silenced burst drains and the driver ends it, status line included.
                self.assertTrue(out.endswith(BURST_LINE + b"irqflags1,2=160,0\n" +
                                             (standby_trace() + "radio_finished\n").encode()), out)
                self.assert_outputs_whole("standby")
                self.assertEqual(last_level(self.read("wave.vcd"), "tx_led"), 0)

    def test_a_host_without_handlers_gets_its_outputs_then_ends_by_the_signal(self):
        host = subprocess.Popen(on_board(SOAK_HOST), env=environment(self.outputs()), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.assertEqual(host.stdout.readline(), b"radio_init\n")
        host.send_signal(signal.SIGTERM)
        host.communicate(timeout=1500)
        self.assertEqual(host.returncode, -signal.SIGTERM)
        self.assertTrue(vcd_ends_whole(self.read("wave.vcd")))
        self.assertTrue(self.read("report.txt").startswith("simboard report\n"))
        self.assertEqual(self.report_json()["vcd"], self.path("wave.vcd"))

    def test_a_trace_piped_into_a_reader_that_stops(self):
        # As with `ook_send ... | head -1`: the next trace line meets a closed pipe.
        host = subprocess.Popen(on_board(OOK_SEND, LONG_BURST), env=environment(self.outputs()),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(host.stdout.readline(), b"radio_init\n")
        host.stdout.close()
        err = host.stderr.read()
        host.wait(timeout=1500)
        self.assertEqual((err, host.returncode), (b"", -signal.SIGPIPE))
        self.assertTrue(vcd_ends_whole(self.read("wave.vcd")))
        self.assertEqual(self.report_json()["transceiver"]["chip"], "present")


@unittest.skipIf(CROSS_BUILD, "the example runs in the build machine's Python, on the x86-64 build only")
class PythonSignals(Folder):
    def test_the_example_goes_back_to_standby_and_ends_with_128_and_the_signal(self):
        for number in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal.Signals(number).name):
                command = on_board(sys.executable, [SEND_PAYLOAD] + LONG_BURST)
                out, err, status = interrupted(command, self.outputs(), number, library_path=True)
                self.assertEqual((err, status), (b"", 128 + number))
                # The burst under way ends first: Python runs handlers between calls.
                self.assertTrue(out.endswith(("\n" + LONG_BURST_STATUS + standby_trace() + "radio_finished\n").encode()),
                                out[-200:])
                self.assertEqual(self.report_json()["mode_changes"][-1]["mode"], "standby")
                self.assertEqual(last_level(self.read("wave.vcd"), "tx_led"), 0)


def limit_file_size(size):
    """Makes a file of more than size bytes fail as on a full disk."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


class Outputs(Folder):
    def test_a_failed_write_is_one_line_and_a_nonzero_status(self):
        # The waveform and the air recording of eight copies are far larger
        # than 16 KiB; the reports are not.
        cases = [("SIMBOARD_VCD", "wave.vcd", "  waveform         %s not written: File too large\n", ["vcd"], None),
                 ("SIMBOARD_IQ", "air.cu8", "  air recording    %s not written: File too large\n", ["iq", "written"], False)]
        for variable, name, report_line, json_keys, json_value in cases:
            with self.subTest(variable):
                settings = {"SIMBOARD_REPORT": self.path("report.txt"),
                            "SIMBOARD_REPORT_JSON": self.path("report.json"), variable: self.path(name)}
                result = run(on_board(OOK_SEND, ["c0ffee42", "8"]), settings, preexec_fn=limit_file_size(16384))
                self.assertEqual(result.stdout, ook_send_trace(4))
                self.assertEqual(result.stderr.decode(),
                                 "simboard: %s=%s: cannot write: File too large\n" % (variable, self.path(name)))
                self.assertEqual(result.returncode, EXIT_WRITE_FAILED)
                self.assertEqual(self.files(), ["report.json", "report.txt"])
                self.assertIn(report_line % self.path(name), self.read("report.txt"))
                facts = self.report_json()
                for key in json_keys:
                    facts = facts[key]
                self.assertEqual(facts, json_value)

    def test_each_output_that_fails_says_so_and_leaves_nothing(self):
        settings = {"SIMBOARD_REPORT": self.path("report.txt"), "SIMBOARD_REPORT_JSON": self.path("report.json")}
        result = run(on_board(OOK_SEND, ["c0ffee42", "8"]), settings, preexec_fn=limit_file_size(256))
        self.assertEqual(result.stderr.decode(),
                         "simboard: SIMBOARD_REPORT=%s: cannot write: File too large\n"
                         "simboard: SIMBOARD_REPORT_JSON=%s: cannot write: File too large\n"
                         % (self.path("report.txt"), self.path("report.json")))
        self.assertEqual(result.returncode, EXIT_WRITE_FAILED)
        self.assertEqual(self.files(), [])

    def test_a_json_report_whose_lists_were_not_kept_is_not_written(self):
        # The JSON report's complete lists wait in temporary files until the
        # end: 255 copies of 32 bytes are 16 KiB of hex, over the limit. The
        # report goes to a pipe, which the limit does not touch, so only
        # the lost lists can stop it.
        settings = {"SIMBOARD_REPORT": self.path("report.txt"), "SIMBOARD_REPORT_JSON": "/dev/stderr"}
        result = run(on_board(OOK_SEND, LONG_BURST), settings, preexec_fn=limit_file_size(4096))
        self.assertEqual(result.stderr.decode(),
                         "simboard: SIMBOARD_REPORT_JSON=/dev/stderr: cannot write: File too large\n")
        self.assertEqual(result.returncode, EXIT_WRITE_FAILED)
        self.assertIn("  on air           8160 bytes in ", self.read("report.txt"))

    def test_two_runs_give_the_same_waveform_in_board_time(self):
        waves = []
        for run_number in range(2):
            result = run(on_board(OOK_SEND, ["c0ffee42", "2"]), self.outputs())
            self.assertEqual(result.returncode, 0)
            waves.append(self.read("wave.vcd"))
            last_stamp = int(re.findall(r"^#(\d+)$", waves[-1], re.MULTILINE)[-1])
            # The waveform ends at the report's board time, less the moment
            # the recording started.
            self.assertLessEqual(last_stamp, self.report_json()["board"]["time_ns"])
            # The report's mode changes are edges of the waveform at the same times.
            first_mode = self.report_json()["mode_changes"][0]["time_ns"]
            self.assertLessEqual(int(re.findall(r"^#(\d+)$", waves[-1], re.MULTILINE)[1]), first_mode)
        self.assertEqual(waves[0], waves[1])

    def test_one_path_for_two_outputs_is_refused_before_the_host_runs(self):
        shared = self.path("out")
        cases = [({"SIMBOARD_VCD": shared, "SIMBOARD_REPORT": shared}, "SIMBOARD_REPORT=%s" % shared,
                  "SIMBOARD_VCD"),
                 ({"SIMBOARD_REPORT": shared, "SIMBOARD_REPORT_JSON": self.folder.name + "/./out"},
                  "SIMBOARD_REPORT_JSON=%s/./out" % self.folder.name, "SIMBOARD_REPORT")]
        for settings, assignment, earlier in cases:
            with self.subTest(assignment):
                result = run(on_board(OOK_SEND, ["01"]), settings)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode(), "simboard: %s: the same file as %s\n" % (assignment, earlier))
                self.assertEqual(result.returncode, EXIT_SETTINGS)
                self.assertEqual(self.files(), [])

    def test_two_hosts_at_once_on_one_path_both_keep_their_waveform(self):
        settings = {"SIMBOARD_VCD": self.path("wave.vcd"), "SIMBOARD_REPORT_JSON": self.path("report.json"),
                    "SIMBOARD_IQ": self.path("air.cu8"), "SIMBOARD_REPORT": os.devnull}
        first = subprocess.Popen(on_board(OOK_SEND, LONG_BURST), env=environment(settings), stdout=subprocess.PIPE)
        self.assertEqual(first.stdout.readline(), b"radio_init\n")  # its files are claimed
        second = run(on_board(OOK_SEND, ["a5", "3"]), settings)
        first.communicate(timeout=1500)
        self.assertEqual((first.returncode, second.returncode), (0, 0))
        names = self.files()
        self.assertEqual(len(names), 6, names)
        aside = [name for name in names if name.startswith("report.json.")]
        self.assertEqual(len(aside), 1, names)
        pid = aside[0].split(".")[-1]
        self.assertEqual(names, sorted(["air.cu8", "air.cu8." + pid, "report.json", "report.json." + pid,
                                        "wave.vcd", "wave.vcd." + pid]))
        self.assertEqual(self.report_json()["air"]["bytes"], 32 * 255)
        second_report = self.report_json("report.json." + pid)
        self.assertEqual(second_report["air"]["hex"], "a5a5a5")
        self.assertEqual(second_report["vcd"], self.path("wave.vcd." + pid))
        for report, air in [(self.report_json(), "air.cu8"), (second_report, "air.cu8." + pid)]:
            self.assertEqual(report["iq"]["path"], self.path(air))
            self.assertEqual(os.path.getsize(self.path(air)), iq_size(report["board"]["time_ns"]))
        for wave in ["wave.vcd", "wave.vcd." + pid]:
            self.assertTrue(vcd_ends_whole(self.read(wave)), wave)


class Processes(Folder):
    def test_a_forked_child_leaves_the_files_to_its_parent(self):
        result = run(on_board(FORK_HOST), self.outputs(SIMBOARD_IQ=self.path("air.cu8")))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.files(), ["air.cu8", "report.json", "report.txt", "wave.vcd"])
        self.assertEqual(os.path.getsize(self.path("air.cu8")), iq_size(self.report_json()["board"]["time_ns"]))
        wave = self.read("wave.vcd")
        self.assertEqual(wave.count("$enddefinitions"), 1)
        self.assertTrue(vcd_ends_whole(wave))
        self.assertEqual(self.report_json()["air"]["hex"], "5ac35ac3")
        self.assertIn("  on air           4 bytes in ", self.read("report.txt"))

    @unittest.skipIf(CROSS_BUILD, "the starting script runs in the build machine's Python, on the x86-64 build only")
    def test_a_parent_that_never_reaches_the_chip_leaves_the_paths_to_the_child_that_does(self):
        """As a script or a bridge that starts the service: the one process
        on the chip writes the named paths, and no PATH.PID is left."""
        script = "import subprocess, sys; sys.exit(subprocess.call([sys.argv[1], '5ac3', '2']))"
        settings = self.outputs(SIMBOARD_IQ=self.path("air.cu8"))
        result = run(on_board(sys.executable, ["-c", script, OOK_SEND]), settings)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.files(), ["air.cu8", "report.json", "report.txt", "wave.vcd"])
        report = self.report_json()
        self.assertEqual(report["air"]["hex"], "5ac35ac3")
        self.assertEqual(report["vcd"], self.path("wave.vcd"))
        self.assertEqual(report["iq"]["path"], self.path("air.cu8"))
        self.assertEqual(os.path.getsize(self.path("air.cu8")), iq_size(report["board"]["time_ns"]))
        self.assertTrue(vcd_ends_whole(self.read("wave.vcd")))
        self.assertIn("  on air           4 bytes in ", self.read("report.txt"))

    def test_two_threads_on_the_gpio_end_the_run_with_one_line(self):
        result = run(on_board(THREADS_HOST), self.outputs())
        self.assertEqual(result.stdout, b"")
        self.assertRegex(result.stderr.decode(), r"\Asimboard: threads \d+ and \d+ both use the GPIO block; "
                                                 r"the driver is single-threaded: the run ends here\n\Z")
        self.assertEqual(result.returncode, EXIT_TWO_THREADS)
        self.assertNotIn("report.txt", self.files())  # no report rather than a cut one


# The soak measures memory: not under the sanitizers, whose allocator holds
# freed memory back on purpose.
@unittest.skipIf(CROSS_BUILD or SANITIZERS, "on the x86-64 build without the sanitizers only")
class Soak(Folder):
    def test_a_long_run_keeps_no_more_than_a_short_one(self):
        # 1000 radio_init and 10000 radio_transmit; the host compares what the
        # process holds after 100 inits and at the end, the board included.
        result = run(on_board(SOAK_HOST), self.outputs())
        readings = result.stderr.decode()
        self.assertEqual(result.returncode, 0, readings)
        self.assertRegex(readings, r"\Aafter 100 inits: (.*)\nat the end: \1\n\Z")
        report = self.report_json()
        self.assertEqual(report["air"]["bytes"], 10000)
        self.assertEqual(len(report["gpio_mappings"]), 1000)
        self.assertEqual(len(report["mode_changes"]), 3000)
        self.assertIn("  GPIO block       mapped /dev/mem at 0x3F200000 (1000 times)\n", self.read("report.txt"))
        self.assertTrue(vcd_ends_whole(self.read("wave.vcd")))


# Output paths that are hostile or unusual: something planted at the old
# work file's name, the file size limit, FIFOs, names of the longest legal
# length.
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
                self.assertEqual((result.stdout, result.returncode), (ook_send_trace(1), 0))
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
        self.assertEqual((result.stdout, result.returncode), (ook_send_trace(4), 0))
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
        self.assertEqual((result.stdout, result.returncode), (ook_send_trace(1), 0), result.stderr)
        received = b""
        while chunk := os.read(reader, 65536):
            received += chunk
        self.assertTrue(vcd_ends_whole(received.decode()))

    def test_names_of_the_longest_legal_length_are_written(self):
        for length in [os.pathconf(self.folder.name, "PC_NAME_MAX") - 1, os.pathconf(self.folder.name, "PC_NAME_MAX")]:
            with self.subTest(length=length):
                name = "w" * length
                result = run(on_board(OOK_SEND, ["c0"]), {"SIMBOARD_VCD": self.path(name)})
                self.assertEqual((result.stdout, result.returncode), (ook_send_trace(1), 0), result.stderr)
                self.assertTrue(vcd_ends_whole(self.read(name)))
                self.assertEqual(self.files(), [name])
                os.unlink(self.path(name))


if __name__ == "__main__":
    unittest.main()
