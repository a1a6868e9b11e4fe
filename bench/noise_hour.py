#!/usr/bin/env python3
"""ook_receive on the simulated board hearing Gaussian noise alone.

The air is a pulse file of one silent gap as long as the run: the board
adds its Gaussian noise (SIMBOARD_AIR_IN_NOISE, drawn sample by sample, one
a microsecond) to every sample of it, so an hour of noise is a file of a
few bytes. ook_receive listens with its defaults and --duration; the
script samples its resident memory (VmRSS, and the peak VmHWM) from /proc
while it runs, and prints the frames reported (there must be none) and the
peak memory in each tenth of the run (it must stay flat).

    bench/noise_hour.py [--build DIR] [--seconds S | --hour] [--noise DBM]
                        [--edges events|level] [--slack-kb KB]

The status is 0 when no frame came and the peak of the last half of the
run is not above that of the first half by more than --slack-kb.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sensitivity import add_program_arguments, board_programs  # noqa: E402

HOUR_S = 3600
DEFAULT_S = 60
# A house's noise, 35 dB over the chip's own floor (-125 dBm).
DEFAULT_NOISE_DBM = -90.0
SAMPLE_EVERY_S = 0.5
TENTHS = 10


def noise_air(folder, seconds):
    path = os.path.join(folder, "noise.ook")
    with open(path, "w") as out:
        out.write(";pulse data\n;version 1\n;timescale 1us\n;ook 1 pulses\n0 %d\n;end\n" % (seconds * 1000000))
    return path


def memory_kb(pid):
    """VmRSS and VmHWM of the receiver, kB (None before the launcher has
    become it, and once it has gone)."""
    try:
        if not os.readlink("/proc/%d/exe" % pid).endswith("ook_receive"):
            return None
        with open("/proc/%d/status" % pid) as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])
    except (OSError, KeyError, ValueError):
        return None


def board_ms(report):
    with open(report) as text:
        for line in text:
            if line.strip().startswith("board ") and "board time" in line:
                return float(line.split("board time")[1].split()[0])
    return None


def listen(programs, arguments, folder):
    """(frames, samples of (wall s, VmRSS, VmHWM), status, board ms, wall s)."""
    simboard_run, ook_receive = programs
    report = os.path.join(folder, "report.txt")
    environment = {k: v for k, v in os.environ.items() if not k.startswith("SIMBOARD_") and k != "LD_PRELOAD"}
    environment.update(SIMBOARD_AIR_IN=noise_air(folder, arguments.seconds + 1),
                       SIMBOARD_AIR_IN_NOISE="%.1f" % arguments.noise, SIMBOARD_REPORT=report,
                       SIMBOARD_DEVICES="mem,gpiomem,gpiochip")
    command = [simboard_run, ook_receive, "--duration", str(arguments.seconds)]
    if arguments.edges:
        command += ["--edges", arguments.edges]
    started = time.monotonic()
    with open(os.path.join(folder, "frames.json"), "wb") as out, open(os.path.join(folder, "err.txt"), "wb") as err:
        process = subprocess.Popen(command, stdout=out, stderr=err, env=environment)
        samples = []
        while process.poll() is None:
            memory = memory_kb(process.pid)
            if memory:
                samples.append((time.monotonic() - started,) + memory)
            time.sleep(SAMPLE_EVERY_S)
    wall = time.monotonic() - started
    with open(os.path.join(folder, "frames.json"), "rb") as out:
        frames = out.read().splitlines()
    if process.returncode != 0:
        with open(os.path.join(folder, "err.txt"), "rb") as err:
            last = (err.read().strip().splitlines() or [b""])[-1].decode(errors="replace")
        sys.exit("noise_hour.py: ook_receive on the board ended with status %d: %s" % (process.returncode, last))
    return frames, samples, board_ms(report), wall


def tenth_peaks(samples):
    """The highest VmRSS in each tenth of the samples."""
    if not samples:
        return []
    size = max(1, len(samples) // TENTHS)
    return [max(s[1] for s in samples[i:i + size]) for i in range(0, size * TENTHS, size) if samples[i:i + size]]


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_program_arguments(parser)
    parser.add_argument("--seconds", type=int, default=DEFAULT_S, help="board time of noise (%d)" % DEFAULT_S)
    parser.add_argument("--hour", action="store_true", help="an hour of board time")
    parser.add_argument("--noise", type=float, default=DEFAULT_NOISE_DBM,
                        help="the noise's power, dBm (%g)" % DEFAULT_NOISE_DBM)
    parser.add_argument("--edges", choices=("events", "level"), help="ook_receive's --edges (its default)")
    parser.add_argument("--slack-kb", type=int, default=64, help="memory growth taken as flat (64 kB)")
    arguments = parser.parse_args(argv)
    if arguments.hour:
        arguments.seconds = HOUR_S
    if arguments.seconds < 1:
        parser.error("--seconds takes 1 or more")
    return arguments


def main(argv):
    arguments = parse_arguments(argv)
    programs = board_programs(arguments, "noise_hour.py")
    folder = tempfile.mkdtemp(prefix="noise-hour-")
    try:
        frames, samples, board, wall = listen(programs, arguments, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    peaks = tenth_peaks(samples)
    half = max(1, len(samples) // 2)
    first = max((s[1] for s in samples[:half]), default=0)
    last = max((s[1] for s in samples[half:]), default=first)
    flat = last <= first + arguments.slack_kb
    print("noise %g dBm, %s s of board time (%.0f ms in the board's report), %.0f s of wall time"
          % (arguments.noise, arguments.seconds, board or 0, wall))
    print("frames reported: %d" % len(frames))
    print("memory sampled %d times; VmRSS peak by tenth of the run (kB): %s"
          % (len(samples), " ".join(str(p) for p in peaks)))
    print("VmHWM at the last sample: %s kB; first half's peak %d kB, last half's %d kB: %s"
          % (samples[-1][2] if samples else "?", first, last, "flat" if flat else "GROWING"))
    return 0 if not frames and flat and samples else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
