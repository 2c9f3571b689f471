#!/usr/bin/env python3
"""Shows that scripts/check-layering.py refuses what it must refuse.

Copies the sources and docs/DEVELOPING.md into a temporary folder, checks that the copy passes,
then plants one fault at a time (an upward include, a private header of another family, a library
header in a public header, a test file included by library code or by the tests of a family that
may not use it, a file of no family, an unguarded header, a source that does not include its own
header first, a stale family table, a declared cycle) and checks that each is
refused with its own message.

Usage: check-layering-selftest.py --layering <build>/layering.json
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check-layering.py")


def copy_tree(source, target):
    for top in ("ZqFoundation", "ZqEngine", "app", "docs"):
        for directory, _, files in os.walk(os.path.join(source, top)):
            for name in files:
                if name.endswith((".h", ".hpp", ".cpp", ".c", ".md")):
                    path = os.path.join(directory, name)
                    copy = os.path.join(target, os.path.relpath(path, source))
                    os.makedirs(os.path.dirname(copy), exist_ok=True)
                    shutil.copyfile(path, copy)


def run_check(root, layering):
    result = subprocess.run([sys.executable, CHECK, "--layering", layering, "--root", root],
                            capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr


class Plant:
    """Changes one file of the copy and restores it afterwards."""

    def __init__(self, root, path, text=None, include=None, at_top=False):
        self.path = os.path.join(root, path)
        self.text = text
        self.include = include
        # A planted include goes after the first line (a source's own header) or before it.
        self.line = 0 if at_top else 1
        self.saved = None

    def __enter__(self):
        if os.path.exists(self.path):
            with open(self.path, encoding="utf-8") as file:
                self.saved = file.read()
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        if self.text is not None:
            content = self.text
        else:
            lines = (self.saved or "").split("\n")
            lines.insert(min(self.line, len(lines)), f"#include {self.include}")
            content = "\n".join(lines)
        with open(self.path, "w", encoding="utf-8") as file:
            file.write(content)
        return self

    def __exit__(self, *_):
        if self.saved is None:
            os.remove(self.path)
        else:
            with open(self.path, "w", encoding="utf-8") as file:
                file.write(self.saved)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--layering", required=True)
    arguments = parser.parse_args()
    with open(arguments.layering, encoding="utf-8") as file:
        data = json.load(file)
    source = data["source_dir"]
    failures = []

    with tempfile.TemporaryDirectory(prefix="layering-") as root:
        copy_tree(source, root)
        code, output = run_check(root, arguments.layering)
        if code != 0:
            print("the unchanged tree does not pass:\n" + output, file=sys.stderr)
            return 1

        cases = [
            ("an upward include between foundation families",
             dict(path="ZqFoundation/src/common/zqf/log/ZqLog.cpp", include="<zqf/platform/ZqPlatform.h>"),
             "zqf/log may not use zqf/platform"),
            ("an include of the engine from the foundation",
             dict(path="ZqFoundation/src/common/zqf/time/ZqTimestamp.cpp", include="<core/engine/ZqEngine.h>"),
             "zqf/time may not use"),
            ("a private header of another family",
             dict(path="ZqFoundation/src/common/zqf/json/ZqJsonParser.cpp",
                  include='"zqf/io/ZipArchiveReader.h"'),
             "a private header of zqf/io"),
            ("a library header in a public header",
             dict(path="ZqFoundation/inc/common/zqf/thread/ZqThread.h", include="<boost/asio/io_context.hpp>"),
             "public header includes library header <boost/asio/io_context.hpp>"),
            ("a test file of a family that the including tests may not use",
             dict(path="ZqFoundation/tests/time/ZqTimeRangeTest.cpp", include='"stream/block/StreamTestFakes.h"'),
             "includes test file ZqEngine/tests/stream/block/StreamTestFakes.h of core/stream/block"),
            ("a test file included by library code",
             dict(path="ZqEngine/src/common/core/listening/buffer/BeamformerBuffer.cpp", include='"../../../../../tests/stream/block/StreamTestFakes.h"'),
             "BeamformerBuffer.cpp:2: includes test file ZqEngine/tests/stream/block/StreamTestFakes.h"),
            ("a source of no declared family",
             dict(path="ZqFoundation/src/common/zqf/nowhere/ZqStray.cpp", text="int stray = 0;\n"),
             "ZqFoundation/src/common/zqf/nowhere/ZqStray.cpp: belongs to no declared family"),
            ("a header without its guard",
             dict(path="ZqFoundation/inc/common/zqf/time/ZqStray.h", text="int Stray();\n"),
             "ZqFoundation/inc/common/zqf/time/ZqStray.h: header without #pragma once"),
            ("a source that does not include its own header first",
             dict(path="ZqFoundation/src/common/zqf/time/ZqTimestamp.cpp", include="<string>", at_top=True),
             "its first include must be its own header <zqf/time/ZqTimestamp.h>"),
            ("a family table that no longer matches",
             dict(path="docs/DEVELOPING.md", text="no table here\n"),
             "has no family table"),
        ]
        for title, plant, expected in cases:
            with Plant(root, **plant):
                code, output = run_check(root, arguments.layering)
            if code == 0 or expected not in output:
                failures.append(f"{title}: expected a refusal naming '{expected}', got exit {code}:\n{output}")

        # A declared cycle: the lowest family is made to use one above it.
        cyclic = json.loads(json.dumps(data))
        names = {family["name"]: family for family in cyclic["families"]}
        names["zqf/time"]["uses"].append("zqf/log")
        cyclic_path = os.path.join(root, "layering-cycle.json")
        with open(cyclic_path, "w", encoding="utf-8") as file:
            json.dump(cyclic, file)
        code, output = run_check(root, cyclic_path)
        if code == 0 or "family cycle:" not in output:
            failures.append(f"a declared cycle: expected 'family cycle:', got exit {code}:\n{output}")

    if failures:
        print("\n\n".join(failures), file=sys.stderr)
        return 1
    print("layering check refuses every planted fault")
    return 0


if __name__ == "__main__":
    sys.exit(main())
