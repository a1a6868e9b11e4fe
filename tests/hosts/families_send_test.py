#!/usr/bin/env python3
"""ook_send --somfy and --switch, judged by rtl_433 reading the board's air.

Somfy RTS (rtl_433's decoder 167): each command as sent, the rolling code
rising by one a press across processes and two concurrent senders, and
never used twice however the sender is killed. Self-learning switches
(decoders 15 and 51): on, off, dim, group and unit as sent.

Run by CMake with the environment of test_hosts.py (see board_hosts.py).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import EXIT_USAGE, USAGE, run_target  # noqa: E402
from target_run import SIMBOARD_RUN, clean_environment  # noqa: E402
from air_run import AirRun  # noqa: E402
from board_hosts import OOK_SEND  # noqa: E402

SOMFY_CONTROLS = {"my": "My (1)", "up": "Up (2)", "my-up": "My + Up (3)", "down": "Down (4)",
                  "my-down": "My + Down (5)", "up-down": "Up + Down (6)", "prog": "Prog (8)",
                  "sun-flag": "Sun + Flag (9)", "flag": "Flag (10)"}


def store_lines(folder):
    with open(os.path.join(folder, "somfy-remotes")) as store:
        return store.read().splitlines()[1:]


class FamilyRun(AirRun):
    FOLDER_SUFFIX = "_3k_q"

    def setUp(self):
        super().setUp()
        self.state = os.path.join(self.folder.name, "state")

    def press(self, arguments, air="air.cu8"):
        """ook_send on the board, its air recorded under that name: stderr."""
        settings = self.report_settings(SIMBOARD_IQ=os.path.join(self.folder.name, air),
                                        RFM69_OOK_STATE_DIR=self.state)
        result = run_target(arguments, settings)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stderr.decode()

    def somfy_heard(self, air="air.cu8"):
        return [(m["id"], m["control"], m["counter"], m["retransmission"])
                for m in self.rtl_433("-R", "167", name=air)]


class SomfySend(FamilyRun):
    def test_each_command_is_read_by_rtl_433_with_the_next_rolling_code(self):
        for counter, command in enumerate(SOMFY_CONTROLS, start=1):
            with self.subTest(command=command):
                told = self.press(["--somfy", "blind", "--command", command])
                name, address, last = store_lines(self.state)[0].split()
                self.assertEqual((name, int(last)), ("blind", counter))
                self.assertIn("ook_send: Somfy remote blind, address %s, rolling code %d, %s\n"
                              % (address, counter, command), told)
                control = SOMFY_CONTROLS[command]
                self.assertEqual(self.somfy_heard(), [(int(address, 16), control, counter, 0),
                                                      (int(address, 16), control, counter, 1),
                                                      (int(address, 16), control, counter, 1)])
        self.assertIn("carrier 433.420 MHz", self.report_text())

    def test_remotes_have_their_own_addresses_and_codes_and_repeat_sets_the_frames(self):
        self.press(["--somfy", "kitchen", "--command", "up"])
        self.press(["--somfy", "hall", "--command", "down", "--repeat", "1"])
        hall = self.somfy_heard()
        self.press(["--somfy", "kitchen", "--command", "my", "5"])
        kitchen = self.somfy_heard()
        remotes = {line.split()[0]: (int(line.split()[1], 16), int(line.split()[2]))
                   for line in store_lines(self.state)}
        self.assertEqual(remotes["hall"][1], 1)
        self.assertEqual(remotes["kitchen"][1], 2)
        self.assertNotEqual(remotes["hall"][0], remotes["kitchen"][0])
        self.assertEqual(hall, [(remotes["hall"][0], "Down (4)", 1, 0)])
        self.assertEqual(kitchen, [(remotes["kitchen"][0], "My (1)", 2, 0)] +
                         [(remotes["kitchen"][0], "My (1)", 2, 1)] * 4)

    def test_an_explicit_frequency_moves_the_somfy_carrier(self):
        self.press(["--frequency", "433.92", "--somfy", "blind", "--command", "up"])
        self.assertIn("carrier 433.920 MHz", self.report_text())

    def test_two_concurrent_senders_never_share_a_code(self):
        def presses(worker):
            for press in range(4):
                self.press(["--somfy", "blind", "--command", "up", "--repeat", "1"],
                           air="air_%d_%d.cu8" % (worker, press))
        workers = [threading.Thread(target=presses, args=(worker,)) for worker in range(2)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        counters = sorted(heard[2] for worker in range(2) for press in range(4)
                          for heard in self.somfy_heard("air_%d_%d.cu8" % (worker, press)))
        self.assertEqual(counters, list(range(1, 9)))
        self.assertEqual(store_lines(self.state)[0].split()[2], "8")


class SomfyKilled(FamilyRun):
    """SIGKILL at any point of a press: the code it took is never used again."""

    def start(self, air, stop_after_store=False):
        settings = self.report_settings(SIMBOARD_IQ=os.path.join(self.folder.name, air),
                                        RFM69_OOK_STATE_DIR=self.state)
        if stop_after_store:
            settings["RFM69_OOK_TEST_STOP_AFTER_STORE"] = "1"
        return subprocess.Popen([SIMBOARD_RUN, OOK_SEND, "--somfy", "blind", "--command", "down"],
                                env=clean_environment(settings), stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def stopped_sender(self, launcher):
        """The sender (the launched process, or its child where the board's
        launcher stays), once it has stopped itself."""
        while True:
            self.assertIsNone(launcher.poll(), "the sender ended before it stopped")
            with open("/proc/%d/task/%d/children" % (launcher.pid, launcher.pid)) as children:
                for pid in [launcher.pid] + [int(child) for child in children.read().split()]:
                    with open("/proc/%d/stat" % pid) as stat:
                        if stat.read().rsplit(")", 1)[1].split()[0] == "T":
                            return pid
            time.sleep(0.01)

    def test_a_sender_killed_between_store_and_send_costs_its_code(self):
        self.press(["--somfy", "blind", "--command", "up"])
        launcher = self.start("killed.cu8", stop_after_store=True)
        sender = self.stopped_sender(launcher)
        self.assertEqual(store_lines(self.state)[0].split()[2], "2")
        os.kill(sender, signal.SIGKILL)
        stdout, stderr = launcher.communicate(timeout=600)
        self.assertEqual((launcher.returncode, stdout, stderr), (-signal.SIGKILL, b"", b""))
        self.assertFalse(os.path.exists(os.path.join(self.folder.name, "killed.cu8")) and
                         self.somfy_heard("killed.cu8"))
        self.press(["--somfy", "blind", "--command", "down"])
        self.assertEqual([heard[2] for heard in self.somfy_heard()], [3, 3, 3])

    def test_a_sender_killed_anywhere_never_has_its_code_used_again(self):
        on_air = []
        # A press takes some 90 ms here: kills before, during and after the store and the air.
        for delay in (0, 0.002, 0.005, 0.01, 0.02, 0.035, 0.05, 0.07, 0.1, 0.3):
            with self.subTest(delay=delay):
                launcher = self.start("killed.cu8")
                time.sleep(delay)
                launcher.send_signal(signal.SIGKILL)
                launcher.wait(timeout=600)
                if os.path.exists(os.path.join(self.folder.name, "killed.cu8")):
                    on_air += sorted({heard[2] for heard in self.somfy_heard("killed.cu8")})
                    os.unlink(os.path.join(self.folder.name, "killed.cu8"))
        # The launcher was killed; its sender may still be finishing: wait for the store's lock.
        self.press(["--somfy", "blind", "--command", "up"])
        after = {heard[2] for heard in self.somfy_heard()}
        self.assertEqual(len(after), 1)
        self.assertGreater(after.pop(), max(on_air, default=0))
        self.assertEqual(len(on_air), len(set(on_air)), "a code went on air from two presses")


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class SomfyDurable(FamilyRun):
    """strace shows a press's store made durable, under the lock, before the frame is built."""

    def test_written_synced_renamed_and_the_folder_synced_before_the_frame(self):
        trace = os.path.join(self.folder.name, "trace.txt")
        settings = self.report_settings(RFM69_OOK_STATE_DIR=self.state)
        result = subprocess.run(["strace", "-f", "-s", "256", "-o", trace, "-e", "trace=openat,write,fsync,rename,renameat,renameat2,flock,close",
                                 SIMBOARD_RUN, OOK_SEND, "--somfy", "blind", "--command", "up"],
                                env=clean_environment(settings), capture_output=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(trace) as lines:
            calls = [line.split(None, 1)[1] for line in lines]
        store = os.path.join(self.state, "somfy-remotes")
        steps = [r'openat\(AT_FDCWD, "%s\.lock", O_RDWR\|O_CREAT.* = (\d+)' % re.escape(store),
                 r'flock\({0}, LOCK_EX\) += 0',
                 r'openat\(AT_FDCWD, "%s", O_RDONLY' % re.escape(store),
                 r'openat\(AT_FDCWD, "%s\.new", O_WRONLY\|O_CREAT\|O_TRUNC.* = (\d+)' % re.escape(store),
                 r'write\({1}, "# Somfy RTS virtual remotes.*\) = (\d+)',
                 r'fsync\({1}\) += 0',
                 # rename, or renameat where the C library or an emulator makes it so
                 r'rename(?:at2?)?\((?:AT_FDCWD, )?"%s\.new", (?:AT_FDCWD, )?"%s"(?:, 0)?\) += 0'
                 % (re.escape(store), re.escape(store)),
                 r'openat\(AT_FDCWD, "%s", O_RDONLY\|O_CLOEXEC\|O_DIRECTORY\) = (\d+)' % re.escape(self.state),
                 r'fsync\({3}\) += 0',
                 r'close\({0}\) += 0',
                 r'write\(2, "ook_send: Somfy remote blind, address 0x[0-9a-f]{{6}}, rolling code 1, up\\n", \d+\)']
        found, at = [], 0
        for step in steps:
            pattern = re.compile(step.format(*found))
            while at < len(calls) and not pattern.match(calls[at]):
                at += 1
            self.assertLess(at, len(calls), "no %s in order in the trace" % pattern.pattern)
            found += [group for group in pattern.match(calls[at]).groups()]
            at += 1
        with open(store) as kept:
            self.assertEqual(int(found[2]), len(kept.read()))  # the whole store in the one write


class SomfyStoreRefused(FamilyRun):
    """A store that cannot be kept refuses the press: one line, status 1, nothing on air."""

    def refused(self, state):
        settings = self.report_settings(SIMBOARD_IQ=os.path.join(self.folder.name, "air.cu8"),
                                        RFM69_OOK_STATE_DIR=state)
        result = run_target(["--somfy", "blind", "--command", "up"], settings)
        self.assertEqual((result.stdout, result.returncode), (b"", 1))
        self.assertEqual(self.report_json()["bursts"]["bytes"], 0)
        return result.stderr.decode()

    def test_a_corrupt_store_is_refused_and_left_as_it_is(self):
        header = "# Somfy RTS virtual remotes of rfm69-ook: name, address, last rolling code\n"
        cases = [("blind 0x123456 5\n", "its first line is not the store's"),
                 (header + "blind 0x123456 5\nhall 0x123456 2\n", "at line 3"),
                 (header + "blind 0x123456 5\nblind 0x654321 2\n", "at line 3"),
                 (header + "blind 0x123456 65536\n", "at line 2"),
                 (header + "blind 0x12345 5\n", "at line 2"),
                 (header + "blind 0x123456 5", "at line 2"),
                 (header + "blind 0x123456\n", "at line 2"),
                 (header + "\n", "at line 2")]
        os.makedirs(self.state)
        path = os.path.join(self.state, "somfy-remotes")
        for text, where in cases:
            with self.subTest(text=text):
                with open(path, "w") as store:
                    store.write(text)
                where = ("is corrupt (%s)" % where) if where.startswith("its") else "is corrupt " + where
                self.assertEqual(self.refused(self.state),
                                 "ook_send: the Somfy store %s %s; it is left as it is: restore it, or move "
                                 "it away to start anew\n" % (path, where))
                with open(path) as store:
                    self.assertEqual(store.read(), text)

    def test_a_folder_that_cannot_be_made_is_refused(self):
        blocker = os.path.join(self.folder.name, "a-file")
        open(blocker, "w").close()
        self.assertEqual(self.refused(os.path.join(blocker, "state")),
                         "ook_send: cannot make the state folder %s/state: Not a directory\n" % blocker)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root, for a mount namespace")
    def test_a_full_disk_refuses_the_press_and_keeps_the_store(self):
        # A tmpfs of two pages in a mount namespace of the test's own: the store, and a file that fills the rest.
        os.makedirs(self.state)
        store = "# Somfy RTS virtual remotes of rfm69-ook: name, address, last rolling code\nblind 0x123456 7\n"
        script = ('state=$1; shift; mount -t tmpfs -o size=8k tmpfs "$state" || exit 99; '
                  'printf "%s" "$STORE" > "$state/somfy-remotes"; cat /dev/zero > "$state/filler" 2>/dev/null; '
                  '"$@"; status=$?; printf "%s" "--store--"; cat "$state/somfy-remotes"; exit $status')
        settings = self.report_settings(RFM69_OOK_STATE_DIR=self.state, STORE=store)
        result = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", self.state, SIMBOARD_RUN, OOK_SEND,
                                 "--somfy", "blind", "--command", "up"], env=clean_environment(settings),
                                capture_output=True, timeout=600)
        if result.returncode == 99:
            self.skipTest("no tmpfs mount here: %s" % result.stderr.decode().strip())
        self.assertEqual((result.returncode, result.stdout.decode()), (1, "--store--" + store))
        self.assertEqual(result.stderr.decode(), "ook_send: cannot write %s/somfy-remotes.new: No space left on "
                         "device\n" % self.state)
        self.assertEqual(self.report_json()["bursts"]["bytes"], 0)

    def test_a_remote_past_its_last_code_is_refused(self):
        os.makedirs(self.state)
        with open(os.path.join(self.state, "somfy-remotes"), "w") as store:
            store.write("# Somfy RTS virtual remotes of rfm69-ook: name, address, last rolling code\n"
                        "blind 0x123456 65535\n")
        self.assertEqual(self.refused(self.state), "ook_send: the Somfy remote blind has sent its last "
                         "rolling code: pair a new remote\n")


class SwitchSend(FamilyRun):
    def test_on_off_dim_group_and_unit_as_rtl_433s_decoder_15_reads_them(self):
        # Decoder 15 reads some addresses only (0x1234567 and 0x1000000 but
        # not 0x0123456, 0x17fffff or 0x3ffffff); 51 and 96 read any (below).
        cases = [(["--unit", "5", "--command", "on"], (5, "No", "On", "No", 0)),
                 (["--unit", "0", "--command", "off"], (0, "No", "Off", "No", 0)),
                 (["--unit", "all", "--command", "off"], (0, "Yes", "Off", "No", 0)),
                 (["--unit", "15", "--command", "dim:9"], (15, "No", "On", "Yes", 9)),
                 (["--unit", "2", "--command", "dim:0"], (2, "No", "On", "Yes", 0))]
        for address in ("0x1234567", "16777216"):
            for arguments, fields in cases:
                with self.subTest(address=address, arguments=arguments):
                    self.press(["--switch", address] + arguments)
                    heard = [(m["id"], m["unit"], m["group_call"], m["command"], m["dim"], m["dim_value"])
                             for m in self.rtl_433("-R", "15")]
                    self.assertEqual(heard, [(int(address, 0),) + fields] * 5)
        self.assertIn("carrier 433.920 MHz", self.report_text())

    def test_any_address_as_rtl_433s_decoder_51_reads_it(self):
        # 51 splits the raw unit into a channel and a unit of two bits each, inverted.
        cases = [("0", ["--unit", "15", "--command", "on"], (0, 0, "ON", 0)),
                 ("0x3ffffff", ["--unit", "0", "--command", "off"], (3, 3, "OFF", 0)),
                 ("0x2aaaaaa", ["--unit", "6", "--command", "on"], (2, 1, "ON", 0)),
                 ("0x0555555", ["--unit", "all", "--command", "on"], (3, 3, "ON", 1))]
        for address, arguments, fields in cases:
            with self.subTest(address=address, arguments=arguments):
                self.press(["--switch", address] + arguments)
                heard = {(m["id"], m["channel"], m["unit"], m["state"], m["group"]) for m in self.rtl_433("-R", "51")}
                self.assertEqual(heard, {(int(address, 0),) + fields})

    def test_repeat_counts_the_frames_of_a_press(self):
        self.press(["--switch", "0x1234567", "--unit", "5", "--command", "on", "--repeat", "2"])
        self.assertEqual(len(self.rtl_433("-R", "15")), 2)
        # Two frames of 308 bits of 250 us; the pause after the last is silence.
        self.assertIn("on air           72 bytes in 144.000 ms at 4000 bit/s", self.report_text())


class FamilyArguments(AirRun):
    def test_bad_arguments_name_the_option_and_what_it_takes(self):
        cases = [
            (["--somfy", "blind"], "--command with --somfy takes up, down, my, prog, my-up, my-down, up-down, "
             "sun-flag or flag, e.g. --command up"),
            (["--somfy", "blind", "--command", "open"], "--command with --somfy takes up, down, my, prog, "
             "my-up, my-down, up-down, sun-flag or flag, e.g. --command up"),
            (["--somfy", "a/b", "--command", "up"], "--somfy takes a remote's name of 1 to 64 letters, "
             "digits, '.', '_' or '-', e.g. --somfy living-room"),
            (["--somfy", "x" * 65, "--command", "up"], "--somfy takes a remote's name of 1 to 64 letters, "
             "digits, '.', '_' or '-', e.g. --somfy living-room"),
            (["--somfy", "blind", "--command", "up", "--gap", "10"], "--somfy sends 1 to 256 frames a press "
             "(--repeat), each with its own gap (no --gap)"),
            (["--switch", "0x4000000", "--unit", "1", "--command", "on"], "--switch takes a 26-bit address, "
             "decimal or 0x hex (0 to 0x3ffffff), e.g. --switch 0x1234567"),
            (["--switch", "12a", "--unit", "1", "--command", "on"], "--switch takes a 26-bit address, "
             "decimal or 0x hex (0 to 0x3ffffff), e.g. --switch 0x1234567"),
            (["--switch", "1", "--unit", "16", "--command", "on"], "--unit takes 0 to 15 or all, e.g. --unit 0"),
            (["--switch", "1", "--command", "on"], "--unit takes 0 to 15 or all, e.g. --unit 0"),
            (["--switch", "1", "--unit", "1", "--command", "dim:16"], "--command with --switch takes on, off "
             "or dim:LEVEL (0 to 15), e.g. --command dim:8"),
            (["--switch", "1", "--unit", "1", "--command", "dim:"], "--command with --switch takes on, off "
             "or dim:LEVEL (0 to 15), e.g. --command dim:8"),
            (["--switch", "1", "--unit", "1", "--command", "up"], "--command with --switch takes on, off "
             "or dim:LEVEL (0 to 15), e.g. --command dim:8"),
            (["--switch", "1", "--unit", "1", "--command", "on", "--repeat", "256"], "--switch sends 1 to 255 "
             "frames a press (--repeat), each with its own pause (no --gap)"),
            (["--somfy", "blind", "--switch", "1", "--command", "up"], "--somfy and --switch each name the "
             "frame: give one of them and no other form"),
            (["--raw", "500,-500", "--switch", "1", "--command", "on"], "--somfy and --switch each name the "
             "frame: give one of them and no other form"),
            (["--command", "up", "00"], "--command goes with --somfy or --switch, --unit with --switch"),
            (["--somfy", "blind", "--unit", "1", "--command", "up"], "--command goes with --somfy or --switch, "
             "--unit with --switch"),
            (["--somfy", "blind", "--command", "up", "00", "3"], "too many arguments"),
        ]
        state = os.path.join(self.folder.name, "state")
        for arguments, problem in cases:
            with self.subTest(arguments=arguments):
                result = run_target(arguments, {"RFM69_OOK_STATE_DIR": state}, preload=False)
                self.assertEqual(result.stderr, b"ook_send: " + problem.encode() + b"\n" + USAGE)
                self.assertEqual((result.stdout, result.returncode), (b"", EXIT_USAGE))
        self.assertFalse(os.path.exists(state), "a refused press takes no code")


if __name__ == "__main__":
    unittest.main()
