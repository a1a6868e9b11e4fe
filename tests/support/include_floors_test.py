#!/usr/bin/env python3
"""The floors check against small trees of its own: what it must find and
what it must let pass."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import include_floors  # noqa: E402

FLOORS = include_floors.parse_floors(["low=low/,include/low.h", "high=high/,include/high.h"])


def tree(files):
    folder = tempfile.TemporaryDirectory()
    root = pathlib.Path(folder.name)
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    return folder, root


class FloorsCheck(unittest.TestCase):
    def check(self, files, include_dirs=("include",), only=None):
        folder, root = tree(files)
        with folder:
            return include_floors.problems(root, FLOORS, include_dirs, only)

    def test_includes_going_down_pass(self):
        self.assertEqual(self.check({
            "low/a.h": '#include <stdint.h>\n',
            "low/a.cpp": '#include "low/a.h"\n#include "low.h"\n',
            "high/b.cpp": '#include "low/a.h"\n#include "high.h"\n#include "low.h"\n',
            "include/low.h": "",
            "include/high.h": '#include "low.h"\n',
        }), [])

    def test_a_climb_is_found_in_each_way_of_naming_the_file(self):
        found = self.check({
            "low/a.cpp": '#include "high/b.h"\n#include "high.h"\n#include "c.h"\n',
            "low/c.h": "",
            "high/b.h": "",
            "include/low.h": "",
            "include/high.h": "",
        })
        self.assertEqual(found, [
            "low/a.cpp (low) includes high/b.h (high), a higher floor",
            "low/a.cpp (low) includes high.h (high), a higher floor",
        ])

    def test_a_public_header_that_climbs_is_found(self):
        found = self.check({"include/low.h": '#include "high.h"\n', "include/high.h": ""})
        self.assertEqual(found, ["include/low.h (low) includes high.h (high), a higher floor"])

    def test_a_header_found_beside_the_file_comes_before_the_include_folder(self):
        found = self.check({"low/high.h": "", "low/a.cpp": '#include "high.h"\n', "include/high.h": ""})
        self.assertEqual(found, [])

    def test_every_file_needs_a_floor_public_headers_too(self):
        found = self.check({"include/other.h": "", "tools/x.c": ""})
        self.assertEqual(found, ["include/other.h: in no floor", "tools/x.c: in no floor"])

    def test_climbing_out_of_the_tree_is_found(self):
        found = self.check({"low/a.cpp": '#include "../lib/driver.h"\n'})
        self.assertEqual(found, ["low/a.cpp: includes ../lib/driver.h from outside the tree"])

    def test_a_header_kept_for_an_adapter_is_refused_to_every_other_file(self):
        files = {"high/adapter.cpp": '#include "driver.h"\n', "high/other.cpp": '#include "driver.h"\n',
                 "low/a.cpp": '#include "driver.h"\n#include "stranger.h"\n'}
        found = self.check(files, only={"driver.h": {"high/adapter.cpp"}})
        self.assertEqual(found, [
            "high/other.cpp: includes driver.h, which only high/adapter.cpp may",
            "low/a.cpp: includes driver.h, which only high/adapter.cpp may",
        ])

    def test_a_floor_of_prefixes_takes_every_file_that_starts_so(self):
        floors = include_floors.parse_floors(["delays=delay_", "gpio=gpio_", "spi=spis."])
        folder, root = tree({"gpio_rp1.cpp": '#include "spis.h"\n', "gpio_chardev.h": '#include "delay_posix.h"\n',
                             "spis.h": '#include "gpio_chardev.h"\n', "delay_posix.h": ""})
        with folder:
            found = include_floors.problems(root, floors)
        self.assertEqual(found, ["gpio_rp1.cpp (gpio) includes spis.h (spi), a higher floor"])


    def test_a_public_header_defined_on_another_floor_is_found(self):
        folder, root = tree({
            "include/low.h": "int low_ready(void);\nvoid low_set(int level,\n             int how);\nint low_gone(void);\n",
            "low/a.cpp": 'extern "C" int low_ready(void) { return 1; }\n',
            "high/b.cpp": "void low_set(int level, int how)\n{\n}\n",
        })
        with folder:
            found = include_floors.definition_problems(root, FLOORS)
        self.assertEqual(found, [
            "include/low.h (low): low_set is defined in high/b.cpp (high)",
            "include/low.h (low): low_gone is defined nowhere",
        ])


if __name__ == "__main__":
    unittest.main()
