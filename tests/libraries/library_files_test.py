#!/usr/bin/env python3
"""The shipped library files: what they need at run time, what they export,
and, for the Pi, the instruction set they are built for.

Usage: library_files_test.py RADIO_DRIVER SPI_DRIVER OOKFRAME host|armhf|arm64 [SAMPLE...]

On armhf the SAMPLEs are files that the instruction-set check must reject:
NAME=PATH, NAME one of armv7_thumb, armv7_arm, hidden_armv7.
"""
import os
import re
import subprocess
import sys
import unittest

RADIO, SPI, FRAMES, ARCH = sys.argv[1:5]
SAMPLES = dict(argument.split("=", 1) for argument in sys.argv[5:] if "=" in argument)
del sys.argv[1:5 + len(SAMPLES)]
LIBRARIES = (RADIO, SPI, FRAMES)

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
FRAMES_FUNCTIONS = {
    "ookframe_pulse_text", "ookframe_pulse_text_limit", "ookframe_bit_code", "ookframe_parse_code", "ookframe_protocol",
    "ookframe_flex", "ookframe_raw", "ookframe_join_glitches", "ookframe_choose_bitrate", "ookframe_quantise",
    "ookframe_modulation_name", "ookframe_guess_modulation", "ookframe_match_protocol",
    "ookframe_somfy_command_name", "ookframe_somfy_command_of", "ookframe_somfy_press",
    "ookframe_switch_press", "ookframe_recognise_family", "ookframe_family_json",
}
SPI_FUNCTIONS = {
    "spi_init_defaults", "spi_init", "spi_finished", "spi_select", "spi_deselect",
    "spi_byte", "spi_frame", "gpio_init", "gpio_setin", "gpio_setout", "gpio_high",
    "gpio_low", "gpio_write", "gpio_read",
}
ELF_HEADERS = {
    "armhf": ("ELF32", "ARM", "Version5 EABI, hard-float ABI"),
    "arm64": ("ELF64", "AArch64", ""),
}

# Instructions that ARMv7 added and the Pi 1 and Zero's ARM1176 (ARMv6 with
# the K and Z extensions: LDREXB/H/D, CLREX, the hints and SMC are there)
# lacks, with any condition and width suffix.
ARMV7_ONLY = re.compile(r"(movw|movt|ubfx|sbfx|bfi|bfc|rbit|mls|dmb|dsb|isb|sdiv|udiv|pli|pldw"
                        r"|cbn?z|it[te]{0,3}|vld[1-4]|vst[1-4])"
                        r"(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?(\.[nw])?$")
# VFPv3 and NEON in the operands: registers d16-d31 and q0-q15, a floating
# point immediate, and the integer vector types.
VFP3_OPERANDS = re.compile(r"\b(d(1[6-9]|2\d|3[01])|q\d+)\b")
NEON_TYPE = re.compile(r"^v\w+\.(i8|i16|i32|i64|p8|8|16|32|64)$")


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


def undefined_symbols(path):
    """Undefined dynamic symbols: (name with its version, binding)."""
    found = []
    for line in run("readelf", "-W", "--dyn-syms", path).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[6] == "UND":
            found.append((fields[7], fields[4]))
    return found


def section_flags(path):
    """Section index -> flags letters."""
    flags = {}
    for line in run("readelf", "-W", "-S", path).splitlines():
        match = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+([A-Za-z]*)", line)
        if match:
            flags[int(match.group(1))] = match.group(3)
    return flags


def attribute_findings(path):
    attributes = run("readelf", "-A", path)
    findings = []
    arch = re.search(r"Tag_CPU_arch: (\S+)", attributes)
    if not arch or not re.fullmatch(r"v6(K|KZ)?", arch.group(1)):
        findings.append("Tag_CPU_arch %s" % (arch.group(1) if arch else "missing"))
    if "Thumb-2" in attributes:
        findings.append("Tag_THUMB_ISA_use Thumb-2")
    fp = re.search(r"Tag_FP_arch: (\S+)", attributes)
    if fp and fp.group(1) != "VFPv2":
        findings.append("Tag_FP_arch " + fp.group(1))
    if "Tag_Advanced_SIMD_arch" in attributes:
        findings.append("Tag_Advanced_SIMD_arch")
    return findings


def instruction_findings(path):
    """What the code holds that an ARM1176 cannot run, one finding a kind."""
    findings = set()
    symbols = run("readelf", "-W", "-s", path)
    if re.search(r" \$t(\.\S*)?$", symbols, re.MULTILINE):
        findings.add("Thumb code")
    for line in run("arm-linux-gnueabihf-objdump", "-d", "--no-show-raw-insn", path).splitlines():
        fields = line.split("\t")
        if len(fields) < 2 or not re.match(r"\s*[0-9a-f]+:$", fields[0]):
            continue
        mnemonic = fields[1].split()[0] if fields[1].split() else ""
        operands = fields[2] if len(fields) > 2 else ""
        armv7 = ARMV7_ONLY.match(mnemonic)
        if armv7:
            findings.add("it" if mnemonic.startswith("it") else armv7.group(1))
        elif "UNDEFINED" in line or "UNPREDICTABLE" in line:
            findings.add("undefined instruction")
        elif mnemonic.startswith("vmov") and re.search(r"^[sd]\d+, #", operands):
            findings.add("vmov immediate (VFPv3)")
        elif mnemonic.startswith("vcvt") and operands.count(",") == 2 and "#" in operands:
            findings.add("vcvt fixed point (VFPv3)")
        elif mnemonic.startswith("v") and (VFP3_OPERANDS.search(operands.split("@")[0])
                                           or NEON_TYPE.match(mnemonic)):
            findings.add("NEON or VFPv3 register")
    # 32-bit Thumb encodings but BL/BLX, which Thumb-1 has, are Thumb-2.
    for line in run("arm-linux-gnueabihf-objdump", "-d", path).splitlines():
        match = re.match(r"\s*[0-9a-f]+:\t([0-9a-f]{4} [0-9a-f]{4}) \s*\t(\S+)", line)
        if match and not match.group(2).startswith("bl"):
            findings.add("Thumb-2 instruction")
    return sorted(findings)


HELPER = re.compile(r"^(__aeabi_|__aarch64_|__gnu_|__(u?div|u?mod|mul|ash|lsh|clz|ctz|pop)\w*[sdt]i3$"
                    r"|__cxa_|_Unwind_|__gxx_)")


def compiler_helpers(path):
    """libgcc's and libstdc++'s routines defined in the file."""
    names = [line.split()[-1].split("@")[0] for line in run("readelf", "-W", "-s", path).splitlines()
             if re.match(r"\s*\d+:", line) and " UND " not in line]
    return sorted(name for name in names if HELPER.match(name))


def armv6_findings(path):
    return attribute_findings(path) + instruction_findings(path)


class RunTimeNeeds(unittest.TestCase):
    @unittest.skipIf(ARCH == "host-sanitizers", "the sanitizers' build links their run-time too")
    def test_only_the_c_library(self):
        for path in LIBRARIES:
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", run("readelf", "-d", path))
            # With the stack protector (Debian's hardening flags) the armhf
            # guard lives in the C library's loader.
            loader = [name for name in needed if re.fullmatch(r"ld-linux-[a-z0-9-]+\.so\.[0-9]", name)]
            self.assertEqual([name for name in needed if name not in loader], ["libc.so.6"], path)

    @unittest.skipIf(ARCH == "host-sanitizers", "the sanitizers' build calls their run-time too")
    def test_every_call_out_goes_to_the_c_library(self):
        # Weak and unversioned: the start files' optional hooks (profiling,
        # transactional memory), which nothing provides here.
        for path in LIBRARIES:
            for name, binding in undefined_symbols(path):
                if binding != "WEAK":
                    self.assertRegex(name, r"@GLIBC_[0-9.]+$", path)

    def test_no_compiler_helper_inside(self):
        for path in LIBRARIES:
            self.assertEqual(compiler_helpers(path), [], path)


def imported_functions(path):
    """Functions the library takes from elsewhere (undefined FUNC symbols)."""
    names = set()
    for line in run("readelf", "-W", "--dyn-syms", path).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[6] == "UND" and fields[3] == "FUNC":
            names.add(fields[7].split("@")[0])
    return names


def plt_targets(path):
    """Symbols named by the library's PLT relocations."""
    names = set()
    for line in run("readelf", "-W", "-r", path).splitlines():
        if "JUMP_SLOT" in line:
            names.add(line.split()[4].split("@")[0])
    return names


def counted_functions():
    """The C library functions the call counter of the tests interposes."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "measure", "libc_calls.cpp")
    with open(source) as text:
        listing = re.search(r"counted\[\] = \{(.*?)\};", text.read(), re.S).group(1)
    return set(re.findall(r'"(\w+)"', listing))


ALLOCATION = {"malloc", "calloc", "realloc", "free", "posix_memalign", "aligned_alloc", "memalign",
              "valloc", "pvalloc", "strdup", "strndup", "_Znwm", "_Znwj", "_Znam", "_Znaj"}
# Weak references of the start files, never called by the library's code.
START_FILES = {"__cxa_finalize", "__gmon_start__", "_ITM_deregisterTMCloneTable",
               "_ITM_registerTMCloneTable"}


@unittest.skipIf(ARCH == "host-sanitizers", "the sanitizers' build calls their run-time too")
class CallsOut(unittest.TestCase):
    def test_no_allocation_function_is_imported(self):
        for path in LIBRARIES:
            self.assertFalse(imported_functions(path) & ALLOCATION, path)

    def test_the_call_counter_covers_every_import(self):
        # The tests count the library's calls into the C library through an
        # interposer: it must stand in front of every function imported.
        for path in (RADIO, SPI):
            missing = imported_functions(path) - START_FILES - counted_functions()
            self.assertFalse(missing, path)

    def test_no_call_of_its_own_functions_goes_through_the_plt(self):
        # Calls between the library's modules bind inside it; the PLT holds
        # the C library's functions only.
        for path, own in ((RADIO, RADIO_FUNCTIONS), (SPI, SPI_FUNCTIONS), (FRAMES, FRAMES_FUNCTIONS)):
            self.assertFalse(plt_targets(path) & own, path)
            self.assertFalse(plt_targets(path) & set(dynamic_symbols(path)), path)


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

    def test_ookframe_exports_its_functions_and_no_data(self):
        symbols = dynamic_symbols(FRAMES)
        self.assertEqual(set(symbols), FRAMES_FUNCTIONS)
        self.assertTrue(all(kind == "FUNC" for kind, _, _ in symbols.values()))

    def test_spi_driver_exports_fourteen_functions_and_no_data(self):
        symbols = dynamic_symbols(SPI)
        self.assertEqual(set(symbols), SPI_FUNCTIONS)
        self.assertTrue(all(kind == "FUNC" for kind, _, _ in symbols.values()))


@unittest.skipUnless(ARCH in ELF_HEADERS, "built for the Pi only")
class PiFileFormat(unittest.TestCase):
    def test_elf_header_names_the_pi_system(self):
        elf_class, machine, flags = ELF_HEADERS[ARCH]
        for path in LIBRARIES:
            header = run("readelf", "-h", path)
            self.assertRegex(header, r"Class:\s+%s\n" % elf_class, path)
            self.assertRegex(header, r"Machine:\s+%s\n" % machine, path)
            self.assertRegex(header, r"Type:\s+DYN", path)
            self.assertIn(flags, header, path)


@unittest.skipUnless(ARCH == "armhf", "built for the Pi's 32-bit system only")
class PiInstructionSet(unittest.TestCase):
    def test_attributes_say_armv6_vfpv2_hard_float(self):
        for path in LIBRARIES:
            attributes = run("readelf", "-A", path)
            self.assertRegex(attributes, r"Tag_CPU_arch: v6(K|KZ)?\n", path)
            self.assertIn("Tag_FP_arch: VFPv2", attributes, path)
            self.assertIn("Tag_ABI_VFP_args: VFP registers", attributes, path)
            self.assertEqual(attribute_findings(path), [], path)

    def test_code_is_arm_state_with_nothing_an_arm1176_lacks(self):
        for path in LIBRARIES:
            symbols = run("readelf", "-W", "-s", path)
            self.assertRegex(symbols, r" \$a(\.\S*)?\n", path)
            self.assertEqual(instruction_findings(path), [], path)

    def test_check_rejects_code_built_for_armv7(self):
        expected = {
            "armv7_thumb": ["Tag_CPU_arch v7", "Tag_THUMB_ISA_use Thumb-2", "Tag_FP_arch VFPv3-D16",
                            "Thumb code", "Thumb-2 instruction", "dmb", "movt", "movw", "ubfx",
                            "vmov immediate (VFPv3)"],
            "armv7_arm": ["Tag_CPU_arch v7", "Tag_THUMB_ISA_use Thumb-2", "Tag_FP_arch VFPv3-D16",
                          "dmb", "mls", "movt", "movw", "ubfx", "udiv", "vmov immediate (VFPv3)"],
            "hidden_armv7": ["dmb", "movw", "ubfx"],
        }
        self.assertEqual(sorted(SAMPLES), sorted(expected), "the build names the samples")
        for name, findings in expected.items():
            # The compiled samples carry Debian's start files and libgcc
            # too, which may add findings of their own.
            found = armv6_findings(SAMPLES[name])
            self.assertLessEqual(set(findings), set(found), name)
        self.assertEqual(attribute_findings(SAMPLES["hidden_armv7"]), [])
        self.assertIn("__udivsi3", compiler_helpers(SAMPLES["armv7_thumb"]), "libgcc's division")
        self.assertEqual(armv6_findings(SAMPLES["hidden_armv7"]), ["dmb", "movw", "ubfx"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
