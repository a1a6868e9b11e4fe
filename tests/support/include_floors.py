#!/usr/bin/env python3
"""Checks that a source tree's includes only go down its floors.

    include_floors.py ROOT [-I DIR]... [--only HEADER=FILE[,FILE...]]... FLOOR [FLOOR ...]

Each FLOOR, lowest first, is NAME=PREFIX[,PREFIX...]: the files of ROOT whose
relative path starts with one of the prefixes. Every file of ROOT must
belong to a floor, public headers too. A file may include files of its own
floor and of the floors below it, headers from outside ROOT (the C library,
another tree's public headers) and nothing that climbs out of ROOT with
"..".

An include "NAME" is looked for beside the including file, in ROOT and in
each -I DIR (relative to ROOT), as the compiler looks for it; the file found
gives its floor. --only HEADER=FILES names a header from outside ROOT that
only those files of ROOT may include (an adapter, the one part that knows
another tree).

With --public-definitions each function a header under include/ declares
must be defined on that header's floor: a public header belongs to the
floor that defines it.
"""
import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# A prototype at the start of a line: "type name(parameters);".
PROTOTYPE = re.compile(r'^[A-Za-z_][\w \*]*?\b(\w+)\s*\([^;{)]*\)\s*;', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".c", ".cpp")


def parse_floors(arguments):
    floors = []
    for rank, argument in enumerate(arguments):
        name, _, prefixes = argument.partition("=")
        floors.append((rank, name, prefixes.split(",")))
    return floors


def parse_only(arguments):
    only = {}
    for argument in arguments:
        header, _, files = argument.partition("=")
        only[header] = set(files.split(","))
    return only


def floor_of(path, floors):
    for rank, name, prefixes in floors:
        if any(path.startswith(prefix) for prefix in prefixes):
            return rank, name
    return None


def resolve(root, source, target, include_dirs):
    """The path relative to ROOT of the file an include names, or None."""
    for folder in [source.parent, root] + [root / d for d in include_dirs]:
        candidate = folder / target
        if candidate.is_file():
            return candidate.resolve().relative_to(root.resolve()).as_posix()
    return None


def include_problem(relative, own, target, found, floors, only):
    if ".." in pathlib.PurePosixPath(target).parts:
        return f"{relative}: includes {target} from outside the tree"
    if found is None:
        allowed = only.get(target)
        if allowed is not None and relative not in allowed:
            return f"{relative}: includes {target}, which only {', '.join(sorted(allowed))} may"
        return None
    other = floor_of(found, floors)
    if other is not None and other[0] > own[0]:
        return f"{relative} ({own[1]}) includes {target} ({other[1]}), a higher floor"
    return None


def problems(root, floors, include_dirs=(), only=None):
    only = only or {}
    found_problems = []
    sources = [p for p in root.rglob("*") if p.suffix in SOURCE_SUFFIXES]
    for source in sorted(sources):
        relative = source.relative_to(root).as_posix()
        own = floor_of(relative, floors)
        if own is None:
            found_problems.append(f"{relative}: in no floor")
            continue
        for target in INCLUDE.findall(source.read_text()):
            found = None
            if ".." not in pathlib.PurePosixPath(target).parts:
                found = resolve(root, source, target, list(include_dirs))
            problem = include_problem(relative, own, target, found, floors, only)
            if problem is not None:
                found_problems.append(problem)
    return found_problems


def definitions_of(name, text):
    return re.search(r'^[A-Za-z_][\w \*"]*?\b' + re.escape(name) + r'\s*\([^;{)]*\)\s*(noexcept\s*)?\{',
                     text, re.MULTILINE) is not None


def definition_problems(root, floors):
    """Functions of a public header defined off its floor, or nowhere."""
    found_problems = []
    files = {p.relative_to(root).as_posix(): p.read_text()
             for p in sorted(root.rglob("*")) if p.suffix in (".c", ".cpp")}
    for header in sorted((root / "include").rglob("*.h")):
        relative = header.relative_to(root).as_posix()
        own = floor_of(relative, floors)
        if own is None:
            continue
        for name in PROTOTYPE.findall(header.read_text()):
            defining = [path for path, text in files.items() if definitions_of(name, text)]
            if not defining:
                found_problems.append(f"{relative} ({own[1]}): {name} is defined nowhere")
            for path in defining:
                other = floor_of(path, floors)
                if other != own:
                    where = other[1] if other else "no floor"
                    found_problems.append(f"{relative} ({own[1]}): {name} is defined in {path} ({where})")
    return found_problems


def main():
    parser = argparse.ArgumentParser(description="Checks that includes only go down a tree's floors.")
    parser.add_argument("root")
    parser.add_argument("-I", dest="include_dirs", action="append", default=[])
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--public-definitions", action="store_true")
    parser.add_argument("floors", nargs="+")
    arguments = parser.parse_args()
    root = pathlib.Path(arguments.root)
    floors = parse_floors(arguments.floors)
    found = problems(root, floors, arguments.include_dirs, parse_only(arguments.only))
    if arguments.public_definitions:
        found += definition_problems(root, floors)
    for line in found:
        print(line)
    print(f"{len(found)} include(s) against the floors of {root}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
