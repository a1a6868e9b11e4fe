#!/usr/bin/env python3
"""The ear's sensitivity beside rtl_433's, on synthesised remotes in noise.

For each kind of remote (bench/sensitivity_remotes.py) and each SNR, a
recording of --frames presses (30 by default; a random code each, ten
copies a press, 200 ms apart) is synthesised as cu8 I/Q at 250 kS/s with
Gaussian noise, then:

  (a) rtl_433 decodes the I/Q itself;
  (b) the simulated board plays the same I/Q as ook_receive's air input,
      ook_receive listens with its defaults and writes its pulse file (-w),
      and rtl_433 decodes that file with the same decoder.

A press counts as decoded when rtl_433 reports its code at least once. The
SNR is the carrier's power over the noise's in the whole 250 kHz of the
I/Q: amplitude^2 / (2 sigma^2), sigma the deviation of I and of Q. It
prints a Markdown table (the form of docs/receiving.md) and each column's
90 % point: going down from the highest SNR, the lowest one before the
share of presses decoded falls under 90 % (higher SNRs that fall short of
it are named beside it).

    bench/sensitivity.py [--build DIR] [--frames N] [--snr 40,30,...]
                         [--kinds pwm,ppm,manchester] [--jobs N] [--quick]
"""
import argparse
import concurrent.futures
import json
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sensitivity_remotes import BITS, KINDS, ev1527_iq  # noqa: E402

RATE = 250000
AMPLITUDE = 50            # of 127: the noise at 3 dB SNR (sigma 25) stays clear of the cu8 range's ends
SIGNAL_DBM = -60.0        # the carrier's level on the board
PRESS_GAP_US = 200000
# The noise is on the air from the board's start, as in a house; the first
# press comes once the receiver has listened to it for a while (its
# bring-up takes some 150 ms of board time).
FIRST_PRESS_US = 600000
SNRS = [40, 30, 20, 18, 16, 14, 12, 10, 9, 8, 7, 6, 5, 4, 3]
QUICK_SNRS = [40, 10]
GOAL = 0.9


def rtl_433_codes(kind, folder, name):
    """The codes rtl_433 decodes in folder's file of that name. rtl_433 reads
    a rate or a format from any part of a path: it runs in the folder."""
    result = subprocess.run(["rtl_433", "-r", name, "-F", "json"] + kind.decoder, cwd=folder,
                            capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        raise RuntimeError("rtl_433 -r %s: %s" % (name, result.stderr.strip()[-300:]))
    return kind.codes([json.loads(quote_empty_codes(line)) for line in result.stdout.splitlines()
                       if line.startswith("{")])


def quote_empty_codes(line):
    """rtl_433 22.11 writes a flex decoder's row of no bits as a bare {0}
    in "codes", which is no JSON: quote it (the rows are what is judged)."""
    return re.sub(r"(?<=[\[ ])\{0\}(?=[,\]])", '"{0}"', line)


def pulse_text(packets):
    lines = [";pulse data", ";version 1", ";timescale 1us"]
    for pairs in packets:
        lines += [";ook %d pulses" % len(pairs)] + ["%d %d" % pair for pair in pairs] + [";end"]
    return "\n".join(lines) + "\n"


def ended_press(pairs):
    """A press as a packet of its own: the last gap long enough to end it."""
    return pairs[:-1] + [(pairs[-1][0], 20000)]


def press_codes(kind, count, rng, folder):
    """count random codes that rtl_433's decoder takes when clean (a decoder
    may refuse some codes, as decoder 30 refuses an address of 0)."""
    codes = []
    while len(codes) < count:
        candidates = [rng.getrandbits(BITS) for _ in range(2 * count)]
        with open(os.path.join(folder, "clean.ook"), "w") as out:
            out.write(pulse_text([ended_press(kind.pairs(code)) for code in candidates]))
        taken = rtl_433_codes(kind, folder, "clean.ook")
        codes += [code for code in candidates if code in taken and code not in codes][:count - len(codes)]
    return codes


def noisy_iq(kind, codes, snr_db, rng):
    pairs = [(0, FIRST_PRESS_US - 50000)]  # keyed_samples leads with 50 ms
    for code in codes:
        pairs += kind.pairs(code) + [(0, PRESS_GAP_US)]
    deviation = AMPLITUDE / math.sqrt(2 * 10 ** (snr_db / 10))
    return ev1527_iq.keyed_samples(pairs, RATE, amplitude=AMPLITUDE, noise=(deviation, rng))


def takes_duration(ook_receive):
    result = subprocess.run([ook_receive, "--help"], capture_output=True, text=True, timeout=60)
    return "--duration" in result.stdout


def board_environment(air_path, folder):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("SIMBOARD_") and k != "LD_PRELOAD"}
    environment.update(SIMBOARD_AIR_IN=air_path,
                       SIMBOARD_AIR_IN_LEVEL="%.2f" % (SIGNAL_DBM + 20 * math.log10(100 / AMPLITUDE)),
                       SIMBOARD_DEVICES="mem,gpiomem,gpiochip", SIMBOARD_REPORT=os.path.join(folder, "report.txt"))
    return environment


def cpu_and_state(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12]), fields[0]


def end_when_idle(process, quiet_s=1.5):
    """A receiver without --duration listens for ever: once it has slept
    without using the CPU for quiet_s (in fast pace the board's time passes
    only while the host runs, so that is the air played out), SIGINT."""
    last, quiet_since = None, time.monotonic()
    while process.poll() is None:
        time.sleep(0.1)
        try:
            now = cpu_and_state(process.pid)
        except (OSError, IndexError):
            break
        if now != last or now[1] != "S":
            last, quiet_since = now, time.monotonic()
        elif time.monotonic() - quiet_since >= quiet_s:
            process.send_signal(signal.SIGINT)
            break
    process.wait(timeout=600)


def learned_codes(kind, programs, folder, air_name, air_seconds):
    simboard_run, ook_receive, duration = programs
    arguments = [simboard_run, ook_receive, "-w", "learned.ook"]
    if duration:
        arguments += ["--duration", "%.3f" % (air_seconds + 0.5)]
    with open(os.path.join(folder, "receive.out"), "wb") as out, open(os.path.join(folder, "receive.err"), "wb") as err:
        process = subprocess.Popen(arguments, cwd=folder, stdout=out, stderr=err,
                                   env=board_environment(os.path.join(folder, air_name), folder))
        if duration:
            process.wait(timeout=1800)
        else:
            end_when_idle(process)
    # With --duration 1 is no frame heard; without it, 130 is the SIGINT that ended it.
    if process.returncode not in ((0, 1) if duration else (128 + signal.SIGINT,)):
        with open(os.path.join(folder, "receive.err"), "rb") as err:
            last = (err.read().strip().splitlines() or [b""])[-1].decode(errors="replace")
        raise RuntimeError("ook_receive on the board ended with status %d%s" % (process.returncode, last and ": " + last))
    if not os.path.exists(os.path.join(folder, "learned.ook")):
        return set()
    return rtl_433_codes(kind, folder, "learned.ook")


def measure_point(kind_name, snr_db, frames, programs, seed):
    """(kind, snr, codes sent, decoded from the I/Q, decoded from the learned file)."""
    kind = next(k for k in KINDS if k.name == kind_name)
    rng = random.Random("%s/%s/%d" % (seed, kind_name, snr_db))
    folder = tempfile.mkdtemp(prefix="sensitivity-")
    try:
        codes = press_codes(kind, frames, rng, folder)
        air_name = "air_433.92M_250k.cu8"
        samples = noisy_iq(kind, codes, snr_db, rng)
        with open(os.path.join(folder, air_name), "wb") as out:
            out.write(samples)
        from_iq = rtl_433_codes(kind, folder, air_name)
        learned = learned_codes(kind, programs, folder, air_name, len(samples) / 2 / RATE)
        return kind_name, snr_db, set(codes), from_iq, learned
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def share(sent, decoded):
    return len(sent & decoded) / len(sent)


def goal_point(shares):
    """The 90 % point: from the highest SNR that reaches the goal down, the
    lowest SNR before a share falls short (None when none reaches it), and
    the higher SNRs that fell short of it."""
    point, short_above = None, []
    for snr in sorted(shares, reverse=True):
        if shares[snr] >= GOAL:
            point = snr
        elif point is None:
            short_above.append(snr)
        else:
            break
    return point, short_above


def point_text(point, short_above, shares, lowest):
    if point is None:
        return "none"
    text = "%g dB%s" % (point, " or below" if point == lowest else "")
    short = ", ".join("%g dB %d %%" % (snr, round(100 * shares[snr])) for snr in short_above)
    return text + (" (but %s)" % short if short else "")


def behind_text(iq_point, learned_point, lowest):
    """How far ook_receive's 90 % point is from rtl_433's on the I/Q. A point
    at the lowest SNR measured may lie lower still: the gap is then a bound."""
    if iq_point is None or learned_point is None:
        return "%s reaches 90 %% at no SNR measured" % ("rtl_433" if iq_point is None else "ook_receive")
    if iq_point == lowest and learned_point == lowest:
        return "both reach 90 % at the lowest SNR measured"
    gap = learned_point - iq_point
    bound = " at least" if (iq_point == lowest) != (learned_point == lowest) else ""
    if gap == 0:
        return "level with rtl_433 at the 90 % point"
    if gap < 0:
        return "ook_receive ahead of rtl_433 at the 90 %% point by %g dB%s" % (-gap, bound)
    return "ook_receive behind rtl_433 at the 90 %% point by %g dB%s" % (gap, bound)


def table(kinds, snrs, results, frames):
    """The Markdown table and the summary lines, as docs/receiving.md has them."""
    header = "| SNR (dB) | " + " | ".join("%s: I/Q | %s: learned" % (k.title, k.title) for k in kinds) + " |"
    lines = [header, "|---:|" + "---:|" * (2 * len(kinds))]
    shares = {(k.name, source): {} for k in kinds for source in (0, 1)}
    wrong = {(k.name, source): 0 for k in kinds for source in (0, 1)}
    for snr in snrs:
        cells = []
        for kind in kinds:
            sent, from_iq, learned = results[(kind.name, snr)]
            for source, decoded in enumerate((from_iq, learned)):
                shares[(kind.name, source)][snr] = share(sent, decoded)
                wrong[(kind.name, source)] += len(decoded - sent)
                cells.append("%d %%" % round(100 * share(sent, decoded)))
        lines.append("| %g | %s |" % (snr, " | ".join(cells)))
    cells = [point_text(*goal_point(shares[(k.name, s)]), shares[(k.name, s)], min(snrs)) for k in kinds for s in (0, 1)]
    lines.append("| 90 %% point | %s |" % " | ".join(cells))
    lines.append("")
    for kind in kinds:
        iq_point, learned_point = (goal_point(shares[(kind.name, s)])[0] for s in (0, 1))
        behind = behind_text(iq_point, learned_point, min(snrs))
        lines.append("- %s, rtl_433 %s: %s; codes decoded that "
                     "were not sent: %d from the I/Q, %d from the learned file." % (
                         kind.title, kind.decoder_text, behind, wrong[(kind.name, 0)], wrong[(kind.name, 1)]))
    lines.append("- %d presses a point; every cell a share of them." % frames)
    return "\n".join(lines)


def add_program_arguments(parser):
    """--build, --simboard-run and --ook-receive, as the bench's receiver scripts take them."""
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "host"),
                        help="the build folder of simboard-run and ook_receive (build/host)")
    parser.add_argument("--simboard-run", help="the board's launcher, instead of the build folder's")
    parser.add_argument("--ook-receive", help="the receiver, instead of the build folder's")


def board_programs(arguments, script):
    """simboard-run and ook_receive by whole paths (the board runs in a
    folder of its own); the script ends with one line when one is missing."""
    simboard_run = arguments.simboard_run or os.path.join(arguments.build, "sim", "simboard-run")
    ook_receive = arguments.ook_receive or os.path.join(arguments.build, "tools", "ook_receive")
    for path in (simboard_run, ook_receive):
        if not os.access(path, os.X_OK):
            sys.exit("%s: %s is not a program: build it first (--build DIR)" % (script, path))
    return os.path.abspath(simboard_run), os.path.abspath(ook_receive)


def programs_of(arguments):
    simboard_run, ook_receive = board_programs(arguments, "sensitivity.py")
    if shutil.which("rtl_433") is None:
        sys.exit("sensitivity.py: rtl_433 is not on PATH (Debian's rtl-433)")
    return simboard_run, ook_receive, takes_duration(ook_receive)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_program_arguments(parser)
    parser.add_argument("--frames", type=int, help="presses a point (30; 3 with --quick)")
    parser.add_argument("--snr", help="SNRs in dB, comma-separated (%s; %s with --quick)"
                        % (",".join(map(str, SNRS)), ",".join(map(str, QUICK_SNRS))))
    parser.add_argument("--kinds", default=",".join(k.name for k in KINDS), help="the kinds of remote")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1), help="points measured at once")
    parser.add_argument("--seed", default="sensitivity", help="the codes' and the noise's seed")
    parser.add_argument("--quick", action="store_true", help="a few presses at two SNRs, in seconds")
    arguments = parser.parse_args(argv)
    if arguments.frames is None:
        arguments.frames = 3 if arguments.quick else 30
    arguments.snr = ([float(text) for text in arguments.snr.split(",")] if arguments.snr
                     else QUICK_SNRS if arguments.quick else SNRS)
    names = arguments.kinds.split(",")
    unknown = [name for name in names if name not in [k.name for k in KINDS]]
    if unknown or arguments.frames < 1 or arguments.jobs < 1:
        parser.error("--kinds takes %s; --frames and --jobs at least 1" % ",".join(k.name for k in KINDS))
    arguments.kinds = [k for k in KINDS if k.name in names]
    return arguments


def main(argv):
    arguments = parse_arguments(argv)
    programs = programs_of(arguments)
    started = time.monotonic()
    results = {}
    with concurrent.futures.ProcessPoolExecutor(arguments.jobs) as pool:
        points = [pool.submit(measure_point, kind.name, snr, arguments.frames, programs, arguments.seed)
                  for kind in arguments.kinds for snr in arguments.snr]
        for point in points:
            try:
                kind_name, snr, sent, from_iq, learned = point.result()
            except RuntimeError as problem:
                pool.shutdown(cancel_futures=True)
                sys.stderr.write("sensitivity.py: %s\n" % problem)
                return 1
            results[(kind_name, snr)] = (sent, from_iq, learned)
    print(table(arguments.kinds, arguments.snr, results, arguments.frames), flush=True)
    sys.stderr.write("sensitivity.py: %d points in %.0f s\n" % (len(results), time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
