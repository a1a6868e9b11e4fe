#!/usr/bin/env python3
"""The ctypes description of the exported records (driver_records.py),
which every Python test binds, against the public headers: the same fields
of the same C types in the same order, at the offsets and sizes the
target's compiler gives them as the target's ctypes lays them out. And the
example's own copy (examples/send_payload.py, which stands alone) against
that description.

Run by CMake with the environment of test_hosts.py (see board_hosts.py),
plus HOSTS_C_COMPILER, the target's C compiler, and HOSTS_PUBLIC_HEADERS,
the folder of the public headers.
"""
import ctypes
import importlib.util
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_hosts import SEND_PAYLOAD  # noqa: E402
import driver_records  # noqa: E402
from target_run import TARGET_PYTHON_GIVEN, clean_environment, run_python  # noqa: E402

C_COMPILER = os.environ.get("HOSTS_C_COMPILER", "")
PUBLIC_HEADERS = os.environ.get("HOSTS_PUBLIC_HEADERS", "")
C_TYPES = {"uint8_t": ctypes.c_uint8, "uint16_t": ctypes.c_uint16, "uint32_t": ctypes.c_uint32,
           "int8_t": ctypes.c_int8, "int16_t": ctypes.c_int16, "int32_t": ctypes.c_int32}


def header_records():
    """{(header, record): [(field, ctypes type or the C type's name)]} of
    every record of driver_records that a public header defines."""
    found = {}
    for header in sorted(os.listdir(PUBLIC_HEADERS)):
        if not header.endswith(".h"):
            continue
        with open(os.path.join(PUBLIC_HEADERS, header)) as file:
            text = re.sub(r"/\*.*?\*/|//[^\n]*", "", file.read(), flags=re.S)
        for record in driver_records.RECORDS:
            body = re.search(r"typedef struct %s \{(.*?)\} %s;" % (record, record), text, re.S)
            if body:
                fields = re.findall(r"(\w+)\s+(\w+)\s*;", body.group(1))
                found[header, record] = [(name, C_TYPES.get(kind, kind)) for kind, name in fields]
    return found


LAYOUT_HOST = r'''
import json
import driver_records

layouts = {}
for record, kind in driver_records.RECORDS.items():
    size, fields = driver_records.layout(kind)
    layouts[record] = [size, [[name, offset, field_size] for name, _, offset, field_size in fields]]
print(json.dumps(layouts))
'''


def target_layouts(folder):
    """{record: [size, [[field, offset, size]...]]} in the target's Python."""
    host = os.path.join(folder, "layout.py")
    with open(host, "w") as file:
        file.write(LAYOUT_HOST)
    driver_records.copy_beside(folder)
    result = run_python(host, [], {}, clean_environment({}), capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    return json.loads(result.stdout)


def layout_checks(header, layouts):
    """A C file that compiles only if the header lays each record out as
    layouts says."""
    lines = ['#include "%s"' % header, "#include <stddef.h>"]
    for record, (size, fields) in layouts.items():
        lines.append('_Static_assert(sizeof(%s) == %d, "size of %s");' % (record, size, record))
        for name, offset, field_size in fields:
            lines.append('_Static_assert(offsetof(%s, %s) == %d && sizeof(((%s *)0)->%s) == %d, "%s.%s");'
                         % (record, name, offset, record, name, field_size, record, name))
    return "\n".join(lines) + "\n"


def compile_errors(source):
    """The target compiler's errors for source, None when it compiles."""
    result = subprocess.run([C_COMPILER, "-std=c11", "-fsyntax-only", "-I", PUBLIC_HEADERS, "-x", "c", "-"],
                            input=source, capture_output=True, text=True, timeout=600)
    return result.stderr if result.returncode != 0 else None


class HeaderRecords(unittest.TestCase):
    def test_each_record_is_in_a_public_header(self):
        records = {record for _, record in header_records()}
        self.assertEqual(records, set(driver_records.RECORDS))

    def test_fields_are_the_headers_in_name_type_and_order(self):
        for (header, record), fields in header_records().items():
            with self.subTest(header=header, record=record):
                self.assertEqual(fields, list(driver_records.RECORDS[record]._fields_))

    @unittest.skipUnless(TARGET_PYTHON_GIVEN, "no Python for the target: unpack one with scripts/pi-python")
    def test_offsets_and_sizes_are_the_target_compilers(self):
        with tempfile.TemporaryDirectory() as folder:
            layouts = target_layouts(folder)
        self.assertEqual(layouts["spi_config"][0], 20)  # the size radioConfig has in the library
        for header, record in header_records():
            with self.subTest(header=header, record=record):
                self.assertIsNone(compile_errors(layout_checks(header, {record: layouts[record]})))

    def test_the_compiled_check_refuses_a_wrong_layout(self):
        # This Python's layout, which compiles, then moved by a field or a byte.
        size, fields = driver_records.layout(driver_records.SpiConfig)
        right = [[name, offset, field_size] for name, _, offset, field_size in fields]
        self.assertIsNone(compile_errors(layout_checks("radio_driver.h", {"spi_config": [size, right]})))
        swapped = [list(field) for field in right]
        swapped[7][0], swapped[8][0] = swapped[8][0], swapped[7][0]  # lead_us, sample_us
        moved = [list(field) for field in right]
        moved[7][1] += 1
        for name, wrong in [("swapped", [size, swapped]), ("moved", [size, moved]), ("size", [size + 4, right])]:
            with self.subTest(name):
                errors = compile_errors(layout_checks("radio_driver.h", {"spi_config": wrong}))
                self.assertIsNotNone(errors)
                self.assertIn("spi_config", errors)


def example_module():
    found = importlib.util.spec_from_file_location("send_payload", SEND_PAYLOAD)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class ExampleRecord(unittest.TestCase):
    def test_the_examples_copy_is_the_description(self):
        example = example_module().SpiConfig
        self.assertEqual(example._fields_, driver_records.SpiConfig._fields_)
        self.assertEqual(driver_records.layout(example), driver_records.layout(driver_records.SpiConfig))


if __name__ == "__main__":
    unittest.main()
