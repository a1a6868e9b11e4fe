#!/usr/bin/env python3
"""The bridge's cost per command: COMMANDS protocol-1 codes (24 bits, ten
copies: about 440 ms of air each) published at once at QoS 1 to Debian's
mosquitto on a loopback port, put on air by ook_mqtt through the radio
service it starts, on the simulated board in real-time pace (board time is
the wall clock, so the air takes its real time).

Measured side by side in one run:
- the bridge: the wall time from the first publish to the last command's
  "sent" in its log, less the air time the board counted, per command, and
  as a share of one frame's air time; the bridge's own CPU time per command;
- a child per command, as the bridge used to send: ook_send started on the
  board for each of a few commands (a reset and a chip set-up each), its
  wall time beyond its air time.

  bench/bridge_commands.py BUILD_FOLDER [COMMANDS]

BUILD_FOLDER is configured again and the programs built in it (it needs
libmosquitto-dev and libcjson-dev for ook_mqtt). COMMANDS is 500 unless
given.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "mqtt"))
from bridge_test import Broker, wait_until  # noqa: E402
from mqtt_wire import Client  # noqa: E402

COMMAND = {"Data": "0x5A3C96", "Bits": 24, "Protocol": 1}
CHILD_RUNS = 20


def programs(build):
    quiet = {"stdout": subprocess.DEVNULL, "check": True}
    subprocess.run(["cmake", "-S", os.path.join(HERE, ".."), "-B", build], **quiet)
    subprocess.run(["cmake", "--build", build, "--target", "ook_mqtt", "ook_radiod", "ook_send", "simboard-run"],
                   **quiet)
    found = {"bridge": os.path.join(build, "tools", "ook_mqtt"), "service": os.path.join(build, "tools", "ook_radiod"),
             "send": os.path.join(build, "tools", "ook_send"), "board": os.path.join(build, "sim", "simboard-run"),
             "broker": shutil.which("mosquitto") or "/usr/sbin/mosquitto"}
    missing = [path for path in found.values() if not os.access(path, os.X_OK)]
    if missing:
        sys.exit("bridge_commands: missing %s (build ook_mqtt, ook_radiod, ook_send and simboard-run; "
                 "mosquitto is Debian's package)" % ", ".join(missing))
    return found


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def board_air_s(report_path):
    with open(report_path) as report:
        return json.load(report)["air"]["time_ns"] / 1e9


def through_the_bridge(found, folder, count):
    """(wall seconds, board air seconds, bridge CPU seconds) for count commands."""
    broker = Broker(folder)
    broker.start()
    report = os.path.join(folder, "service.json")
    service = os.path.join(folder, "service.sh")
    with open(service, "w") as script:
        script.write("#!/bin/sh\nexport SIMBOARD_PACE=realtime SIMBOARD_REPORT=/dev/null SIMBOARD_REPORT_JSON='%s'\n"
                     "exec '%s' '%s' \"$@\"\n" % (report, found["board"], found["service"]))
    os.chmod(service, 0o755)
    prefix = "bench/%d" % os.getpid()
    log_path = os.path.join(folder, "bridge.log")
    environment = {k: v for k, v in os.environ.items() if not k.startswith("SIMBOARD_")}
    with open(log_path, "w") as log:
        bridge = subprocess.Popen([found["bridge"], "--port", str(broker.port), "--prefix", prefix, "--verbose",
                                   "--radiod", service, "--socket", os.path.join(folder, "radio.sock"),
                                   "--spool", os.path.join(folder, "spool")],
                                  stdout=subprocess.DEVNULL, stderr=log, env=environment)
    try:
        client = Client(broker.port, "bench-%d" % os.getpid())
        client.subscribe(prefix + "/status")
        client.wait(lambda: b"online" in client.on(prefix + "/status"))
        cpu_before = cpu_seconds(bridge.pid)
        started = time.monotonic()
        client.publish_all(prefix + "/send", [json.dumps(COMMAND)] * count)
        done = "command %d sent" % count
        wait_until(lambda: done in open(log_path).read(), "the commands on air", timeout=count * 10)
        wall = time.monotonic() - started
        cpu = cpu_seconds(bridge.pid) - cpu_before
        client.close()
    finally:
        bridge.terminate()
        bridge.wait()
        broker.stop()
    with open(log_path) as log:
        if "not sent" in log.read():
            sys.exit("bridge_commands: a command was not sent; see " + log_path)
    return wall, board_air_s(report), cpu


def child_per_command(found, folder):
    """(wall seconds, board air seconds) of CHILD_RUNS ook_send runs."""
    wall = air = 0.0
    for run in range(CHILD_RUNS):
        report = os.path.join(folder, "child%d.json" % run)
        environment = dict(os.environ, SIMBOARD_PACE="realtime", SIMBOARD_REPORT="/dev/null",
                           SIMBOARD_REPORT_JSON=report)
        started = time.monotonic()
        subprocess.run([found["board"], found["send"], "--protocol", "1", "--bits", "24", "--", COMMAND["Data"]],
                       env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        wall += time.monotonic() - started
        air += board_air_s(report)
    return wall, air


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: bench/bridge_commands.py BUILD_FOLDER [COMMANDS]")
    found = programs(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 500
    with tempfile.TemporaryDirectory() as folder:
        wall, air, cpu = through_the_bridge(found, folder, count)
        child_wall, child_air = child_per_command(found, folder)
    frame_ms = 1000 * air / count
    cost_ms = 1000 * (wall - air) / count
    child_cost_ms = 1000 * (child_wall - child_air) / CHILD_RUNS
    print("== the bridge through mosquitto, the radio service on the board (real-time pace)")
    print("commands                   %d protocol-1 codes, 24 bits, 10 copies" % count)
    print("air time per frame         %.1f ms (the board's count)" % frame_ms)
    print("wall time per command      %.1f ms" % (1000 * wall / count))
    print("bridge cost per command    %.1f ms beyond the air time: %.1f %% of it" % (cost_ms, 100 * cost_ms / frame_ms))
    print("bridge CPU per command     %.2f ms" % (1000 * cpu / count))
    print("== beside it: ook_send started for each command, as the bridge used to send (%d runs)" % CHILD_RUNS)
    print("cost per command           %.1f ms beyond the air time: %.1f %% of it" %
          (child_cost_ms, 100 * child_cost_ms / (1000 * child_air / CHILD_RUNS)))


if __name__ == "__main__":
    main()
