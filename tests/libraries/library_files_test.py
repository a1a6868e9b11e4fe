#!/usr/bin/env python3
"""The shipped library files: what they need at run time, what they export,
and, for the Pi, the instruction set they are built for.

Usage: library_files_test.py RADIO_DRIVER SPI_DRIVER host|armhf
"""
import re
import subprocess
import sys
import unittest

RADIO, SPI, ARCH = sys.argv[1:4]
del sys.argv[1:4]

RADIO_FUNCTIONS = {
    "radio_init", "radio_reset", "radio_get_ver", "radio_modulation",
    "radio_transmitter", "radio_receiver", "radio_standby", "radio_finished",
    "radio_transmit", "radio_send_payload",
    "HRF_writereg", "HRF_readreg", "HRF_writefifo_burst", "HRF_readfifo_burst",
    "HRF_checkreg", "HRF_pollreg", "HRF_clear_fifo",
    "spi_init", "spi_init_defaults", "spi_select", "spi_deselect", "spi_byte",
    "spi_frame", "spi_finished",
    "gpio_init", "gpio_setin", "gpio_setout", "gpio_high", "gpio_low",
    "gpio_write", "gpio_read", "gpio_finished",
    "delay", "delaysec", "delayms", "delayus",
}
RADIO_DATA = {"radioConfig": (20, True), "radio_data": (2, True), "gpio_sim": (1, False)}
SPI_FUNCTIONS = {
    "spi_init_defaults", "spi_init", "spi_finished", "spi_select", "spi_deselect",
    "spi_byte", "spi_frame", "gpio_init", "gpio_setin", "gpio_setout", "gpio_high",
    "gpio_low", "gpio_write", "gpio_read",
}
# Instructions that ARMv6 does not have.
ARMV7_ONLY = {"movw", "movt", "ubfx", "sbfx", "bfi", "bfc", "rbit", "dmb", "dsb",
              "isb", "sdiv", "udiv", "cbz", "cbnz", "it", "ite", "itt", "mls", "pld"}


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def dynamic_symbols(path):
    """Defined dynamic symbols: name -> (type, size, section index)."""
    found = {}
    for line in run("readelf", "-W", "--dyn-syms", path).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[6] != "UND":
            name = fields[7].split("@")[0]
            if fields[3] in ("FUNC", "OBJECT"):
                found[name] = (fields[3], int(fields[2], 0), int(fields[6]))
    return found


def section_flags(path):
    """Section index -> flags letters."""
    flags = {}
    for line in run("readelf", "-W", "-S", path).splitlines():
        match = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+([A-Za-z]*)", line)
        if match:
            flags[int(match.group(1))] = match.group(3)
    return flags


class RunTimeNeeds(unittest.TestCase):
    def test_only_the_c_library(self):
        for path in (RADIO, SPI):
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", run("readelf", "-d", path))
            self.assertEqual(needed, ["libc.so.6"], path)


class Exports(unittest.TestCase):
    def test_radio_driver_exports_exactly_its_interface(self):
        symbols = dynamic_symbols(RADIO)
        self.assertEqual(set(symbols), RADIO_FUNCTIONS | set(RADIO_DATA))
        for name in RADIO_FUNCTIONS:
            self.assertEqual(symbols[name][0], "FUNC", name)

    def test_radio_driver_data_sizes_and_storage(self):
        symbols = dynamic_symbols(RADIO)
        flags = section_flags(RADIO)
        for name, (size, writable) in RADIO_DATA.items():
            kind, actual_size, section = symbols[name]
            self.assertEqual((kind, actual_size), ("OBJECT", size), name)
            self.assertEqual("W" in flags[section], writable, name)

    def test_spi_driver_exports_fourteen_functions_and_no_data(self):
        symbols = dynamic_symbols(SPI)
        self.assertEqual(set(symbols), SPI_FUNCTIONS)
        self.assertTrue(all(kind == "FUNC" for kind, _, _ in symbols.values()))


@unittest.skipUnless(ARCH == "armhf", "built for the Pi only")
class PiInstructionSet(unittest.TestCase):
    def test_elf_header_is_32_bit_arm_eabi5_hard_float(self):
        for path in (RADIO, SPI):
            header = run("readelf", "-h", path)
            self.assertIn("ELF32", header)
            self.assertRegex(header, r"Machine:\s+ARM")
            self.assertIn("Version5 EABI, hard-float ABI", header)

    def test_attributes_say_armv6_vfpv2_hard_float(self):
        for path in (RADIO, SPI):
            attributes = run("readelf", "-A", path)
            self.assertRegex(attributes, r"Tag_CPU_arch: v6(K|KZ)?\n", path)
            self.assertNotIn("Thumb-2", attributes, path)
            self.assertIn("Tag_FP_arch: VFPv2", attributes, path)
            self.assertIn("Tag_ABI_VFP_args: VFP registers", attributes, path)

    def test_code_is_arm_state_with_no_armv7_instruction(self):
        for path in (RADIO, SPI):
            # The symbol table marks every code run: $a for ARM, $t for Thumb.
            mapping = [line.split()[-1] for line in run("readelf", "-W", "-s", path).splitlines()
                       if re.search(r" \$[at](\.\S*)?$", line)]
            self.assertIn("$a", mapping, path)
            self.assertNotIn("$t", mapping, "Thumb code in " + path)
            used = set()
            for line in run("arm-linux-gnueabihf-objdump", "-d", path).splitlines():
                fields = line.split("\t")
                if len(fields) >= 3:
                    used.add(fields[2].split()[0].split(".")[0])
            self.assertFalse(used & ARMV7_ONLY, path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
