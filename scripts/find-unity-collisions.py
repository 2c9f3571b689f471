#!/usr/bin/env python3
"""Reads the compiler output of a failed build and adds to cmake/ZqUnityApart.txt the sources
whose file-local names collide in a unity source (zq_unity_sources in cmake/ZqTargets.cmake).

An error inside a unity source names the source it lies in (through the include chain) and, in
its notes, the source of the earlier definition: the two are kept apart from then on. A source
whose error points at no other source of its unity source is compiled on its own. With --scan,
it also keeps apart the sources of one target that define a name of the same spelling at the
start of a line (constants, functions, types, aliases), before any build.

Usage: cmake --build build -- -k 0 2>&1 | scripts/find-unity-collisions.py --build build
       scripts/find-unity-collisions.py --build build --scan
"""

import argparse
import collections
import itertools
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
APART = os.path.join(ROOT, "cmake", "ZqUnityApart.txt")

LOCATION = re.compile(r"^(?P<path>[^\s:][^:]*):(?P<line>\d+):(?:\d+:)? (?P<kind>error|note|warning): ")
INCLUDED = re.compile(r"^(?:In file included from|\s+from) (?P<path>[^\s:][^:]*):(?P<line>\d+)[:,]")


class Unity:
    """The member sources of the unity sources met in the output, by path and line."""

    def __init__(self, build):
        self.build = build
        self.members = {}

    def absolute(self, path):
        return os.path.normpath(path if os.path.isabs(path) else os.path.join(self.build, path))

    def lines(self, path):
        path = self.absolute(path)
        if path not in self.members:
            members = None
            if os.path.basename(os.path.dirname(path)) == "unity" and os.path.isfile(path):
                members = {}
                with open(path, encoding="utf-8") as file:
                    for number, text in enumerate(file, 1):
                        match = re.match(r'#include "(.*)"', text)
                        if match:
                            source = os.path.normpath(os.path.join(os.path.dirname(path), match.group(1)))
                            members[number] = os.path.relpath(source, ROOT)
            self.members[path] = members
        return self.members[path]

    def member(self, path, line):
        lines = self.lines(path)
        return lines.get(line) if lines else None

    def source(self, path):
        return os.path.relpath(self.absolute(path), ROOT)


def collisions(output, unity):
    pairs, alone = set(), set()
    chain = None  # (unity source, member) of the diagnostic being read
    current, partners = None, set()

    def finish():
        if current and not partners:
            alone.add(current[1])
        for partner in partners:
            pairs.add(tuple(sorted((current[1], partner))))

    for text in output.splitlines():
        included = INCLUDED.match(text)
        if included:
            member = unity.member(included.group("path"), int(included.group("line")))
            if member:
                chain = (unity.absolute(included.group("path")), member)
            continue
        location = LOCATION.match(text)
        if not location:
            continue
        kind = location.group("kind")
        if kind in ("error", "warning"):
            finish()
            current, partners = chain, set()
            chain = None
        elif current:
            source = unity.source(location.group("path"))
            members = set((unity.lines(current[0]) or {}).values())
            if source in members and source != current[1]:
                partners.add(source)
            chain = None
    finish()
    return pairs, alone


DEFINITIONS = [
    re.compile(r"^(?:\[\[\w+\]\]\s*)?(?:static\s+)?(?:inline\s+)?(?:constexpr|const)\s+[\w:<>,\s*&]+?[\s*&]([A-Za-z_]\w*)\s*(?:=|\{|\[)"),
    re.compile(r"^(?:\[\[\w+\]\]\s*)?(?:static\s+)?(?:inline\s+)?(?:constexpr\s+)?[\w:<>,*&]+(?:\s+[\w:<>,*&]+)*?[\s*&]+(?<!:)([A-Za-z_]\w*)\s*\("),
    re.compile(r"^(?:struct|class|enum(?:\s+class)?|using|union|namespace)\s+([A-Za-z_]\w*)\s*(?:=|\{|:|;|$)"),
    re.compile(r"^(?:static\s+)?(?:std::)?[\w:<>,\s*&]+?\s([gk][A-Z]\w*)\s*(?:=|\{|;)"),
]
KEYWORDS = {"operator", "main", "return", "if", "for", "while", "switch"}


def defined_names(path):
    names = set()
    with open(path, encoding="utf-8", errors="replace") as file:
        for line in file:
            for pattern in DEFINITIONS:
                match = pattern.match(line)
                if match and match.group(1) not in KEYWORDS:
                    names.add(match.group(1))
    return names


def scan(build):
    """Pairs of sources of one target that define names of the same spelling."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
        commands = json.load(file)
    targets = collections.defaultdict(set)
    for entry in commands:
        match = re.search(r"-o \S*?CMakeFiles/(\w+)\.dir/", entry["command"])
        if not match:
            continue
        source = os.path.normpath(entry["file"])
        if os.path.basename(os.path.dirname(source)) == "unity":
            with open(source, encoding="utf-8") as file:
                for text in file:
                    included = re.match(r'#include "(.*)"', text)
                    if included:
                        targets[match.group(1)].add(
                            os.path.normpath(os.path.join(os.path.dirname(source), included.group(1))))
        elif source.startswith(ROOT + os.sep) and not source.startswith(os.path.abspath(build) + os.sep):
            targets[match.group(1)].add(source)
    pairs = set()
    for sources in targets.values():
        names = {source: defined_names(source) for source in sources}
        for first, second in itertools.combinations(sorted(sources), 2):
            if names[first] & names[second]:
                pairs.add((os.path.relpath(first, ROOT), os.path.relpath(second, ROOT)))
    return pairs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--scan", action="store_true", help="read the sources instead of a build's output")
    parser.add_argument("output", nargs="?", help="the build's output (default: standard input)")
    args = parser.parse_args()
    if args.scan:
        pairs, alone = scan(os.path.abspath(args.build)), set()
    else:
        text = open(args.output, encoding="utf-8", errors="replace").read() if args.output else sys.stdin.read()
        pairs, alone = collisions(text, Unity(os.path.abspath(args.build)))
    with open(APART, encoding="utf-8") as file:
        lines = file.read().split("\n")
    header = [line for line in lines if line.startswith("#")]
    entries = {line.strip() for line in lines if line.strip() and not line.startswith("#")}
    new = {" ".join(pair) for pair in pairs} | alone
    added = sorted(new - entries)
    with open(APART, "w", encoding="utf-8") as file:
        file.write("\n".join(header + sorted(entries | new)) + "\n")
    for entry in added:
        print(f"find-unity-collisions: apart: {entry}")
    print(f"find-unity-collisions: {len(added)} new entries in {os.path.relpath(APART, ROOT)}")


if __name__ == "__main__":
    main()
