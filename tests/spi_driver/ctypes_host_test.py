#!/usr/bin/env python3
"""spi_driver from a Python host: ctypes loads the library by its path and
drives the transceiver of the preloaded simulated board over the SPI master
alone, the way a host of any SPI device would. The host runs in the
target's own Python (see target_run.py).

The library and the board are named by the environment (set by CMake):
HOSTS_SPI_DRIVER and HOSTS_PRELOAD.
"""
import json
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from target_run import TARGET_PYTHON_GIVEN, clean_environment, run_python  # noqa: E402
import driver_records  # noqa: E402

SPI_DRIVER = os.environ.get("HOSTS_SPI_DRIVER", "")
PRELOAD = os.environ.get("HOSTS_PRELOAD", "")

# The host, written out at run time. It prints what it learnt, one fact a
# line, and leaves judging to the test.
HOST = textwrap.dedent('''\
    import ctypes
    import sys

    from driver_records import SpiConfig


    spi = ctypes.CDLL(sys.argv[1])
    spi.spi_byte.argtypes = [ctypes.c_int32]
    spi.spi_byte.restype = ctypes.c_int32
    spi.spi_init.argtypes = [ctypes.POINTER(SpiConfig)]
    spi.spi_init.restype = None


    def loaded(name):
        with open("/proc/self/maps") as maps:
            return any(name in line for line in maps)


    def read_register(address):
        spi.spi_select()
        spi.spi_byte(address)
        value = spi.spi_byte(0)
        spi.spi_deselect()
        return value


    def write_register(address, value):
        spi.spi_select()
        spi.spi_byte(0x80 | address)
        spi.spi_byte(value)
        spi.spi_deselect()


    print("spi_driver mapped", loaded("libspi_driver"))
    print("radio_driver mapped", loaded("libradio_driver"))
    print("sizeof spi_config", ctypes.sizeof(SpiConfig))
    print("lead_us at", SpiConfig.lead_us.offset)

    spi.spi_init_defaults()
    print("version 0x%02X" % read_register(0x10))

    # The default bus again, from the host's own record.
    bus = SpiConfig(7, 11, 10, 9, 0, 0, 0, 1, 1, 1)
    spi.spi_init(ctypes.byref(bus))
    print("RegSyncValue1 before 0x%02X" % read_register(0x2F))
    write_register(0x2F, 0x5A)
    print("RegSyncValue1 after 0x%02X" % read_register(0x2F))
    spi.spi_finished()
''')

EXPECTED_OUTPUT = (
    "spi_driver mapped True\n"
    "radio_driver mapped False\n"
    "sizeof spi_config 20\n"
    "lead_us at 8\n"
    "version 0x24\n"
    "RegSyncValue1 before 0x00\n"
    "RegSyncValue1 after 0x5A\n")


@unittest.skipUnless(TARGET_PYTHON_GIVEN, "no Python for the target: unpack one with scripts/pi-python")
class CtypesHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        host = os.path.join(cls.directory.name, "host.py")
        with open(host, "w") as script:
            script.write(HOST)
        driver_records.copy_beside(cls.directory.name)
        cls.report_path = os.path.join(cls.directory.name, "report.txt")
        cls.json_path = os.path.join(cls.directory.name, "report.json")
        environment = clean_environment({"SIMBOARD_REPORT": cls.report_path,
                                         "SIMBOARD_REPORT_JSON": cls.json_path})
        cls.run_result = run_python(host, [SPI_DRIVER], {"LD_PRELOAD": PRELOAD}, environment,
                                    capture_output=True, text=True, timeout=600)
        with open(cls.json_path) as report:
            cls.report = json.load(report)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def test_host_reads_the_version_and_a_stored_register(self):
        self.assertEqual(self.run_result.stderr, "")
        self.assertEqual(self.run_result.stdout, EXPECTED_OUTPUT)
        self.assertEqual(self.run_result.returncode, 0)

    # What the board saw, independently of what the host printed: the
    # host's four transactions on the default wiring, one register write,
    # both spi_init calls mapping the block through /dev/mem, nothing
    # stray. The first set-up makes cs an output while its latch is still
    # low, then drives it high: the chip counts that as an empty
    # transaction of its own.
    def test_board_saw_the_transactions_on_the_default_wiring(self):
        transceiver = self.report["transceiver"]
        self.assertEqual([transceiver[k] for k in ("cs", "sclk", "mosi", "miso")],
                         [7, 11, 10, 9])
        self.assertEqual(self.report["spi_transactions"], 1 + 4)
        writes = self.report["register_writes"]
        self.assertEqual(writes["count"], 1)
        self.assertEqual([(w["address"], w["value"]) for w in writes["last"]], [(0x2F, 0x5A)])
        self.assertEqual([m["device"] for m in self.report["gpio_mappings"]],
                         ["/dev/mem", "/dev/mem"])
        self.assertEqual(self.report["stray_accesses"], 0)
        self.assertTrue(os.path.getsize(self.report_path) > 0, "the text report went elsewhere")


if __name__ == "__main__":
    unittest.main()
