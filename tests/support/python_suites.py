#!/usr/bin/env python3
"""Lists the test suites of one Python test module, for CMake: the names of
the unittest.TestCase classes the module defines that hold tests, one a
line, in the order of the module; a class that skips itself whole in this
environment (unittest.skipIf at the class, or at every test) is listed as
"-NAME: reason". The module is imported as its tests run it: with its own
folder first on the import path, in the environment the tests get.

Usage: python_suites.py MODULE.py
Exit status 1, with the error on standard error, when the module does not
import.
"""
import importlib.util
import os
import sys
import unittest


def skip_reason(suite, test_names):
    """Why every test of suite is skipped, or None when one of them runs."""
    if getattr(suite, "__unittest_skip__", False):
        return suite.__unittest_skip_why__
    reasons = [getattr(getattr(suite, name), "__unittest_skip_why__", None)
               if getattr(getattr(suite, name), "__unittest_skip__", False) else None
               for name in test_names]
    if all(reasons):
        return "; ".join(sorted(set(reasons)))
    return None


def suites(path):
    """(class name, skip reason or None) of each suite the module defines."""
    name = os.path.splitext(os.path.basename(path))[0]
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    loader = unittest.TestLoader()
    found = []
    for value in vars(module).values():
        if isinstance(value, type) and issubclass(value, unittest.TestCase) and value.__module__ == name:
            test_names = loader.getTestCaseNames(value)
            if test_names:
                found.append((value.__name__, skip_reason(value, test_names)))
    return found


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: python_suites.py MODULE.py\n")
        return 2
    try:
        listing = suites(argv[1])
    except BaseException:  # anything the module raises, SystemExit included
        import traceback
        traceback.print_exc()
        return 1
    for suite, reason in listing:
        print(suite if reason is None else "-%s: %s" % (suite, reason))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
