"""Runs a program built for the target, and Python hosts in the target's
Python: directly on the host build, under the emulator on a cross build.

The environment (set by CMake) names them: HOSTS_EMULATOR, the command that
runs a target program, and HOSTS_PYTHON_EMULATOR and HOSTS_PYTHON, the
command that runs the target's Python and its interpreter (empty, and the
build machine's Python, on the host build). Variables meant for the program
(LD_PRELOAD above all) reach it through qemu's -E, not the emulator itself.
HOSTS_SIMBOARD_RUN names the launcher that runs a host program on the board
(through the emulator on a cross build).
"""
import atexit
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

EMULATOR = shlex.split(os.environ.get("HOSTS_EMULATOR", ""))
PYTHON_EMULATOR = shlex.split(os.environ.get("HOSTS_PYTHON_EMULATOR", ""))
PYTHON = os.environ.get("HOSTS_PYTHON") or sys.executable
# A cross build without the target's Python cannot run Python hosts.
TARGET_PYTHON_GIVEN = bool(os.environ.get("HOSTS_PYTHON"))
SIMBOARD_RUN = os.environ.get("HOSTS_SIMBOARD_RUN", "")


def clean_environment(extra):
    """This process's environment without the board's settings, plus extra."""
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith("SIMBOARD_") and k != "LD_PRELOAD"}
    environment.update(extra)
    return environment


# ld.so splits LD_LIBRARY_PATH at colons and semicolons, LD_PRELOAD at
# spaces and colons as well.
SEARCH_PATH_SEPARATORS = ":;"
PRELOAD_SEPARATORS = " :"
_link_folder = []


def plain_path(path, separators=SEARCH_PATH_SEPARATORS + " "):
    """path itself, or, when it holds one of separators, a link to it in a
    private temporary folder (removed at exit) whose path holds none."""
    if not any(c in path for c in separators):
        return path
    if not _link_folder:
        _link_folder.append(tempfile.mkdtemp(prefix="links-"))
        atexit.register(shutil.rmtree, _link_folder[0], True)
    link = os.path.join(_link_folder[0], str(len(os.listdir(_link_folder[0]))))
    os.symlink(os.path.abspath(path), link)
    return link


def library_folder(folder):
    """A folder for LD_LIBRARY_PATH that reaches the libraries in folder."""
    return plain_path(folder, SEARCH_PATH_SEPARATORS)


def preload_safely(guest, options):
    """ld.so splits LD_PRELOAD at spaces and colons: a path with either is
    given as a descriptor of the file, which the program inherits."""
    path = guest.get("LD_PRELOAD", "")
    if not any(c in path for c in PRELOAD_SEPARATORS):
        return guest
    descriptor = os.open(path, os.O_RDONLY)
    options["pass_fds"] = tuple(options.get("pass_fds", ())) + (descriptor,)
    return dict(guest, LD_PRELOAD="/proc/self/fd/%d" % descriptor)


def run_emulated(emulator, command, guest, environment, **options):
    """Runs command with the guest variables given to the program alone."""
    guest = preload_safely(guest, options)
    prefix = list(emulator)
    if emulator:
        for name, value in guest.items():
            prefix += ["-E", "%s=%s" % (name, value)]
    else:
        environment = dict(environment, **guest)
    return subprocess.run(prefix + command, env=environment, **options)


def run_python(script, arguments, guest, environment, **options):
    """Runs a Python script in the target's Python. On the host build a host
    meant for the board (guest LD_PRELOAD) runs through simboard-run, in the
    interpreter that runs this test (PYTHON may be a launcher script)."""
    if not PYTHON_EMULATOR and "LD_PRELOAD" in guest and SIMBOARD_RUN:
        guest = {k: v for k, v in guest.items() if k != "LD_PRELOAD"}
        return subprocess.run([SIMBOARD_RUN, sys.executable, script] + arguments,
                              env=dict(environment, **guest), **options)
    return run_emulated(PYTHON_EMULATOR, [PYTHON, script] + arguments, guest, environment,
                        **options)
