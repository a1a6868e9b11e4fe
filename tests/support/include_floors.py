#!/usr/bin/env python3
"""Checks that a source tree's includes only go down its floors.

    include_floors.py ROOT FLOOR [FLOOR ...]

Each FLOOR, lowest first, is NAME=PREFIX[,PREFIX...]: the files of ROOT whose
relative path starts with one of the prefixes. A file may include files of
its own floor and of the floors below it, headers outside every floor (the
public API, the C library) and nothing that climbs out of ROOT with "..".
Every file of ROOT must belong to a floor.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def parse_floors(arguments):
    floors = []
    for rank, argument in enumerate(arguments):
        name, _, prefixes = argument.partition("=")
        floors.append((rank, name, prefixes.split(",")))
    return floors


def floor_of(path, floors):
    for rank, name, prefixes in floors:
        if any(path.startswith(prefix) for prefix in prefixes):
            return rank, name
    return None


def problems(root, floors):
    found = []
    sources = [p for p in root.rglob("*") if p.suffix in (".h", ".c", ".cpp")]
    for source in sorted(sources):
        relative = source.relative_to(root).as_posix()
        own = floor_of(relative, floors)
        if own is None:
            if not relative.startswith("include/"):
                found.append(f"{relative}: in no floor")
            continue
        for target in INCLUDE.findall(source.read_text()):
            if ".." in pathlib.PurePosixPath(target).parts:
                found.append(f"{relative}: includes {target} from outside the tree")
                continue
            other = floor_of(target, floors)
            if other is not None and other[0] > own[0]:
                found.append(f"{relative} ({own[1]}) includes {target} ({other[1]}), a higher floor")
    return found


def main():
    root = pathlib.Path(sys.argv[1])
    found = problems(root, parse_floors(sys.argv[2:]))
    for line in found:
        print(line)
    print(f"{len(found)} include(s) against the floors of {root}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
