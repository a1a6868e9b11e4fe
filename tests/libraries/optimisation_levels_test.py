#!/usr/bin/env python3
"""The libraries at every optimisation level, not only the build's own: the
compiler reaches for libgcc helpers (a division at -Os, outline atomics on
arm64) or for other instructions at some levels. Each level is a build of
the libraries alone (the two drivers and the frame library), checked like the shipped files, with the build's
compiler and, given one, a second compiler (clang beside GCC).

Given the launcher and the two hosts, each build also runs the road on the
simulated board (ook_send on the BCM283x block and on a Pi 5's RP1 window,
spi_xfer through spi_driver): the board's trap must play every access the
compiled code makes, and the trace, the report and the waveform must be
those of the build's own libraries, byte for byte.

Usage: optimisation_levels_test.py SOURCE_DIR WORK_DIR TOOLCHAIN_FILE|- ARCH C_COMPILER CXX_COMPILER
           [SIMBOARD_RUN OOK_SEND SPI_XFER [SECOND_C_COMPILER SECOND_CXX_COMPILER]]

The build's own compilers are named, not left to the toolchain file, which
names GCC.
"""
import os
import subprocess
import sys
import tempfile

SOURCE, WORK, TOOLCHAIN, ARCH = sys.argv[1:5]
OWN_COMPILER = sys.argv[5:7]
ROAD = sys.argv[7:10]
SECOND_COMPILER = sys.argv[10:12]
LEVELS = ["-O0", "-O1", "-O2", "-O3", "-Os", "-Og"]
CHECKS = ["RunTimeNeeds", "Exports", "PiFileFormat",
          "PiInstructionSet.test_attributes_say_armv6_vfpv2_hard_float",
          "PiInstructionSet.test_code_is_arm_state_with_nothing_an_arm1176_lacks"]
# (name, host, arguments, board settings)
RUNS = [("ook_send", 1, ["c0ffee42", "8"], {}),
        ("ook_send_pi5", 1, ["c0ffee42", "8"], {"SIMBOARD_SOC": "pi5"}),
        ("spi_xfer", 2, ["9000"], {})]


def build(compiler, level):
    folder = os.path.join(WORK, compiler, level.lstrip("-"))
    configure = ["cmake", "-S", SOURCE, "-B", folder, "-DBUILD_TESTING=OFF",
                 "-DCMAKE_BUILD_TYPE=None", "-DCMAKE_CXX_FLAGS=" + level]
    if TOOLCHAIN != "-":
        configure.append("--toolchain=" + TOOLCHAIN)
    c_compiler, cxx_compiler = OWN_COMPILER if compiler == "default" else SECOND_COMPILER
    configure += ["-DCMAKE_C_COMPILER=" + c_compiler, "-DCMAKE_CXX_COMPILER=" + cxx_compiler]
    configured = subprocess.run(configure, capture_output=True, text=True)
    if configured.returncode != 0:
        return None, configured.stdout[-3000:] + configured.stderr[-3000:]
    made = subprocess.run(["cmake", "--build", folder, "--target", "radio_driver", "spi_driver", "ookframe"],
                          capture_output=True, text=True)
    if made.returncode != 0:
        return None, made.stdout[-3000:] + made.stderr[-3000:]
    return os.path.join(folder, "lib"), ""


def run_on_board(lib, run):
    """stdout, stderr, status, report and waveform of one run, with the
    libraries of lib (None: the build's own)."""
    name, host, arguments, settings = run
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, SIMBOARD_REPORT=os.path.join(folder, "report.txt"),
                   SIMBOARD_VCD=os.path.join(folder, "wave.vcd"), **settings)
        if lib is not None:
            env["LD_LIBRARY_PATH"] = lib
        done = subprocess.run([ROAD[0], ROAD[host]] + arguments, env=env, capture_output=True, timeout=300)
        outputs = [done.stdout, done.stderr, done.returncode]
        for file in ("report.txt", "wave.vcd"):
            path = os.path.join(folder, file)
            outputs.append(open(path, "rb").read().replace(folder.encode(), b"FOLDER")
                           if os.path.exists(path) else None)
        return outputs


def road_differences(lib, reference):
    """What differs from the build's own libraries on the road, or ''."""
    problems = []
    for run, want in zip(RUNS, reference):
        got = run_on_board(lib, run)
        for label, seen, expected in zip(("stdout", "stderr", "status", "report", "waveform"), got, want):
            if seen != expected:
                problems.append("%s: %s differs: %r" % (run[0], label, seen[-600:] if isinstance(seen, bytes)
                                                         else seen))
    return "\n".join(problems)


def main():
    failed = []
    checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "library_files_test.py")
    reference = [run_on_board(None, run) for run in RUNS] if ROAD else []
    for run, outputs in zip(RUNS, reference):
        if outputs[2] != 0:
            print("the road with the build's own libraries fails (%s): %r" % (run[0], outputs[1]))
            return 1
    compilers = ["default"] + (["second"] if SECOND_COMPILER else [])
    for compiler in compilers:
        for level in LEVELS:
            label = level if compiler == "default" else "%s %s" % (os.path.basename(SECOND_COMPILER[1]), level)
            lib, output = build(compiler, level)
            if lib is None:
                print("%s: the libraries do not build\n%s" % (label, output))
                failed.append(label)
                continue
            checked = subprocess.run([sys.executable, checker, os.path.join(lib, "libradio_driver.so"),
                                      os.path.join(lib, "libspi_driver.so"),
                                      os.path.join(lib, "..", "frames", "libookframe.so"), ARCH] + CHECKS,
                                     capture_output=True, text=True)
            road = road_differences(lib, reference) if ROAD else ""
            ok = checked.returncode == 0 and not road
            print("%s: %s" % (label, "ok" if ok else "FAILED"))
            if checked.returncode != 0:
                print(checked.stderr)
            if road:
                print(road)
            if not ok:
                failed.append(label)
    if failed:
        print("failed at", ", ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
