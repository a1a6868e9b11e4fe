#!/usr/bin/env python3
"""The Debian packages of one build, as a user of them sees them: cut with
cpack, their contents and control fields checked, lintian run, unpacked
into a scratch root, and a small C host of each library built against that
root through pkg-config and through find_package, then run on the
simulated board from the same root (under qemu for the Pi's systems).

Usage: packages_test.py BUILD_DIR ARCH SCRATCH_DIR    (ARCH: amd64, armhf, arm64)
"""
import json
import os
import shlex
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BUILD, ARCH, SCRATCH = (os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3]))
del sys.argv[1:4]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "mqtt"))
from target_run import library_folder, plain_path, run_emulated  # noqa: E402
from mqtt_wire import Client  # noqa: E402
CONSUMER = os.path.join(SOURCE, "tests", "packages", "consumer")
VERSION = "1.0.0"

# Per architecture: target triplet, C compiler, toolchain file, emulator.
TARGETS = {
    "amd64": ("x86_64-linux-gnu", "gcc", None, []),
    "armhf": ("arm-linux-gnueabihf", "arm-linux-gnueabihf-gcc", "armhf-toolchain.cmake",
              ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf"]),
    "arm64": ("aarch64-linux-gnu", "aarch64-linux-gnu-gcc", "aarch64-toolchain.cmake",
              ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]),
}
TRIPLET, CC, TOOLCHAIN, EMULATOR = TARGETS[ARCH]
LIBDIR = f"usr/lib/{TRIPLET}"
PYTHON_PACKAGE = "usr/lib/python3/dist-packages/rfm69_ook"


def docs(package):
    return {f"usr/share/doc/{package}/copyright", f"usr/share/doc/{package}/changelog.gz"}


def development(name):
    cmake = f"{LIBDIR}/cmake/{name}"
    return {f"usr/include/rfm69-ook/{name}.h", f"{LIBDIR}/lib{name}.so", f"{LIBDIR}/pkgconfig/{name}.pc",
            f"{cmake}/{name}Config.cmake", f"{cmake}/{name}ConfigVersion.cmake",
            f"{cmake}/{name}Targets.cmake", f"{cmake}/{name}Targets-none.cmake"} | (
        {"usr/include/rfm69-ook/rfm69_registers.h"} if name == "radio_driver" else set())


# The run-time package of each library, and the host of the consumer
# project that uses it.
LIBRARIES = {"radio_driver": ("libradio-driver1", "radio_host"), "spi_driver": ("libspi-driver1", "spi_host"),
             "ookframe": ("libookframe1", "frame_host")}

# Every file (not directory) each package holds, and nothing else.
CONTENTS = {
    "libradio-driver1": {f"{LIBDIR}/libradio_driver.so.1", f"{LIBDIR}/libradio_driver.so.{VERSION}"},
    "libspi-driver1": {f"{LIBDIR}/libspi_driver.so.1", f"{LIBDIR}/libspi_driver.so.{VERSION}"},
    "libookframe1": {f"{LIBDIR}/libookframe.so.1", f"{LIBDIR}/libookframe.so.{VERSION}"},
    "libradio-driver-dev": development("radio_driver") | {"usr/include/rfm69-ook/rfm69_registers.h"},
    "libspi-driver-dev": development("spi_driver"),
    "libookframe-dev": development("ookframe"),
    "rfm69-ook-tools": {"usr/bin/ook_send", "usr/bin/ook_receive", "usr/bin/spi_xfer", "usr/bin/simboard-run",
                        f"{LIBDIR}/rfm69-ook/libsimboard-preload.so", f"{LIBDIR}/rfm69-ook/simboard-run",
                        "usr/share/man/man1/ook_send.1.gz", "usr/share/man/man1/spi_xfer.1.gz",
                        "usr/share/man/man1/simboard-run.1.gz", "usr/share/man/man1/ook_receive.1.gz"}
                       | {f"usr/share/doc/rfm69-ook-tools/{name}" for name in ("README.md",
                          "docs/simulated-board.md", "docs/receiving.md", "docs/bus-speed.md")},
    "python3-rfm69-ook": {f"{PYTHON_PACKAGE}/{name}" for name in (
        "__init__.py", "__main__.py", "_families.py", "_frames.py", "_native.py", "_service.py", "cli.py",
        "compat.py", "py.typed", "radio.py")},
}
# Built with the tools: the radio service, its unit and its manual page.
RADIOD_PACKAGE = "rfm69-ook-radiod"
if os.path.exists(os.path.join(BUILD, "tools", "ook_radiod")):
    CONTENTS[RADIOD_PACKAGE] = {"usr/bin/ook_radiod", "usr/share/man/man1/ook_radiod.1.gz",
                                "usr/lib/systemd/system/ook_radiod.service",
                                f"usr/lib/sysusers.d/{RADIOD_PACKAGE}.conf"}
# Built where libmosquitto and cJSON are found.
MQTT_PACKAGE = "rfm69-ook-mqtt"
if os.path.exists(os.path.join(BUILD, "tools", "ook_mqtt")):
    CONTENTS[MQTT_PACKAGE] = {
        "usr/bin/ook_mqtt", "usr/share/man/man1/ook_mqtt.1.gz", "etc/rfm69-ook/ook_mqtt.conf",
        "usr/lib/systemd/system/ook_mqtt.service", f"usr/lib/sysusers.d/{MQTT_PACKAGE}.conf",
        f"usr/lib/udev/rules.d/60-{MQTT_PACKAGE}-gpio.rules", f"usr/share/doc/{MQTT_PACKAGE}/README.md"}
for package_name in CONTENTS:
    CONTENTS[package_name] |= docs(package_name)


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


def architecture(package):
    """The Python package is the same on every architecture."""
    return "all" if package == "python3-rfm69-ook" else ARCH


def deb_path(package):
    return os.path.join(BUILD, f"{package}_{VERSION}_{architecture(package)}.deb")


def root_path(*parts):
    return os.path.join(SCRATCH, "root", *parts)


def setUpModule():
    for name in os.listdir(BUILD):
        if name.endswith(".deb"):
            os.remove(os.path.join(BUILD, name))
    run(["cpack", "-G", "DEB"], cwd=BUILD)
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(root_path())
    for package in CONTENTS:
        run(["dpkg-deb", "-x", deb_path(package), root_path()])


def run_on_board(program, report_json, libdir):
    """Runs a host program on the preloaded board, with the libraries and
    the board of the directory given: natively through that directory's
    simboard-run, under qemu with the board preloaded."""
    environment = dict(os.environ, SIMBOARD_REPORT_JSON=report_json,
                       LD_LIBRARY_PATH=library_folder(libdir))
    options = dict(capture_output=True, text=True, timeout=600)
    if not EMULATOR:
        return subprocess.run([os.path.join(libdir, "rfm69-ook", "simboard-run"), program],
                              env=environment, **options)
    guest = {"LD_LIBRARY_PATH": environment.pop("LD_LIBRARY_PATH"),
             "LD_PRELOAD": os.path.join(libdir, "rfm69-ook", "libsimboard-preload.so")}
    return run_emulated(EMULATOR, [program], guest, environment, **options)


class Packages(unittest.TestCase):
    def test_each_package_holds_exactly_its_files(self):
        for package, expected in CONTENTS.items():
            listing = run(["dpkg-deb", "-c", deb_path(package)]).stdout
            print(f"\n{package}:\n{listing}", end="")
            files = {line.split()[5].removeprefix("./") for line in listing.splitlines()
                     if not line.startswith("d")}
            # The manuals' folder holds every page of docs/; the ones named must be there.
            manuals = {name for name in files - expected if name.startswith(f"usr/share/doc/{package}/docs/")}
            self.assertEqual(files - manuals, expected, package)

    def test_control_fields(self):
        for package in CONTENTS:
            fields = run(["dpkg-deb", "-f", deb_path(package), "Package", "Version", "Architecture"]).stdout
            self.assertEqual(fields, f"Package: {package}\nVersion: {VERSION}\nArchitecture: {architecture(package)}\n")

    def test_libraries_depend_on_the_c_library_alone(self):
        for package, _ in LIBRARIES.values():
            depends = run(["dpkg-deb", "-f", deb_path(package), "Depends"]).stdout.strip()
            self.assertRegex(depends, r"^libc6 \(>= 2\.[0-9]+(\.[0-9]+)?\)$", package)
        for name, runtime in (("libradio-driver-dev", "libradio-driver1"), ("libspi-driver-dev", "libspi-driver1"),
                              ("libookframe-dev", "libookframe1")):
            depends = run(["dpkg-deb", "-f", deb_path(name), "Depends"]).stdout
            self.assertIn(f"{runtime} (= {VERSION})", depends)

    def test_the_launcher_is_the_targets_and_linked_from_bin(self):
        link = root_path("usr", "bin", "simboard-run")
        self.assertEqual(os.path.realpath(link), root_path(LIBDIR, "rfm69-ook", "simboard-run"))
        machine = {"amd64": "Advanced Micro Devices X86-64", "armhf": "ARM", "arm64": "AArch64"}[ARCH]
        self.assertRegex(run(["readelf", "-h", os.path.realpath(link)]).stdout, rf"Machine:\s+{machine}")

    def test_runtime_packages_declare_their_soname(self):
        for library, (package, _) in LIBRARIES.items():
            control = os.path.join(SCRATCH, "control-" + package)
            run(["dpkg-deb", "-e", deb_path(package), control])
            with open(os.path.join(control, "shlibs")) as shlibs:
                self.assertEqual(shlibs.read(), f"lib{library} 1 {package} (>= {VERSION})\n")
            soname = run(["readelf", "-d", root_path(LIBDIR, f"lib{library}.so.{VERSION}")]).stdout
            self.assertIn(f"Library soname: [lib{library}.so.1]", soname)

    def test_lintian_has_nothing_to_say(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning"] + [deb_path(p) for p in CONTENTS],
                                capture_output=True, text=True)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual((tags, result.returncode), ([], 0), result.stdout + result.stderr)


    def test_the_python_package_depends_on_the_libraries(self):
        fields = run(["dpkg-deb", "-f", deb_path("python3-rfm69-ook"), "Depends", "Recommends"]).stdout
        self.assertEqual(fields, f"Depends: python3, libradio-driver1 (>= {VERSION}), libookframe1 (>= {VERSION})\n"
                                 "Recommends: rfm69-ook-tools\n")

    @unittest.skipUnless(ARCH == "amd64", "the build machine's Python runs the package on amd64 alone")
    def test_the_python_package_sends_on_the_board(self):
        report = os.path.join(SCRATCH, "python.json")
        environment = dict(os.environ, SIMBOARD_REPORT_JSON=report,
                           RFM69_OOK_RADIO_DRIVER=root_path(LIBDIR, "libradio_driver.so.1"),
                           RFM69_OOK_OOKFRAME=root_path(LIBDIR, "libookframe.so.1"),
                           RFM69_OOK_RADIOD=root_path("usr", "bin", "ook_radiod"),
                           LD_LIBRARY_PATH=library_folder(root_path(LIBDIR)),
                           RFM69_OOK_LAUNCHER=shlex.quote(root_path(LIBDIR, "rfm69-ook", "simboard-run")))
        # The unpacked folder goes on the path by itself: PYTHONPATH would
        # split a checkout whose path holds a colon.
        program = ("import sys\nsys.path.insert(0, %r)\nimport rfm69_ook\n"
                   "with rfm69_ook.Radio() as radio:\n    radio.send(b'\\xc0\\xff', 2)\n"
                   % root_path("usr", "lib", "python3", "dist-packages"))
        result = subprocess.run(["/usr/bin/python3", "-c", program], env=environment, capture_output=True,
                                text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(report) as facts:
            self.assertEqual(json.load(facts)["air"]["hex"], "c0ffc0ff")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, what, timeout=300):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.05)


def dpkg_root(root, group_lines):
    """An empty system of dpkg's own at root, with the host's users and the
    groups given, into which every package is installed by dpkg, the
    maintainer scripts run outside a chroot (DPKG_ROOT)."""
    shutil.rmtree(root, ignore_errors=True)
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "etc"):
        os.makedirs(os.path.join(root, folder))
    open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
    shutil.copy("/etc/passwd", os.path.join(root, "etc", "passwd"))
    with open(os.path.join(root, "etc", "group"), "w") as groups:
        groups.write(group_lines)
    return subprocess.run(["dpkg", "--root=" + root, "--force-script-chrootless", "--force-depends",
                           "--log=/dev/null", "-i"] + [deb_path(p) for p in CONTENTS],
                          capture_output=True, text=True)


def entries(path):
    with open(path) as listing:
        return {line.split(":")[0]: line.rstrip("\n").split(":") for line in listing}


@unittest.skipUnless(MQTT_PACKAGE in CONTENTS and ARCH == "amd64" and shutil.which("systemd-sysusers"),
                     "needs the bridge built, for the build machine, and systemd-sysusers")
class BridgePackage(unittest.TestCase):
    """The bridge's package installed by dpkg into a scratch root, as a new
    user gets it: its user, the gpio group, its unit, its settings."""

    def test_the_settings_are_a_conffile(self):
        control = os.path.join(SCRATCH, "control-" + MQTT_PACKAGE)
        run(["dpkg-deb", "-e", deb_path(MQTT_PACKAGE), control])
        with open(os.path.join(control, "conffiles")) as conffiles:
            self.assertEqual(conffiles.read(), "/etc/rfm69-ook/ook_mqtt.conf\n")
        depends = run(["dpkg-deb", "-f", deb_path(MQTT_PACKAGE), "Depends"]).stdout
        for needed in ("libmosquitto1", "libcjson1", f"rfm69-ook-tools (= {VERSION})", "systemd-sysusers"):
            self.assertIn(needed, depends)

    def test_install_makes_the_user_and_the_gpio_group_where_there_is_none(self):
        host_groups = "".join(line for line in open("/etc/group") if not line.startswith("gpio:"))
        root = os.path.join(SCRATCH, "dpkg-no-gpio")
        result = dpkg_root(root, host_groups)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        groups, users = entries(os.path.join(root, "etc/group")), entries(os.path.join(root, "etc/passwd"))
        # The bridge's user, and the radio service's that its unit runs as.
        for user in ["ook_mqtt"] + (["ook_radiod"] if RADIOD_PACKAGE in CONTENTS else []):
            with self.subTest(user=user):
                self.assertIn(user, groups["gpio"][3].split(","))
                self.assertEqual(users[user][3], groups[user][2])  # its own primary group
                self.assertEqual(users[user][5], "/nonexistent")
                self.assertLess(int(users[user][2]), 1000)  # a system user

    def test_install_keeps_a_gpio_group_the_system_has(self):
        host_groups = "".join(line for line in open("/etc/group") if not line.startswith("gpio:"))
        root = os.path.join(SCRATCH, "dpkg-gpio")
        result = dpkg_root(root, host_groups + "gpio:x:997:pi\n")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        gpio = entries(os.path.join(root, "etc/group"))["gpio"]
        members = ["ook_mqtt", "pi"] + (["ook_radiod"] if RADIOD_PACKAGE in CONTENTS else [])
        self.assertEqual((gpio[2], sorted(gpio[3].split(","))), ("997", sorted(members)))

    def test_udev_rules_give_the_gpio_devices_to_the_group(self):
        with open(root_path(f"usr/lib/udev/rules.d/60-{MQTT_PACKAGE}-gpio.rules")) as rules:
            text = rules.read()
        for device in ('KERNEL=="gpiomem"', 'KERNEL=="gpiomem[0-9]*"', 'KERNEL=="gpiochip[0-9]*"'):
            line = next((line for line in text.splitlines() if device in line), "")
            self.assertIn('GROUP="gpio", MODE="0660"', line, device)

    def test_systemd_analyze_verifies_the_units_as_installed(self):
        # The root stands for the system: systemd's own units from the build
        # machine, the packages' files on them; man finds the root's pages.
        root = os.path.join(SCRATCH, "systemd-root")
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree("/usr/lib/systemd/system", os.path.join(root, "usr/lib/systemd/system"), symlinks=True)
        for package in CONTENTS:
            run(["dpkg-deb", "-x", deb_path(package), root])
        units = ["ook_mqtt.service"] + (["ook_radiod.service"] if RADIOD_PACKAGE in CONTENTS else [])
        result = subprocess.run(["systemd-analyze", "verify", "--root=" + root] + units,
                                env=dict(os.environ, MANPATH=library_folder(os.path.join(root, "usr/share/man"))),
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    @unittest.skipUnless(shutil.which("mosquitto") or os.path.exists("/usr/sbin/mosquitto"), "needs mosquitto")
    def test_the_units_command_line_runs_against_mosquitto(self):
        """ExecStart as the unit has it, from the root, with the settings the
        user wrote into the installed conffile; ook_send from the same root
        on the simulated board (the board stands in for the Pi)."""
        with open(root_path("usr/lib/systemd/system/ook_mqtt.service")) as unit:
            command = shlex.split(re.search(r"^ExecStart=(.*)$", unit.read(), re.M).group(1))
        self.assertEqual(command, ["/usr/bin/ook_mqtt", "--config", "/etc/rfm69-ook/ook_mqtt.conf"])
        folder = tempfile.mkdtemp(dir=SCRATCH)
        port = free_port()
        with open(os.path.join(folder, "mosquitto.conf"), "w") as conf:
            conf.write(("user root\n" if os.geteuid() == 0 else "") +
                       "listener %d 127.0.0.1\nallow_anonymous true\n" % port)
        broker = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c",
                                   os.path.join(folder, "mosquitto.conf")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(broker.wait)
        self.addCleanup(broker.terminate)
        wait_for(lambda: _listening(port), "mosquitto")
        config = root_path(command[2].lstrip("/"))
        lamp = '{"Data":"0x5A3C96","Bits":24,"Protocol":1,"Pulse":350,"Repeat":2}'
        with open(config, "a") as conf:
            conf.write(f"port = {port}\nprefix = rfm69ook/scratch\nverbose = true\n"
                       f"switch.lamp.on = {lamp}\nswitch.lamp.off = {lamp}\n")
        watcher = Client(port, "watcher")
        self.addCleanup(watcher.close)
        watcher.subscribe("homeassistant/#")
        watcher.subscribe("rfm69ook/scratch/status")
        log_path = os.path.join(folder, "bridge.log")
        environment = {k: v for k, v in os.environ.items() if not k.startswith("SIMBOARD_")}
        # The root copied to a path ld.so cannot preload from: simboard-run
        # preloads the board through a descriptor, which the bridge closes
        # before it starts its own service; the service keeps the board.
        root = os.path.join(folder, "check out: a space", "root")
        shutil.copytree(root_path(), root, symlinks=True)
        environment["LD_LIBRARY_PATH"] = library_folder(os.path.join(root, LIBDIR))
        # The bridge never touches the chip: its service writes the report.
        environment["SIMBOARD_REPORT_JSON"] = os.path.join(folder, "air.json")
        with open(log_path, "w") as log:
            bridge = subprocess.Popen([os.path.join(root, "usr/bin/simboard-run"),
                                       os.path.join(root, command[0].lstrip("/")),
                                       command[1], os.path.join(root, command[2].lstrip("/"))],
                                      stdout=subprocess.DEVNULL, stderr=log, env=environment)
        self.addCleanup(bridge.wait)
        self.addCleanup(lambda: bridge.poll() is None and bridge.send_signal(signal.SIGTERM))
        topic = "homeassistant/switch/rfm69ook_scratch_lamp/config"
        wait_for_bridge(lambda: b"online" in watcher.on("rfm69ook/scratch/status") and watcher.on(topic),
                        "online, the lamp announced", log_path, bridge)
        announced = json.loads(watcher.on(topic)[0])
        self.assertEqual(announced["command_topic"], "rfm69ook/scratch/switch/lamp/set")
        watcher.publish("rfm69ook/scratch/switch/lamp/set", "ON")
        wait_for_bridge(lambda: "command 1 sent" in read_text(log_path), "command 1 sent", log_path, bridge)
        # The bridge's own service writes its report as it ends, with the bridge.
        bridge.send_signal(signal.SIGTERM)
        self.assertEqual(bridge.wait(timeout=300), 0)
        self.assertEqual([name for name in os.listdir(folder) if name.startswith("air.json")], ["air.json"])
        with open(os.path.join(folder, "air.json")) as facts:
            sent = json.load(facts)["air"]
        environment["SIMBOARD_REPORT_JSON"] = os.path.join(folder, "alone.json")
        run([root_path("usr/bin/simboard-run"), root_path("usr/bin/ook_send"), "--protocol", "1",
             "--bits", "24", "--pulse", "350", "--repeat", "2", "--", "0x5A3C96"], env=environment)
        with open(environment["SIMBOARD_REPORT_JSON"]) as facts:
            alone = json.load(facts)["air"]
        self.assertGreater(alone["bytes"], 0)
        self.assertEqual(sent["hex"], alone["hex"])


def read_text(path):
    with open(path) as text:
        return text.read()


def wait_for_bridge(predicate, what, log_path, bridge, timeout=300):
    """Until predicate holds; an error at once, with the bridge's log (its
    service's words are in it), when the bridge or its service ends or a
    command is not sent. The timeout guards against a hang."""
    deadline = time.monotonic() + timeout
    while not predicate():
        log = read_text(log_path)
        if bridge.poll() is not None or any(sign in log for sign in (" before it served", " not sent")) or \
                time.monotonic() > deadline:
            raise AssertionError("waited in vain for %s; the bridge logged:\n%s" % (what, log))
        time.sleep(0.05)


def _listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class HostChecks:
    """Builds and runs the two hosts; libdir holds the libraries and the board."""
    libdir = None

    def check_radio_host(self, program):
        report = os.path.join(SCRATCH, os.path.basename(program) + ".json")
        result = run_on_board(program, report, self.libdir)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(result.stdout.startswith("radio_init\nreset...\nreading radiover...\n36\n"), result.stdout)
        self.assertIn("irqflags1,2=", result.stdout)
        with open(report) as facts:
            self.assertEqual(json.load(facts)["air"]["hex"], "c0ffee42" * 3)

    def check_spi_host(self, program):
        result = run_on_board(program, os.path.join(SCRATCH, os.path.basename(program) + ".json"), self.libdir)
        self.assertEqual((result.returncode, result.stdout), (0, "24\n"), result.stderr)

    def check_frame_host(self, program):
        # Protocol 1's 0101 at 350 us bits: 1000 1110 1000 1110, the sync's
        # pulse, and its 31 bits off after the frame.
        result = run_on_board(program, os.path.join(SCRATCH, os.path.basename(program) + ".json"), self.libdir)
        self.assertEqual((result.returncode, result.stdout), (0, "11200 17 31 8e8e80\n"), result.stderr)

    def build_with_pkg_config(self, environment, include_dir, suffix):
        checks = {"radio_host": self.check_radio_host, "spi_host": self.check_spi_host,
                  "frame_host": self.check_frame_host}
        for library, (_, host) in LIBRARIES.items():
            check = checks[host]
            flags = shlex.split(run(["pkg-config", "--cflags", "--libs", library], env=environment).stdout)
            self.assertIn("-I" + include_dir, flags)
            program = os.path.join(SCRATCH, f"{host}-{suffix}")
            run([CC, "-std=c11", "-Wall", "-Wextra", "-Werror", os.path.join(CONSUMER, host + ".c"),
                 "-o", program] + flags)
            check(program)


class HostsOfTheInstalledPackages(HostChecks, unittest.TestCase):
    libdir = root_path(LIBDIR)

    def test_through_pkg_config(self):
        # pkgconf 1.8 prefixes a sysroot that holds a space twice: the root
        # is given by a path with none.
        root = plain_path(root_path())
        environment = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=root,
                           PKG_CONFIG_LIBDIR=os.path.join(root, LIBDIR, "pkgconfig"))
        self.build_with_pkg_config(environment, os.path.join(root, "usr", "include", "rfm69-ook"), "pkg-config")

    def test_through_find_package(self):
        build = os.path.join(SCRATCH, "consumer")
        configure = ["cmake", "-S", CONSUMER, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DCMAKE_PREFIX_PATH=" + root_path("usr")]
        if TOOLCHAIN:
            configure += ["--toolchain", os.path.join(SOURCE, "cmake", TOOLCHAIN)]
        run(configure)
        run(["cmake", "--build", build])
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            text = cache.read()
        for library in LIBRARIES:
            self.assertIn(f"{library}_DIR:PATH={root_path(LIBDIR, 'cmake', library)}\n", text)
        self.check_radio_host(os.path.join(build, "radio_host"))
        self.check_spi_host(os.path.join(build, "spi_host"))
        self.check_frame_host(os.path.join(build, "frame_host"))


class StagedInstall(HostChecks, unittest.TestCase):
    """cmake --install --prefix elsewhere than configured: the pkg-config
    files name the prefix they were installed under."""
    stage = os.path.join(SCRATCH, "stage")
    libdir = os.path.join(stage, LIBDIR.removeprefix("usr/"))

    def test_through_pkg_config(self):
        run(["cmake", "--install", BUILD, "--prefix", self.stage])
        environment = dict(os.environ, PKG_CONFIG_LIBDIR=library_folder(os.path.join(self.libdir, "pkgconfig")))
        environment.pop("PKG_CONFIG_SYSROOT_DIR", None)
        self.build_with_pkg_config(environment, os.path.join(self.stage, "include", "rfm69-ook"), "staged")


if __name__ == "__main__":
    if ARCH not in TARGETS:
        sys.exit(__doc__)
    unittest.main(verbosity=2)
