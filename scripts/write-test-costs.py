#!/usr/bin/python3
"""Writes scripts/test-costs.txt, the order in which a fresh build's first ./test starts the tests
of a second or more (ctest starts the costliest first; later runs order by their own last times).

Usage: scripts/write-test-costs.py <build> <processor-time log> [--cores 2] [--jobs 6]

From one full run of <build> (its Testing/Temporary/CTestCostData.txt, so remove that file before
the run: ctest averages a test's times over the runs it keeps) and the log that ZQ_TEST_CPU_LOG made
of the same run (scripts/test-in-fresh-home.c). The order comes from a model of a run on two cores
at -j6 (./test runs seven there; the order modelled at six did as well at seven): each test needs
its time, and its processor time on a processor; when the running tests need more processors than
there are, all of them slow down alike. Whenever a test ends, the next is the longest test that
still fits on the idle processors, else the one that needs the least processor time: the tests that
mostly wait on the clock (the servers' ten-second time-outs) then start among those that compute
rather than all together, which left two cores idle for a tenth of the tests' first minute.
"""
import argparse
import json
import os
import subprocess
import sys

MIN_SECONDS = 1.0   # shorter tests keep ctest's own order, after the listed ones
MAX_SECONDS = 900   # a test that timed out says nothing of its cost
FIT_MARGIN = 0.3    # processors a new test may ask beyond the idle ones (best in the model)


def read_times(build):
    times = {}
    with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")) as data:
        for line in data:
            if line.strip() == "---":
                break
            fields = line.split()
            if len(fields) == 3:
                times[fields[0]] = float(fields[2])
    return times


def read_processor_times(path):
    seconds = {}
    with open(path) as log:
        for line in log:
            fields = line.split()
            if len(fields) >= 2:
                seconds[fields[0]] = seconds.get(fields[0], 0.0) + float(fields[1])
    return seconds


def tests_with_a_cost_property(build):
    """Tests whose COST property starts them first whatever the cost data say."""
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    first = []
    for test in json.loads(listing)["tests"]:
        for prop in test.get("properties", []):
            if prop["name"] == "COST" and float(prop["value"]) > 0:
                first.append((float(prop["value"]), test["name"]))
    return [name for _, name in sorted(first, reverse=True)]


def model_order(first, candidates, need, cores, jobs):
    """The start order of candidates after first, by the model above. need: name -> (time, share
    of a processor)."""
    pool = sorted(candidates, key=lambda name: -need[name][0])
    order = []
    running = {}  # name -> part of its time still to run

    def start(name):
        order.append(name)
        running[name] = need[name][0]

    for name in first:
        if name in need:
            start(name)
    while pool:
        while pool and len(running) < jobs:
            busy = sum(need[name][1] for name in running)
            pick = next((name for name in pool if busy + need[name][1] <= cores + FIT_MARGIN), None)
            if pick is None:
                pick = min(pool, key=lambda name: need[name][1])
            pool.remove(pick)
            start(pick)
        busy = sum(need[name][1] for name in running)
        rate = 1.0 if busy <= cores else cores / busy
        step = min(left for left in running.values()) / rate
        for name in list(running):
            running[name] -= step * rate
            if running[name] <= 1e-9:
                del running[name]
    return order


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("processor_log")
    parser.add_argument("--cores", type=float, default=2.0)
    parser.add_argument("--jobs", type=int, default=6)
    args = parser.parse_args()

    times = read_times(args.build)
    processor = read_processor_times(args.processor_log)
    first = tests_with_a_cost_property(args.build)
    need = {}
    for name, seconds in times.items():
        if seconds >= MAX_SECONDS:
            continue
        seconds = max(seconds, 0.01)
        # Tests that do not start through the launcher (the scripts' checks) count as computing.
        share = min(processor.get(name, seconds), seconds) / seconds
        need[name] = (seconds, share)
    candidates = [name for name, (seconds, _) in need.items()
                  if seconds >= MIN_SECONDS and name not in first]
    if not candidates:
        sys.exit("write-test-costs: no test of a second or more in " + args.build)
    order = [name for name in model_order(first, candidates, need, args.cores, args.jobs)
             if name not in first]

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "scripts", "test-costs.txt"), "w") as out:
        out.write("# Start order of a fresh build's first run, costliest first: the tests of a second or more,\n"
                  "# interleaved by processor time (scripts/write-test-costs.py).\n")
        for rank, name in enumerate(order):
            out.write(f"{name} {len(order) - rank}\n")


if __name__ == "__main__":
    main()
