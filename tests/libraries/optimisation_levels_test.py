#!/usr/bin/env python3
"""The libraries at every optimisation level, not only the build's own: the
compiler reaches for libgcc helpers (a division at -Os, outline atomics on
arm64) or for other instructions at some levels. Each level is a build of
the two libraries alone, checked like the shipped files.

Usage: optimisation_levels_test.py SOURCE_DIR WORK_DIR TOOLCHAIN_FILE|- ARCH
"""
import os
import subprocess
import sys

SOURCE, WORK, TOOLCHAIN, ARCH = sys.argv[1:5]
LEVELS = ["-O0", "-O1", "-O2", "-O3", "-Os", "-Og"]
CHECKS = ["RunTimeNeeds", "Exports", "PiFileFormat",
          "PiInstructionSet.test_attributes_say_armv6_vfpv2_hard_float",
          "PiInstructionSet.test_code_is_arm_state_with_nothing_an_arm1176_lacks"]


def build(level):
    folder = os.path.join(WORK, level.lstrip("-"))
    configure = ["cmake", "-S", SOURCE, "-B", folder, "-DBUILD_TESTING=OFF",
                 "-DCMAKE_BUILD_TYPE=None", "-DCMAKE_CXX_FLAGS=" + level]
    if TOOLCHAIN != "-":
        configure.append("--toolchain=" + TOOLCHAIN)
    subprocess.run(configure, check=True, capture_output=True)
    made = subprocess.run(["cmake", "--build", folder, "--target", "radio_driver", "spi_driver"],
                          capture_output=True, text=True)
    if made.returncode != 0:
        return None, made.stdout[-3000:] + made.stderr[-3000:]
    return os.path.join(folder, "lib"), ""


def main():
    failed = []
    checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "library_files_test.py")
    for level in LEVELS:
        lib, output = build(level)
        if lib is None:
            print("%s: the libraries do not build\n%s" % (level, output))
            failed.append(level)
            continue
        checked = subprocess.run([sys.executable, checker, os.path.join(lib, "libradio_driver.so"),
                                  os.path.join(lib, "libspi_driver.so"), ARCH] + CHECKS,
                                 capture_output=True, text=True)
        print("%s: %s" % (level, "ok" if checked.returncode == 0 else "FAILED"))
        if checked.returncode != 0:
            print(checked.stderr)
            failed.append(level)
    if failed:
        print("failed at", " ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
