#!/usr/bin/python3
"""Writes scripts/test-processors.txt: the tests that keep two or more processors busy under the
thread sanitizer, with that number.

Usage: scripts/write-test-processors.py <thread-sanitizer build> <processor-time log> <ctest log>
           [--least-seconds 1] [--most 4]

The log is what ZQ_TEST_CPU_LOG made of a whole run of the thread-sanitizer build
(scripts/test-in-fresh-home.c); the ctest log is the output of a whole run of a normal build (its
cost data will not do: ./test seeds a fresh build's with ranks). Many tests wait on the clock (a
paced array, a recording of a set length, the live graph): they take about as long under the
sanitizer as in the normal build, and need the sanitizer's processor time within that time. So a
test of at least --least-seconds in the normal build needs its processor seconds under the
sanitizer per second of its normal run, at most --most; cmake/ZqTargets.cmake gives that to the
test as ctest's PROCESSORS, under the thread sanitizer only.
"""
import argparse
import importlib.util
import os
import re

here = os.path.dirname(os.path.abspath(__file__))
costs_file = importlib.util.spec_from_file_location("costs", os.path.join(here, "write-test-costs.py"))
costs = importlib.util.module_from_spec(costs_file)
costs_file.loader.exec_module(costs)
memory_file = importlib.util.spec_from_file_location("memory", os.path.join(here, "write-test-memory.py"))
memory = importlib.util.module_from_spec(memory_file)
memory_file.loader.exec_module(memory)


def read_log_times(path):
    times = {}
    line_of_a_test = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\s*Passed\s+([0-9.]+) sec")
    with open(path, errors="replace") as log:
        for line in log:
            match = line_of_a_test.match(line)
            if match:
                times[match.group(1)] = float(match.group(2))
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sanitizer_build")
    parser.add_argument("processor_log")
    parser.add_argument("ctest_log")
    parser.add_argument("--least-seconds", type=float, default=1.0)
    parser.add_argument("--most", type=int, default=4)
    args = parser.parse_args()

    programs = memory.program_of_each_test(args.sanitizer_build)
    processor = costs.read_processor_times(args.processor_log)
    times = read_log_times(args.ctest_log)
    rows = []
    for name, seconds in processor.items():
        wall = times.get(name)
        if name not in programs or wall is None or wall < args.least_seconds:
            continue
        processors = min(args.most, round(seconds / wall))
        if processors >= 2:
            rows.append((programs[name], name, processors))
    with open(os.path.join(os.path.dirname(here), "scripts", "test-processors.txt"), "w") as table:
        table.write("# Processors a test keeps busy under the thread sanitizer (its processor seconds there per\n"
                    "# second of its normal run), from scripts/write-test-processors.py; read by\n"
                    "# cmake/ZqTargets.cmake. Columns: program, test, processors.\n")
        for program, name, processors in sorted(rows):
            table.write(f"{program} {name} {processors}\n")


if __name__ == "__main__":
    main()
