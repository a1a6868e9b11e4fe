#!/usr/bin/env python3
"""Host programs of radio_driver run under the preloaded simulated board.

The programs are named by the environment (set by CMake, read by
board_hosts.py). The Python hosts run in the target's own Python.
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import (EXIT_FATAL, EXIT_USAGE, RADIO_DRIVER, SEND_PAYLOAD, SPI_XFER,  # noqa: E402
                         USAGE, BoardRun, run_python_host, run_target)
from driver_trace import (burst_start_trace, init_trace, ook_send_start_trace, ook_send_trace,  # noqa: E402
                          poll_failure, transmit_trace)
import driver_records  # noqa: E402
from target_run import TARGET_PYTHON_GIVEN  # noqa: E402

HELP_START = (b"usage: ook_send [OPTIONS] PAYLOAD [COUNT]\n"
              b"Sends PAYLOAD COUNT times (1 to 255, default 1) as one OOK burst through the\n"
              b"RFM69 transceiver, tracing each step of the driver on standard output.\n")


class CliArguments(unittest.TestCase):
    """Bad input is refused before the library is called: no board needed."""

    def test_bad_arguments_print_usage_and_exit_2(self):
        cases = [
            ([], "no payload given"),
            ([""], "the payload is empty"),
            (["c0fg"], "the payload is not hex"),
            (["0x12"], "the payload is not hex"),
            (["-1"], "the payload is not hex"),
            (["abc"], "the payload has an odd number of hex digits"),
            (["00" * 33], "the payload is longer than 32 bytes"),
            (["12", "0"], "COUNT must be 1 to 255"),
            (["12", "256"], "COUNT must be 1 to 255"),
            (["12", "99999999999999999999"], "COUNT must be 1 to 255"),
            (["12", "eight"], "COUNT is not a number"),
            (["12", "-1"], "COUNT is not a number"),
            (["12", ""], "COUNT is not a number"),
            (["12", "8", "extra"], "too many arguments"),
            (["--", "--help"], "the payload is not hex"),
        ]
        for arguments, problem in cases:
            with self.subTest(arguments=arguments):
                result = run_target(arguments, preload=False)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, b"ook_send: " + problem.encode() + b"\n" + USAGE)
                self.assertEqual(result.returncode, EXIT_USAGE)

    def test_help_prints_usage_on_stdout(self):
        for arguments in (["--help"], ["--help", "12"], ["12", "--help"]):
            with self.subTest(arguments=arguments):
                result = run_target(arguments, preload=False)
                self.assertTrue(result.stdout.startswith(HELP_START), result.stdout)
                self.assertEqual((result.stderr, result.returncode), (b"", 0))


class CliOnBoard(BoardRun):
    PAYLOAD = bytes.fromhex("c0ffee42")

    def test_sends_the_payload_eight_times(self):
        result = run_target([self.PAYLOAD.hex(), "8"],
                            self.report_settings(SIMBOARD_VCD=self.vcd_path))
        self.assertEqual(result.stdout, ook_send_trace(len(self.PAYLOAD)))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
        self.assert_air(self.PAYLOAD, 8)
        report = self.report_json()
        self.assertEqual([m["mode"] for m in report["mode_changes"]],
                         ["standby", "transmit", "standby"])
        self.assertEqual(report["vcd"], self.vcd_path)
        self.assert_bursts_decoded(self.PAYLOAD, 8)

    def test_longest_payload_once_in_hex_of_either_case(self):
        payload = bytes(range(0xE0, 0x100))
        result = run_target([payload.hex().upper()], self.report_settings())
        self.assertEqual(result.stdout, ook_send_trace(32))
        self.assertEqual(result.returncode, 0)
        self.assert_air(payload, 1)

    def test_report_goes_to_stderr_by_default(self):
        result = run_target(["01"])
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stderr.startswith(b"simboard report\n"), result.stderr)
        self.assertIn(b"  on air           1 bytes in ", result.stderr)

    def test_a_missing_or_stuck_chip_ends_in_the_poll_failure(self):
        payload = "0102"
        cases = [
            ("absent", init_trace(0), poll_failure(0x27, 0x80, 0x80)),
            ("stuck-high", ook_send_start_trace(0xFF) + burst_start_trace(2),
             poll_failure(0x28, 0x20, 0x00)),
        ]
        for chip, trace, message in cases:
            with self.subTest(chip=chip):
                result = run_target([payload, "3"], self.report_settings(SIMBOARD_CHIP=chip))
                self.assertEqual(result.stdout, trace.encode())
                self.assertEqual(result.stderr, message)
                self.assertEqual(result.returncode, EXIT_FATAL)
                # The report is written at exit on this path as well.
                self.assertEqual(self.report_json()["transceiver"]["chip"], chip)
                self.assertEqual(self.report_json()["air"]["bytes"], 0)


SPI_XFER_USAGE = (b"usage: spi_xfer [--help] HEX\n"
                  b"Selects the SPI device on GPIO 7, 11, 10 and 9, clocks out HEX (1 to 255\n"
                  b"bytes written as pairs of hex digits) and prints the bytes received.\n")


class SpiXfer(BoardRun):
    """spi_driver's command-line host against the board's RFM69."""

    def xfer(self, arguments, preload=True):
        return run_target(arguments, self.report_settings(), preload, program=SPI_XFER)

    def test_reads_the_version_register_in_one_transaction(self):
        result = self.xfer(["1000"])
        self.assertEqual((result.stdout, result.stderr, result.returncode), (b"00 24\n", b"", 0))
        self.assertEqual(self.report_json()["spi_transactions"], 2)  # with the start-up select

    def test_a_write_transaction_reaches_the_register(self):
        # RegSyncValue1: MISO gives 0 for the address, then the old content 0.
        self.assertEqual(self.xfer(["af5a"]).stdout, b"00 00\n")
        self.assertEqual(self.report_json()["register_writes"],
                         {"count": 1, "last": [{"address": 0x2F, "name": None, "value": 0x5A}]})

    def test_bad_arguments_print_usage_and_exit_2(self):
        cases = [([], "give exactly one HEX argument"), (["10", "00"], "give exactly one HEX argument"),
                 (["1g"], "the payload is not hex"), (["00" * 256], "the payload is longer than 255 bytes"),
                 (["--colour", "00"], "unknown option --colour (see --help)"),
                 (["--help=yes"], "--help takes no value (see --help)")]
        for arguments, problem in cases:
            with self.subTest(arguments=arguments):
                result = self.xfer(arguments, preload=False)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, b"spi_xfer: " + problem.encode() + b"\n" + SPI_XFER_USAGE)
                self.assertEqual(result.returncode, EXIT_USAGE)


class BoardSettings(BoardRun):
    def test_bad_settings_exit_2_before_the_host_runs(self):
        missing = os.path.join(self.folder.name, "no-such-folder", "file")
        cases = [
            ("SIMBOARD_RFM69_VERSION", "256", "not a version 0..255 (decimal or 0x hex)"),
            ("SIMBOARD_RFM69_VERSION", "0x1g", "not a version 0..255 (decimal or 0x hex)"),
            ("SIMBOARD_RFM69_VERSION", "", "not a version 0..255 (decimal or 0x hex)"),
            ("SIMBOARD_CHIP", "missing", "not one of present, absent, stuck-high"),
            ("SIMBOARD_PACE", "slow", "not one of fast, realtime, model"),
            ("SIMBOARD_SOC", "pi6", "not one of pi1, pi2, pi3, pi4, pi5"),
            ("SIMBOARD_DEVICES", "mem,gpio", "not a comma-separated list of mem, gpiomem, "
                                              "gpiomem0..gpiomem4, gpiochip"),
            ("SIMBOARD_RECORD_PINS", "7,,9", "not a comma-separated list of GPIO numbers 0..53"),
            ("SIMBOARD_RECORD_PINS", "54", "not a comma-separated list of GPIO numbers 0..53"),
            ("SIMBOARD_RECORD_PINS", "0x7", "not a comma-separated list of GPIO numbers 0..53"),
            ("SIMBOARD_RECORD_PINS", "7,9,7", "a GPIO number appears twice"),
            ("SIMBOARD_VCD", "", "empty path"),
            ("SIMBOARD_VCD", missing, "cannot create: No such file or directory"),
            ("SIMBOARD_REPORT", missing, "cannot create: No such file or directory"),
            ("SIMBOARD_REPORT_JSON", missing, "cannot create: No such file or directory"),
            ("SIMBOARD_IQ", "", "empty path"),
            ("SIMBOARD_IQ", missing, "cannot create: No such file or directory"),
            ("SIMBOARD_IQ_RATE", "9999", "not a sample rate 10000..10000000 (samples per second)"),
            ("SIMBOARD_IQ_RATE", "10000001", "not a sample rate 10000..10000000 (samples per second)"),
            ("SIMBOARD_IQ_RATE", "0x10000", "not a sample rate 10000..10000000 (samples per second)"),
            ("SIMBOARD_IQ_OFFSET", "1.5", "not a frequency offset in Hz (a whole number, below half "
                                          "the sample rate)"),
            ("SIMBOARD_IQ_OFFSET", "-", "not a frequency offset in Hz (a whole number, below half "
                                        "the sample rate)"),
            ("SIMBOARD_IQ_SNR", "61", "not a signal-to-noise ratio 0..60 (dB)"),
            ("SIMBOARD_IQ_SNR", "-3", "not a signal-to-noise ratio 0..60 (dB)"),
            ("SIMBOARD_IQ_SNR", "20", "needs SIMBOARD_IQ, the recording it describes"),
            ("SIMBOARD_AIR_IN", "remote.wav", "not an I/Q file (NAME.cu8) nor an rtl_433 pulse file (NAME.ook)"),
            ("SIMBOARD_AIR_IN", missing + ".cu8", "cannot read: No such file or directory"),
            ("SIMBOARD_AIR_IN", missing + ".ook", "cannot read: No such file or directory"),
            ("SIMBOARD_AIR_IN_RATE", "9999", "not a sample rate 10000..10000000 (samples per second)"),
            ("SIMBOARD_AIR_IN_FREQ", "433.92M", "not a frequency in MHz (1..6000, e.g. 433.92)"),
            ("SIMBOARD_AIR_IN_FREQ", "0.5", "not a frequency in MHz (1..6000, e.g. 433.92)"),
            ("SIMBOARD_AIR_IN_LEVEL", "-130", "not a level in dBm, -127..0 (e.g. -70)"),
            ("SIMBOARD_AIR_IN_LEVEL", "3", "not a level in dBm, -127..0 (e.g. -70)"),
            ("SIMBOARD_AIR_IN_NOISE", "-1.2.3", "not a noise level in dBm, -140..0 (e.g. -100)"),
            ("SIMBOARD_AIR_IN_START", "-5", "not a board time in ms, 0..3600000"),
            ("SIMBOARD_AIR_IN_LEVEL", "-70", "needs SIMBOARD_AIR_IN, the input it describes"),
            ("SIMBOARD_DIO2", "54", "not a GPIO number 0..53, nor none (not wired)"),
            ("SIMBOARD_DIO2", "gpio24", "not a GPIO number 0..53, nor none (not wired)"),
            ("SIMBOARD_COLOUR", "red", "unknown setting (known: RFM69_VERSION, CHIP, PACE, VCD, "
                                       "RECORD_PINS, REPORT, REPORT_JSON, SOC, IQ, IQ_RATE, "
                                       "IQ_OFFSET, IQ_SNR, DEVICES, AIR_IN, AIR_IN_RATE, AIR_IN_FREQ, "
                                       "AIR_IN_LEVEL, AIR_IN_NOISE, AIR_IN_START, DIO2)"),
        ]
        temporary = os.path.join(self.folder.name, "tmp")
        os.mkdir(temporary)
        for name, value, problem in cases:
            with self.subTest(name=name, value=value):
                result = run_target(["01"], {name: value, "TMPDIR": temporary})
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr,
                                 ("simboard: %s=%s: %s\n" % (name, value, problem)).encode())
                self.assertEqual(result.returncode, EXIT_USAGE)
                self.assertEqual(os.listdir(temporary), [], "a refused run leaves nothing behind")

    def test_offset_must_stay_below_half_the_sample_rate(self):
        recording = os.path.join(self.folder.name, "air.cu8")
        for rate, offset, refused in [(None, "125000", True), ("1000000", "-499999", False),
                                      ("1000000", "-500000", True)]:
            with self.subTest(rate=rate, offset=offset):
                settings = {"SIMBOARD_IQ": recording, "SIMBOARD_IQ_OFFSET": offset,
                            "SIMBOARD_REPORT": self.report_path}
                if rate is not None:
                    settings["SIMBOARD_IQ_RATE"] = rate
                result = run_target(["01"], settings)
                if refused:
                    self.assertEqual(result.stderr, ("simboard: SIMBOARD_IQ_OFFSET=%s: the carrier offset "
                                                     "must stay below half the sample rate\n" % offset).encode())
                    self.assertEqual((result.stdout, result.returncode), (b"", EXIT_USAGE))
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)

    def test_version_reaches_the_driver(self):
        for setting, version in [("0x23", 0x23), ("37", 37), ("0X24", 0x24)]:
            with self.subTest(setting=setting):
                result = run_target(["a5"], self.report_settings(SIMBOARD_RFM69_VERSION=setting))
                self.assertEqual(result.stdout, ook_send_trace(1, version))
                self.assertEqual(result.returncode, 0)

    def test_soc_sets_where_the_driver_maps_the_block(self):
        for soc, offset in [("pi1", 0x20200000), ("pi2", 0x3F200000), ("pi4", 0xFE200000)]:
            with self.subTest(soc=soc):
                result = run_target(["5a", "2"], self.report_settings(SIMBOARD_SOC=soc))
                self.assertEqual(result.stdout, ook_send_trace(1))
                mappings = self.report_json()["gpio_mappings"]
                self.assertEqual(mappings, [{"device": "/dev/mem", "offset": offset, "failed": False}])
                self.assert_air(b"\x5a", 2)

    def test_realtime_pace_sends_the_same_bytes(self):
        # One byte a copy: on real time a host held up inside a copy's FIFO
        # write for longer than the FIFO takes to drain leaves the chip
        # stopped with the rest of that copy, fewer bytes than the start
        # threshold (the copy's length - 1). After the last copy it would
        # never start again, and the driver's wait would end with 255. A
        # one-byte copy restarts it in every case, however slow the host.
        result = run_target(["a5", "4"], self.report_settings(SIMBOARD_PACE="realtime"))
        # However late the host reads the flags, the unlimited format never
        # sets PacketSent, and the FIFO is empty.
        self.assertEqual(result.stdout, ook_send_trace(1),
                         "status %d, stderr %r" % (result.returncode, result.stderr))
        self.assertEqual(result.returncode, 0)
        self.assert_air(b"\xa5", 4)
        self.assertEqual(self.report_json()["board"]["pace"], "realtime")

    def test_model_pace_times_the_bus_with_the_socs_costs(self):
        # Pi 4: a store 4 ns, a load 55 ns; a clock cycle is two loads and
        # three stores, and the chip's 50 ns limits all hold.
        result = run_target(["5a", "2"], self.report_settings(SIMBOARD_PACE="model", SIMBOARD_SOC="pi4"))
        self.assertEqual(result.stdout, ook_send_trace(1))
        self.assertEqual(result.returncode, 0)
        self.assert_air(b"\x5a", 2)
        report = self.report_json()
        self.assertEqual(report["board"]["pace"], "model")
        self.assertEqual((report["board"]["store_ns"], report["board"]["load_ns"]), (4, 55))
        self.assertEqual(report["spi_timing"]["violations"], 0)
        self.assertEqual(report["spi_timing"]["shortest_cycle_ns"], 122)
        self.assertIn("  SPI timing       no violation, clock up to 8.197 MHz (shortest cycle 122 ns)\n",
                      self.report_text())

    def test_record_pins_chooses_the_signals_of_the_waveform(self):
        result = run_target(["01"], self.report_settings(SIMBOARD_VCD=self.vcd_path,
                                                         SIMBOARD_RECORD_PINS="11,7,4"))
        self.assertEqual(result.returncode, 0)
        with open(self.vcd_path) as vcd:
            names = re.findall(r"\$var\s+\S+\s+\d+\s+\S+\s+(\S+)\s+\$end", vcd.read())
        self.assertEqual(sorted(names), ["cs", "gpio4", "sclk"])


HOST_PROGRAM = r'''
import ctypes, sys
from driver_records import SpiConfig

assert ctypes.sizeof(SpiConfig) == 20
radio = ctypes.CDLL("libradio_driver.so")
config = SpiConfig.in_dll(radio, "radioConfig")
config.lead_us = config.sample_us = config.clock_us = 1
for assignment in sys.argv[3:]:
    name, value = assignment.split("=")
    setattr(config, name, int(value))
payload = bytes.fromhex(sys.argv[1])
radio.radio_init()
radio.radio_transmitter(0)
radio.radio_transmit((ctypes.c_uint8 * len(payload)).from_buffer_copy(payload),
                     len(payload), int(sys.argv[2]))
radio.radio_standby()
radio.radio_finished()
'''


LAYOUT_PROGRAM = r'''
import ctypes
from driver_records import RadioState, SpiConfig

radio = ctypes.CDLL("libradio_driver.so")
config = SpiConfig.in_dll(radio, "radioConfig")
print(ctypes.sizeof(SpiConfig), SpiConfig.lead_us.offset,
      *[getattr(config, name) for name, _ in SpiConfig._fields_])
data = RadioState.in_dll(radio, "radio_data")
print(ctypes.sizeof(RadioState), data.modulation, data.mode,
      ctypes.c_uint8.in_dll(radio, "gpio_sim").value)
radio.radio_init()
print(data.modulation, data.mode)
'''


# The systems a new user may have, by their SIMBOARD_ settings, and the way
# the driver must reach the pins on each.
OVERVIEW_PAYLOAD = bytes.fromhex("c0ffee42")
SYSTEMS = [
    ("pi4", {"SIMBOARD_SOC": "pi4"}, {"kind": "mapping", "device": "/dev/mem", "lines": []}),
    ("pi5", {"SIMBOARD_SOC": "pi5"}, {"kind": "mapping", "device": "/dev/gpiomem0", "lines": []}),
    ("pi5 as root without gpiomem0", {"SIMBOARD_SOC": "pi5", "SIMBOARD_DEVICES": "mem"},
     {"kind": "mapping", "device": "/dev/mem", "lines": []}),
    ("pi5 locked down", {"SIMBOARD_SOC": "pi5", "SIMBOARD_DEVICES": "gpiochip"},
     {"kind": "character device", "device": "/dev/gpiochip0", "lines": [7, 9, 10, 11, 22, 25, 27]}),
    ("pi4 locked down", {"SIMBOARD_SOC": "pi4", "SIMBOARD_DEVICES": "gpiochip"},
     {"kind": "character device", "device": "/dev/gpiochip0", "lines": [7, 9, 10, 11, 22, 25, 27]}),
]


class OtherSystems(BoardRun):
    """The demo host on a Pi 5 and on locked-down systems: the same trace and
    the same bytes on air as on a Pi 4."""

    def test_demo_host_sends_the_same_bytes_on_every_system(self):
        on_air = {}
        for name, settings, way in SYSTEMS:
            with self.subTest(system=name):
                result = run_target([OVERVIEW_PAYLOAD.hex(), "8"], self.report_settings(**settings))
                self.assertEqual(result.stdout, ook_send_trace(len(OVERVIEW_PAYLOAD)))
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 0)
                self.assert_air(OVERVIEW_PAYLOAD, 8)
                self.assertEqual(self.report_json()["way"], way)
                on_air[name] = self.report_json()["air"]["hex"]
        self.assertEqual(len(set(on_air.values())), 1, on_air)

    def test_report_names_the_way_to_the_pins(self):
        result = run_target(["01"], self.report_settings(SIMBOARD_SOC="pi5", SIMBOARD_DEVICES="gpiochip"))
        self.assertEqual(result.returncode, 0)
        self.assertIn("  board            pi5, fast pace", self.report_text())
        self.assertIn("  GPIO block       never mapped\n"
                      "  way to the pins  GPIO character device /dev/gpiochip0, lines 7 9 10 11 22 25 27\n",
                      self.report_text())

    def test_a_pi5_without_any_way_says_what_to_do(self):
        result = run_target(["01"], self.report_settings(SIMBOARD_SOC="pi5", SIMBOARD_DEVICES="gpiomem1"))
        self.assertEqual(result.stdout, b"radio_init\ncan't open /dev/mem \n")
        self.assertEqual(result.stderr, b"gpio: /dev/gpiomem0 refused access: add the user to the gpio "
                                        b"group (then log in again), or run as root\n")
        self.assertEqual(result.returncode, EXIT_FATAL)
        self.assertEqual(self.report_json()["gpio_mappings"], [])


MACHINE_PROGRAM = r'''
with open("/proc/self/exe", "rb") as interpreter:
    print(interpreter.read(20).hex())
'''


def elf_class_and_machine(header):
    """EI_CLASS and e_machine of an ELF header (little-endian)."""
    return header[4], int.from_bytes(header[18:20], "little")


@unittest.skipUnless(TARGET_PYTHON_GIVEN, "no Python for the target: unpack one with scripts/pi-python")
class PythonHosts(BoardRun):
    PAYLOAD = bytes.fromhex("2dd4beef")

    def test_python_is_built_for_the_librarys_machine(self):
        path = os.path.join(self.folder.name, "machine.py")
        with open(path, "w") as host:
            host.write(MACHINE_PROGRAM)
        result = run_python_host(path, [], {})
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(RADIO_DRIVER, "rb") as library:
            expected = elf_class_and_machine(library.read(20))
        self.assertEqual(elf_class_and_machine(bytes.fromhex(result.stdout.decode())), expected)

    def test_exported_data_as_a_host_binds_it(self):
        path = os.path.join(self.folder.name, "layout.py")
        with open(path, "w") as host:
            host.write(LAYOUT_PROGRAM)
        driver_records.copy_beside(self.folder.name)
        result = run_python_host(path, [], self.report_settings())
        self.assertEqual(result.stdout, b"20 8 7 11 10 9 0 0 0 0 0 0\n2 0 0 0\n" +
                         init_trace().encode() + b"0 4\n")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def write_host(self):
        path = os.path.join(self.folder.name, "host.py")
        with open(path, "w") as host:
            host.write(HOST_PROGRAM)
        driver_records.copy_beside(self.folder.name)
        return path

    def test_host_bound_by_name_sends_eight_copies(self):
        result = run_python_host(self.write_host(), [self.PAYLOAD.hex(), "8"],
                                 self.report_settings(SIMBOARD_VCD=self.vcd_path))
        self.assertEqual(result.stdout, transmit_trace(self.PAYLOAD, 8))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)
        self.assert_air(self.PAYLOAD, 8)
        self.assert_bursts_decoded(self.PAYLOAD, 8)

    def test_chip_follows_the_hosts_wiring(self):
        # The library is loaded with RTLD_LOCAL; the board still finds radioConfig.
        wiring = ["cs=8", "sclk=21", "mosi=20", "miso=19", "select_level=1", "cpol=1"]
        result = run_python_host(self.write_host(), [self.PAYLOAD.hex(), "3"] + wiring,
                                 self.report_settings(SIMBOARD_VCD=self.vcd_path))
        self.assertEqual(result.stdout, transmit_trace(self.PAYLOAD, 3))
        self.assertEqual(result.returncode, 0)
        self.assert_air(self.PAYLOAD, 3)
        transceiver = self.report_json()["transceiver"]
        self.assertEqual((transceiver["cs"], transceiver["sclk"], transceiver["mosi"],
                          transceiver["miso"], transceiver["select_level"], transceiver["cpol"]),
                         (8, 21, 20, 19, 1, 1))
        self.assert_bursts_decoded(self.PAYLOAD, 3, "clk=sclk:mosi=mosi:miso=miso:cs=cs:"
                                                    "cpol=1:cs_polarity=active-high")

    def test_example_script_sends_its_payload(self):
        environment = self.report_settings()
        result = run_python_host(SEND_PAYLOAD, ["--library", RADIO_DRIVER, "00ff", "5"],
                                 environment)
        self.assertEqual(result.stdout, transmit_trace(bytes.fromhex("00ff"), 5))
        self.assertEqual(result.returncode, 0)
        self.assert_air(b"\x00\xff", 5)

    def test_example_script_sends_the_same_bytes_on_every_system(self):
        for name, settings, way in SYSTEMS:
            with self.subTest(system=name):
                result = run_python_host(SEND_PAYLOAD, ["--library", RADIO_DRIVER, OVERVIEW_PAYLOAD.hex(), "8"],
                                         self.report_settings(**settings))
                self.assertEqual(result.stdout, transmit_trace(OVERVIEW_PAYLOAD, 8))
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, 0)
                self.assert_air(OVERVIEW_PAYLOAD, 8)
                self.assertEqual(self.report_json()["way"], way)


if __name__ == "__main__":
    unittest.main()
