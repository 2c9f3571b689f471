#!/usr/bin/env python3
"""Shows that scripts/check-layering.py refuses what it must refuse.

Checks that the tree passes, then plants one fault at a time (an upward include, an include or a
declared use of the engine from the signal chain, the engine reached through the signal chain's
uses, a private header of another family, a library header in a public header, a test file
included by library code or by the tests of a family that may not use it, a file of no family, an
unguarded header, a source that does not include its own header first, a stale family list, a
library without a section in the family list, a declaration without its purpose, a declared cycle,
code beside child folders, a child family below what its folder uses, a member defined in a higher
family) and checks that each is refused with its own message.
The check runs in this process, over the tree as it stands on disk with the planted file in
place of the one there (nothing on disk changes), and reads each file once: after a plant it
checks again only the planted file and the files whose includes look for it.

Usage: check-layering-selftest.py --layering <build>/layering.json
"""

import argparse
import contextlib
import importlib.util
import io
import json
import re
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check-layering.py")


def load_check():
    spec = importlib.util.spec_from_file_location("check_layering", CHECK)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


check = load_check()
# The tree as the checks of this run see it, planted files included.
SOURCES = check.Sources()


def run_check(root, layering, *more):
    output = io.StringIO()
    with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
        code = check.main(["--layering", layering, "--root", root, *more], SOURCES)
    return code, output.getvalue()


class Plant:
    """Changes or adds one file of the tree as the checks see it, and takes the change back
    afterwards."""

    def __init__(self, root, path, text=None, include=None, at_top=False):
        self.path = os.path.join(root, path)
        self.text = text
        self.include = include
        # A planted include goes after the first line (a source's own header) or before it.
        self.line = 0 if at_top else 1
        self.saved = None

    def __enter__(self):
        if SOURCES.isfile(self.path):
            self.saved = SOURCES.read(self.path, errors="strict")
        if self.text is not None:
            content = self.text
        else:
            lines = (self.saved or "").split("\n")
            lines.insert(min(self.line, len(lines)), f"#include {self.include}")
            content = "\n".join(lines)
        SOURCES.plant(self.path, content)
        return self

    def __exit__(self, *_):
        SOURCES.unplant(self.path)


def definition_fault(scratch, data):
    """A member of a class of one family defined in the archive of another: two tiny families
    compiled here, then the definition check run over their archives."""
    tree = os.path.join(scratch, "definitions")
    for folder in ("lo/inc/common/lo", "hi/src/common/hi"):
        os.makedirs(os.path.join(tree, folder), exist_ok=True)
    with open(os.path.join(tree, "lo/inc/common/lo/Low.h"), "w", encoding="utf-8") as file:
        file.write("#pragma once\nclass Low {\n public:\n  int Value() const;\n};\n")
    with open(os.path.join(tree, "hi/src/common/hi/High.cpp"), "w", encoding="utf-8") as file:
        file.write("#include <lo/Low.h>\nint Low::Value() const { return 1; }\n")
    compiler = os.environ.get("CXX", "c++")
    obj = os.path.join(tree, "High.o")
    archive = os.path.join(tree, "libhi.a")
    compiled = subprocess.run([compiler, "-c", "-I", os.path.join(tree, "lo/inc/common"),
                               os.path.join(tree, "hi/src/common/hi/High.cpp"), "-o", obj],
                              capture_output=True, text=True, check=False)
    if compiled.returncode != 0:
        return [f"the definition fixture does not compile: {compiled.stderr}"]
    subprocess.run(["ar", "rcs", archive, obj], check=True)
    layering = {"source_dir": tree,
                "include_roots": {"L": {"public": ["lo/inc/common", "hi/inc/common"], "private": []}},
                "families": [
                    {"name": "lo", "library": "L", "public_dir": "lo/inc/common/lo", "private_dir": "lo/src/common/lo",
                     "tests": "", "uses": [], "test_uses": [], "public_library_headers": []},
                    {"name": "hi", "library": "L", "public_dir": "hi/inc/common/hi", "private_dir": "hi/src/common/hi",
                     "tests": "", "uses": ["lo"], "test_uses": [], "public_library_headers": []}]}
    layering_path = os.path.join(tree, "layering.json")
    archives_path = os.path.join(tree, "archives.json")
    with open(layering_path, "w", encoding="utf-8") as file:
        json.dump(layering, file)
    with open(archives_path, "w", encoding="utf-8") as file:
        json.dump({"hi": archive}, file)
    code, output = run_check(tree, layering_path, "--definitions", archives_path)
    expected = "a member of Low (declared in lo) is defined in hi"
    if code == 0 or expected not in output:
        return [f"a member defined in a higher family: expected '{expected}', got exit {code}:\n{output}"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--layering", required=True)
    arguments = parser.parse_args()
    with open(arguments.layering, encoding="utf-8") as file:
        data = json.load(file)
    source = data["source_dir"]
    failures = []

    root = os.path.abspath(source)
    with tempfile.TemporaryDirectory(prefix="layering-") as scratch:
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
            # Refused before the uses are asked.
            ("an include of the engine from the signal chain",
             dict(path="ZqEngine/src/common/core/storage/playback/PlaybackStreamGroup.cpp",
                  include="<core/engine/ZqEngine.h>"),
             "core/storage/playback of the signal chain may not use core/engine, a family of the engine or the "
             "products"),
            ("an include of an engine module from the tests of the signal chain",
             dict(path="ZqEngine/tests/health/MicrophoneMonitorTest.cpp",
                  include="<modules/arrayconnection/ArrayConnection.h>"),
             "core/health of the signal chain may not use modules/arrayconnection"),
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
            ("a document without its family list",
             dict(path="docs/DEVELOPING.md", text="no list here\n"),
             "has no family list"),
        ]
        # A family list that no longer matches: one family's line says another purpose.
        with open(os.path.join(root, "docs/DEVELOPING.md"), encoding="utf-8") as file:
            document = file.read()
        stale = re.sub(r"(\| `zqf/time` \| \d+ \| )[^|]*", r"\1Something else. ", document, count=1)
        cases.append(("a stale family list", dict(path="docs/DEVELOPING.md", text=stale),
                      "the family list differs from the declarations"))
        # A declaration without the comment that says its purpose.
        declarations = os.path.join(root, "ZqFoundation/CMakeLists.txt")
        with open(declarations, encoding="utf-8") as file:
            lines = file.read().split("\n")
        at = next(i for i, line in enumerate(lines) if line.startswith("zq_family(zqf/time"))
        while at > 0 and lines[at - 1].startswith("#"):
            del lines[at - 1]
            at -= 1
        cases.append(("a declaration without its purpose",
                      dict(path="ZqFoundation/CMakeLists.txt", text="\n".join(lines)),
                      "family zqf/time: its declaration has no comment above it saying its purpose"))
        for title, plant, expected in cases:
            with Plant(root, **plant):
                code, output = run_check(root, arguments.layering)
            if code == 0 or expected not in output:
                failures.append(f"{title}: expected a refusal naming '{expected}', got exit {code}:\n{output}")

        # A declared cycle: the lowest family is made to use one above it.
        cyclic = json.loads(json.dumps(data))
        names = {family["name"]: family for family in cyclic["families"]}
        names["zqf/time"]["uses"].append("zqf/log")
        cyclic_path = os.path.join(scratch, "layering-cycle.json")
        with open(cyclic_path, "w", encoding="utf-8") as file:
            json.dump(cyclic, file)
        code, output = run_check(root, cyclic_path)
        if code == 0 or "family cycle:" not in output:
            failures.append(f"a declared cycle: expected 'family cycle:', got exit {code}:\n{output}")

        def refused_with(changed, expected, title):
            path = os.path.join(scratch, "layering-planted.json")
            with open(path, "w", encoding="utf-8") as file:
                json.dump(changed, file)
            code, output = run_check(root, path)
            if code == 0 or expected not in output:
                failures.append(f"{title}: expected '{expected}', got exit {code}:\n{output}")

        # Code beside child folders: a family in a folder that holds child families.
        planted = json.loads(json.dumps(data))
        listening = next(f for f in planted["families"] if f["name"] == "core/listening/beam")
        planted["families"].append(dict(listening, name="core/listening",
                                        public_dir="ZqEngine/inc/common/core/listening",
                                        private_dir="ZqEngine/src/common/core/listening", tests="", uses=[]))
        refused_with(planted, "holds the code of core/listening beside the folders of", "code beside child folders")

        # A child family below what its folder uses: the graph's nodes made to use the endpoint,
        # while the audio effects build on the nodes.
        planted = json.loads(json.dumps(data))
        nodes = next(f for f in planted["families"] if f["name"] == "core/graph/node")
        nodes["uses"].append("core/audio/endpoint")
        refused_with(planted, "folder core/audio is not one layer: core/graph/node lies above", "a child below its folder")

        # A family of the signal chain that declares a use of the engine.
        planted = json.loads(json.dumps(data))
        signalpath = next(f for f in planted["families"] if f["name"] == "core/signalpath")
        signalpath["uses"].append("core/engine")
        refused_with(planted, "family core/signalpath of the signal chain declares a use of core/engine",
                     "a declared use of the engine from the signal chain")

        # A family of the signal chain that reaches the engine through the families it uses: the
        # recording formats, which playback and the signal path use, made to use the engine and its
        # module interfaces again (to name recordings and note copies as the main module asked).
        planted = json.loads(json.dumps(data))
        families = {f["name"]: f for f in planted["families"]}
        families["core/engine"]["uses"] = [u for u in families["core/engine"]["uses"] if u != "core/recording/format"]
        families["core/recording/format"]["uses"] += ["core/engine", "core/module"]
        refused_with(planted, "family core/signalpath of the signal chain reaches core/engine, a family of the engine "
                     "or the products, through core/signalpath -> core/storage/playback -> core/recording/format -> "
                     "core/engine", "the engine reached through the uses of the signal chain")
        refused_with(planted, "the tests of family core/storage/playback of the signal chain reach core/engine",
                     "the engine reached through the test uses of the signal chain")

        # A library that the family list has no section for: one application family moved into
        # a library of its own.
        planted = json.loads(json.dumps(data))
        planted["include_roots"]["ZqStray"] = planted["include_roots"]["ZqApp"]
        theme = next(f for f in planted["families"] if f["name"] == "shell/theme")
        theme["library"] = "ZqStray"
        refused_with(planted, "library ZqStray: its families (shell/theme) fall in no section of the family list",
                     "a library without a section")

        failures += definition_fault(scratch, data)

    if failures:
        print("\n\n".join(failures), file=sys.stderr)
        return 1
    print("layering check refuses every planted fault")
    return 0


if __name__ == "__main__":
    sys.exit(main())
