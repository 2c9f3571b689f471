#!/usr/bin/python3
"""Writes scripts/test-memory.txt: the test programs whose tests need the most memory under the
thread sanitizer, with the largest resident size (MiB) any of their tests reached.

Usage: scripts/write-test-memory.py <thread-sanitizer build> <log> [--least 512]

The log is what ZQ_TEST_CPU_LOG made of a whole run of that build (scripts/test-in-fresh-home.c:
"<test> <processor seconds> <MiB>"). Programs whose every test stayed below --least MiB are left
out; cmake/ZqTargets.cmake gives the listed programs' tests a share of the "memory" resource.
"""
import argparse
import json
import os
import subprocess


def program_of_each_test(build):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    programs = {}
    for test in json.loads(listing)["tests"]:
        command = test.get("command", [])
        # The launcher runs the program: its first argument after the launcher.
        for word in command[1:]:
            if not word.startswith("-"):
                programs[test["name"]] = os.path.basename(word)
                break
    return programs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("log")
    parser.add_argument("--least", type=int, default=512)
    args = parser.parse_args()
    programs = program_of_each_test(args.build)
    largest = {}
    with open(args.log) as log:
        for line in log:
            fields = line.split()
            if len(fields) != 3 or fields[0] not in programs:
                continue
            program = programs[fields[0]]
            largest[program] = max(largest.get(program, 0), int(fields[2]))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "scripts", "test-memory.txt"), "w") as table:
        table.write("# Largest resident size (MiB) of a test of each program under the thread sanitizer,\n"
                    "# from scripts/write-test-memory.py; read by cmake/ZqTargets.cmake and ./test --tsan.\n")
        for program, mebibytes in sorted(largest.items(), key=lambda item: (-item[1], item[0])):
            if mebibytes >= args.least:
                table.write(f"{program} {mebibytes}\n")


if __name__ == "__main__":
    main()
