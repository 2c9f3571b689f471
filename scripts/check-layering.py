#!/usr/bin/env python3
"""Checks the layering of the source tree against the declared families.

A family is one folder of a library (zqf/log, core/engine, modules/api, ...) or a program. The
build declares each family with the families it may use (zq_family in the CMake files) and writes
the declarations to <build>/layering.json. This script reads that file and the sources and
refuses:
  - a declared family graph with a cycle, or a use of an undeclared family;
  - an include of a family outside the including family's declared uses (and theirs);
  - an include of a test file from library code, or from the tests of a family that may not
    use the test file's family (tests may include the helpers of the families they use);
  - an include of another family's private header (one under src/), except from an internal/
    folder of a family it may use in the same library;
  - from a family of the signal chain (SIGNAL_CHAIN in its declaration) or its tests, an include
    or a declared use of a family of the engine or the products (ENGINE_FAMILIES, the modules,
    start-up, the application and the programs), and such a family reached through the families
    it uses (and theirs, however deep);
  - a library header (Boost.Asio, OpenSSL, yajl, ...) in a public header, unless allowed;
  - a source file that belongs to no family, or a test folder that no family owns;
  - a header without "#pragma once", or a source whose first include is not its own header;
  - a folder that holds code beside the folders of other families (a folder holds either the
    code of one family or child folders), a folder whose families are not one layer (a family
    outside it lies above one of its families and below another), and two sibling folders that
    use each other;
  - a family declaration without a comment above it that says the family's purpose, and a
    folder of child families that no zq_folder declaration describes;
  - a family list or folder graph in docs/DEVELOPING.md that differs from the declarations, and
    a library whose families fall in no section of the family list;
  - with --definitions <archives.json>: a member of a class that one family declares defined in
    the object code of another family (nm over each family's archive), which only links for
    users that happen to link that other family too.

Usage: check-layering.py --layering <build>/layering.json [--root <source tree>]
       check-layering.py --layering ... --graph     prints the folder graph
       check-layering.py --layering ... --table     prints the family list
       check-layering.py --layering ... --update-document
                                   rewrites the list and graph of docs/DEVELOPING.md, then checks
       check-layering.py --layering ... --definitions <build>/link-check/archives.json
                                   checks only where the families' class members are defined
Exit status 0 when everything holds, 1 with one line per finding otherwise.
"""

import argparse
import io
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

# An include, searched for over a whole file (it never reaches past the end of a line); only one
# with nothing but blanks before it on its line counts.
INCLUDE = re.compile(r'#[^\S\n]*include[^\S\n]*([<"])([^>"\n]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inc")

# Library headers that must stay out of public headers: they are heavy to compile or leak a
# dependency to every user. Public headers that need one are listed in the family's
# "public_library_headers" (for example zqf/signal/ZqSignal.h and Boost.Signals2).
LIBRARY_HEADER_PREFIXES = (
    "boost/", "openssl/", "yajl/", "libxml/", "lmdb.h", "pcre2.h", "turbojpeg.h", "png.h",
    "zip.h", "zlib.h", "CImg.h", "cblas.h", "lapacke.h", "wels/", "fftw3.h", "FLAC/", "libusb",
    "opencv2/", "gtest/", "gmock/", "benchmark/",
    # Qt: only the application's Qt families, which declare it, show it in their headers.
    "Q",
)

TABLE_BEGIN = "<!-- family list: begin -->"
TABLE_END = "<!-- family list: end -->"
GRAPH_BEGIN = "<!-- folder graph: begin -->"
GRAPH_END = "<!-- folder graph: end -->"
# The files that declare the library families; the comment right above each declaration is the
# family's purpose.
DECLARATION_FILES = ("ZqFoundation/CMakeLists.txt", "ZqEngine/CMakeLists.txt", "app/CMakeLists.txt")
# The libraries of the application, listed in the family list's application section.
APPLICATION_LIBRARIES = ("ZqApp", "ZqAppWebView")
# The engine: the one engine with the main module, the interfaces of its modules and the tasks it
# runs. With the modules (modules/...), start-up, the application and the programs they are the
# families that the signal chain never uses: its code learns what it needs from values and
# functions handed to it, and so runs and tests without an engine.
ENGINE_FAMILIES = ("core/engine", "core/module", "core/task")


class Sources:
    """The files the check reads, each read once, and the findings of each checked file under one
    set of declarations, kept for later checks in the same process. A caller that checks changed
    trees in one process plants the changed files here instead of on disk (plant, unplant); a
    changed file drops the findings of every file that looked for it."""

    def __init__(self):
        self.files = {}
        self.exists = {}
        self.listings = {}
        self.planted = {}
        self.findings = {}
        self.lookers = defaultdict(set)

    def isfile(self, full):
        if full in self.planted:
            return True
        known = self.exists.get(full)
        if known is None:
            known = self.exists[full] = os.path.isfile(full)
        return known

    def read(self, full, errors="replace"):
        if full in self.planted:
            return self.planted[full]
        with open(full, encoding="utf-8", errors=errors) as file:
            return file.read()

    def source_files(self, top):
        """The sources under a folder, outside data folders: the files found there, then the
        planted ones."""
        listing = self.listings.get(top)
        if listing is None:
            listing = self.listings[top] = []
            for directory, subdirs, files in os.walk(top):
                subdirs[:] = sorted(d for d in subdirs if d != "data")
                listing += [os.path.join(directory, f) for f in sorted(files) if f.endswith(SOURCE_SUFFIXES)]
        found = set(listing)
        planted = sorted(full for full in self.planted if full.startswith(top + os.sep) and full not in found and
                         full.endswith(SOURCE_SUFFIXES) and
                         "data" not in os.path.relpath(os.path.dirname(full), top).split(os.sep))
        return listing + planted

    def plant(self, full, text):
        self.planted[full] = text
        self.forget(full)

    def unplant(self, full):
        del self.planted[full]
        self.forget(full)

    def parsed(self, full):
        """(guarded, includes) of a file: whether it says #pragma once, and its includes as
        (line number, quoted, name)."""
        parsed = self.files.get(full)
        if parsed is None:
            text = self.read(full)
            includes = []
            number, at = 1, 0
            for match in INCLUDE.finditer(text):
                start = match.start()
                line = text.rfind("\n", 0, start) + 1
                if line < start and not text[line:start].isspace():
                    continue
                number += text.count("\n", at, start)
                at = start
                includes.append((number, match.group(1) == '"', match.group(2)))
            parsed = self.files[full] = ("#pragma once" in text, includes)
        return parsed

    def remember(self, key, findings, looked_at):
        self.findings[key] = findings
        for full in looked_at:
            self.lookers[full].add(key)

    def forget(self, full):
        self.files.pop(full, None)
        self.exists.pop(full, None)
        for key in self.lookers.pop(full, ()):
            self.findings.pop(key, None)


class Family:
    def __init__(self, entry):
        self.name = entry["name"]
        self.library = entry.get("library", "")
        # Folders (relative to the source tree) holding the family's headers and sources.
        self.public_dir = entry.get("public_dir", "")
        self.private_dir = entry.get("private_dir", "")
        self.uses = list(entry.get("uses", []))
        self.tests = entry.get("tests", "")
        self.test_uses = list(entry.get("test_uses", []))
        self.public_library_headers = list(entry.get("public_library_headers", []))
        self.signal_chain = bool(entry.get("signal_chain", False))
        self.closure = set()
        self.layer = 0


class Layering:
    def __init__(self, data, root, sources=None):
        self.root = root
        self.root_prefix = os.path.join(root, "")
        self.sources = sources or Sources()
        # The findings of a file depend on the file, the files its includes look for and the
        # declarations.
        self.declarations = json.dumps(data, sort_keys=True)
        self.looking = set()
        self.families = {}
        for entry in data["families"]:
            family = Family(entry)
            self.families[family.name] = family
        self.folders = {entry["name"]: entry.get("purpose", "") for entry in data.get("folders", [])}
        self.purposes = {}
        self.include_roots = data.get("include_roots", {})
        self.test_support = data.get("test_support", [])
        self.test_roots = data.get("test_roots", [])
        self.findings = []

    def fail(self, text):
        self.findings.append(text)

    def of_engine_or_products(self, family):
        """Whether the family is one that the signal chain never uses."""
        return (family.name in ENGINE_FAMILIES or family.name.startswith("modules/") or family.name == "startup" or
                family.library in APPLICATION_LIBRARIES or family.library not in self.include_roots)

    # --- the declared graph -------------------------------------------------------------

    def check_graph(self):
        for family in self.families.values():
            for use in family.uses + family.test_uses:
                if use not in self.families:
                    self.fail(f"family {family.name} uses {use}, which is not declared")
                if use == family.name:
                    self.fail(f"family {family.name} uses itself")
                elif family.signal_chain and use in self.families and \
                        self.of_engine_or_products(self.families[use]):
                    self.fail(f"family {family.name} of the signal chain declares a use of {use}, a family of the "
                              f"engine or the products")
        state = {}
        order = []

        def visit(name, path):
            if state.get(name) == "done":
                return
            if state.get(name) == "open":
                cycle = path[path.index(name):] + [name]
                self.fail("family cycle: " + " -> ".join(cycle))
                return
            state[name] = "open"
            for use in self.families[name].uses:
                if use in self.families:
                    visit(use, path + [name])
            state[name] = "done"
            order.append(name)

        for name in sorted(self.families):
            visit(name, [])
        if self.findings:
            return False
        for name in order:
            family = self.families[name]
            closure = set()
            layer = 0
            for use in family.uses:
                closure.add(use)
                closure |= self.families[use].closure
                layer = max(layer, self.families[use].layer + 1)
            family.closure = closure
            family.layer = layer
        self.check_signal_chain_reach()
        return not self.findings

    def check_signal_chain_reach(self):
        """A family of the signal chain, and its tests, reach no family of the engine or the
        products through the families they use, however many steps away."""
        for family in sorted(self.families.values(), key=lambda f: f.name):
            if not family.signal_chain:
                continue
            for start, who in [(family.uses, f"family {family.name} of the signal chain reaches"),
                               (family.test_uses, f"the tests of family {family.name} of the signal chain reach")]:
                path = self.path_to_engine(family.name, start)
                # A declared use of the engine itself is refused above.
                if path and len(path) > 2:
                    self.fail(f"{who} {path[-1]}, a family of the engine or the products, through "
                              f"{' -> '.join(path)}; hand the families on the way what they need as values and "
                              f"functions")

    def path_to_engine(self, name, start):
        """The shortest path of declared uses from the family through one of start to a family of
        the engine or the products, or None."""
        parents = {}
        queue = []
        for use in sorted(start):
            if use in self.families and use not in parents:
                parents[use] = name
                queue.append(use)
        while queue:
            current = queue.pop(0)
            if self.of_engine_or_products(self.families[current]):
                path = [current]
                while path[-1] != name:
                    path.append(parents[path[-1]])
                return list(reversed(path))
            for use in sorted(self.families[current].uses):
                if use in self.families and use not in parents:
                    parents[use] = current
                    queue.append(use)
        return None

    def reduced_uses(self, family):
        """The declared uses that no other declared use already brings."""
        kept = []
        for use in family.uses:
            if not any(use in self.families[other].closure for other in family.uses if other != use):
                kept.append(use)
        return sorted(kept)

    # --- files and their families -------------------------------------------------------

    def owner_of(self, path):
        """(family, kind) of a file: kind is 'public', 'private', 'test' or None."""
        owners = self.__dict__.setdefault("_owners", {})
        if path not in owners:
            owners[path] = self.find_owner(path)
        return owners[path]

    def find_owner(self, path):
        """The family whose folder is the longest one holding the path."""
        folders = self.__dict__.get("_folder_owners")
        if folders is None:
            folders = {}
            for family in self.families.values():
                for kind, folder in (("public", family.public_dir), ("private", family.private_dir),
                                     ("test", family.tests)):
                    if folder:
                        folders.setdefault(folder, (family, kind))
            self._folder_owners = folders
        prefix = path
        while prefix:
            if prefix in folders:
                return folders[prefix]
            prefix = os.path.dirname(prefix)
        return None, None

    def is_file(self, path):
        full = self.full(path)
        self.looking.add(full)
        return self.sources.isfile(full)

    def resolve(self, including, quoted, name, roots):
        resolved = self.__dict__.setdefault("_resolved", {})
        key = (os.path.dirname(including) if quoted else None, name, roots)
        found = resolved.get(key)
        if found is None:
            found = resolved[key] = self.find_include(including, quoted, name, roots)
        target, looked_at = found
        self.looking.update(looked_at)
        return target

    def find_include(self, including, quoted, name, roots):
        """The file an include names and the files looked for on the way."""
        candidates = []
        if quoted:
            candidates.append(os.path.normpath(os.path.join(os.path.dirname(including), name)))
        for root in roots:
            candidates.append(os.path.normpath(os.path.join(root, name)))
        looked_at = []
        for candidate in candidates:
            full = self.full(candidate)
            looked_at.append(full)
            if self.sources.isfile(full):
                return candidate, looked_at
        return None, looked_at

    def roots_for(self, path, family, kind):
        known = self.__dict__.setdefault("_roots", {})
        if (family.name, kind) not in known:
            known[(family.name, kind)] = tuple(self.find_roots(family, kind))
        return known[(family.name, kind)]

    def find_roots(self, family, kind):
        roots = list(self.include_roots.get(family.library, {}).get("public", []))
        for library, folders in self.include_roots.items():
            if library != family.library:
                roots += folders.get("public", [])
        if kind in ("private", "test"):
            roots += self.include_roots.get(family.library, {}).get("private", [])
        if kind == "test":
            roots += self.test_roots
        return roots

    def full(self, path):
        """The path of a file relative to the tree, joined to the tree."""
        return os.path.join(self.root, path) if os.path.isabs(path) else self.root_prefix + path

    def check_file(self, path):
        full = self.full(path)
        key = (self.declarations, full)
        known = self.sources.findings.get(key)
        if known is not None:
            self.findings += known
            return
        start = len(self.findings)
        self.looking = {full}
        self.check_file_anew(path)
        self.sources.remember(key, self.findings[start:], self.looking)

    def check_file_anew(self, path):
        family, kind = self.owner_of(path)
        if family is None:
            if any(path.startswith(support + "/") for support in self.test_support):
                return
            self.fail(f"{path}: belongs to no declared family")
            return
        self.check_header_form(path, family, kind)
        roots = self.roots_for(path, family, kind)
        allowed = family.closure | {family.name}
        if kind == "test":
            for use in family.test_uses:
                allowed |= self.families[use].closure | {use}
        _, includes = self.sources.parsed(self.full(path))
        for number, quoted, name in includes:
            where = f"{path}:{number}"
            target = self.resolve(path, quoted, name, roots)
            if target is None:
                if kind == "public" and name.startswith(LIBRARY_HEADER_PREFIXES) and \
                        not any(name.startswith(p) for p in family.public_library_headers):
                    self.fail(f"{where}: public header includes library header <{name}>")
                continue
            if any(target.startswith(support + "/") for support in self.test_support):
                if kind != "test":
                    self.fail(f"{where}: {family.name} includes test support {target}")
                continue
            target_family, target_kind = self.owner_of(target)
            if target_family is None:
                self.fail(f"{where}: includes {target}, which belongs to no declared family")
                continue
            if family.signal_chain and self.of_engine_or_products(target_family):
                self.fail(f"{where}: {family.name} of the signal chain may not use {target_family.name}, a family "
                          f"of the engine or the products (includes {name}); hand the code what it needs as values "
                          f"and functions")
                continue
            if target_kind == "test":
                # Tests may include the test helpers (fakes) of their own family and of the
                # families they may use; library code never includes a test file.
                if kind != "test" or target_family.name not in allowed:
                    self.fail(f"{where}: includes test file {target} of {target_family.name}")
                continue
            if target_family.name not in allowed:
                self.fail(f"{where}: {family.name} may not use {target_family.name} "
                          f"(includes {name}; declared uses: "
                          f"{', '.join(sorted(family.uses)) or 'none'})")
                continue
            if target_kind == "private" and target_family is not family:
                internal = "/internal/" in target
                if not internal or target_family.library != family.library:
                    self.fail(f"{where}: includes {target}, a private header of "
                              f"{target_family.name}")

    def check_header_form(self, path, family, kind):
        """Headers are guarded; a source with a public header of its name includes it first, so
        that the header compiles on its own (the build compiles the other headers alone)."""
        guarded, includes = self.sources.parsed(self.full(path))
        if path.endswith((".h", ".hpp")):
            if not guarded:
                self.fail(f"{path}: header without #pragma once")
            return
        if kind != "private" or not path.endswith(".cpp"):
            return
        relative = os.path.relpath(path, family.private_dir)
        public = os.path.join(family.public_dir, relative[:-len(".cpp")] + ".h")
        if not self.is_file(public):
            return
        roots = self.include_roots.get(family.library, {}).get("public", [])
        if not roots:
            return
        own = os.path.relpath(public, roots[0])
        if includes and includes[0][2] != own:
            self.fail(f"{path}: its first include must be its own header <{own}>")

    def check_tree(self):
        folders = set()
        for family in self.families.values():
            for folder in (family.public_dir, family.private_dir, family.tests):
                if folder:
                    folders.add(folder.split("/")[0])
        for support in self.test_support:
            folders.add(support.split("/")[0])
        for top in sorted(folders):
            start = len(self.root) + 1
            for full in self.sources.source_files(os.path.join(self.root, top)):
                self.check_file(full[start:])

    # --- folders --------------------------------------------------------------------------

    def library_families(self):
        return [f for f in self.families.values() if f.library in self.include_roots]

    def parent_folders(self):
        """Folder names (as family paths) that have families below them and are no family."""
        folders = set()
        for family in self.library_families():
            parts = family.name.split("/")
            for depth in range(1, len(parts)):
                folders.add("/".join(parts[:depth]))
        # The libraries' own roots need no description.
        return sorted(folders - {"zqf", "core"})

    def check_folders(self):
        families = self.library_families()
        names = {family.name for family in families}
        # A folder holds either one family's code or child folders.
        below_folder = defaultdict(list)
        for name in names:
            parts = name.split("/")
            for depth in range(1, len(parts)):
                below_folder["/".join(parts[:depth])].append(name)
        for family in families:
            children = sorted(below_folder.get(family.name, ()))
            if children:
                self.fail(f"{family.public_dir}: holds the code of {family.name} beside the folders of "
                          f"{', '.join(children)}; a folder holds either code or child folders: move the code "
                          f"into a child folder of its own")
        # Every folder's families form one layer: nothing outside lies between two of them.
        for folder in self.parent_folders():
            inside = set(below_folder.get(folder, ()))
            for outside in sorted(self.families):
                if outside in inside:
                    continue
                below = inside & self.families[outside].closure
                if not below:
                    continue
                above = [n for n in inside if outside in self.families[n].closure]
                if above:
                    self.fail(f"folder {folder} is not one layer: {outside} lies above {min(below)} and below "
                              f"{min(above)}; a child family lies below what its folder uses")
        # Sibling folders do not use each other.
        edges = self.folder_edges()
        for (a, b) in sorted(edges):
            if a < b and (b, a) in edges:
                self.fail(f"folders {a} and {b} use each other ({edges[(a, b)]} and {edges[(b, a)]})")
        # Purposes: every family's declaration and every folder of families says what it holds.
        for family in families:
            if not self.purposes.get(family.name):
                self.fail(f"family {family.name}: its declaration has no comment above it saying its purpose")
        for folder in self.parent_folders():
            if not self.folders.get(folder):
                self.fail(f"folder {folder}: no zq_folder({folder} ...) says what its families hold")
        parents = set(self.parent_folders())
        for folder in sorted(self.folders):
            if folder not in parents:
                self.fail(f"zq_folder({folder}) describes no folder of child families")

    def folder_of(self, name, depth):
        parts = name.split("/")
        return "/".join(parts[:depth]) if len(parts) > depth else name

    def folder_edges(self):
        """(folder, folder) -> an example use, for sibling folders at every depth."""
        edges = {}
        for family in self.library_families():
            for use in family.uses:
                if use not in self.families or self.families[use].library not in self.include_roots:
                    continue
                a, b = family.name.split("/"), use.split("/")
                common = 0
                while common < min(len(a), len(b)) and a[common] == b[common]:
                    common += 1
                if common >= len(a) or common >= len(b):
                    continue
                key = ("/".join(a[:common + 1]), "/".join(b[:common + 1]))
                if key[0] != key[1]:
                    edges.setdefault(key, f"{family.name} uses {use}")
        return edges

    def read_purposes(self):
        declaration = re.compile(r"^zq_family\(([^\s)]+)")
        for document in DECLARATION_FILES:
            path = os.path.join(self.root, document)
            if not self.sources.isfile(path):
                continue
            comment = []
            for line in io.StringIO(self.sources.read(path, errors="strict")):
                stripped = line.strip()
                if stripped.startswith("#"):
                    comment.append(stripped.lstrip("#").strip())
                    continue
                match = declaration.match(stripped)
                if match:
                    self.purposes[match.group(1)] = " ".join(part for part in comment if part)
                comment = []

    # --- the documentation --------------------------------------------------------------

    @staticmethod
    def first_sentence(text):
        match = re.match(r"(.+?\.)(\s|$)", text)
        return match.group(1) if match else text

    def group_of(self, family):
        if family.library not in self.include_roots:
            return "programs"
        parts = family.name.split("/")
        if parts[0] == "modules":
            return "modules"
        return "/".join(parts[:2])

    def sections(self):
        """The sections of the family list, each a title and the test of its members."""
        return (("Foundation (`zqf/`)", lambda f: f.library == "ZqFoundation"),
                ("Engine (`core/`, `startup`)", lambda f: f.library == "ZqEngine" and not f.name.startswith("modules/")),
                ("Modules (`modules/`)", lambda f: f.library == "ZqEngine" and f.name.startswith("modules/")),
                ("Application (`shell/`)", lambda f: f.library in APPLICATION_LIBRARIES),
                ("Programs and fuzz targets", lambda f: f.library not in self.include_roots))

    def check_sections(self):
        """Every family of a library appears in one section of the family list."""
        unlisted = defaultdict(list)
        for family in self.families.values():
            if not any(belongs(family) for _, belongs in self.sections()):
                unlisted[family.library].append(family.name)
        for library, names in sorted(unlisted.items()):
            self.fail(f"library {library}: its families ({', '.join(sorted(names))}) fall in no section of the "
                      f"family list; give the library a section in sections() of scripts/check-layering.py")

    def table_text(self):
        """The families by library and folder, lowest first, each with its purpose."""
        sections = self.sections()
        header = ["| family | layer | purpose | uses | tests |", "|---|---|---|---|---|"]

        def row(family):
            purpose = self.first_sentence(self.purposes.get(family.name, "")) or "-"
            uses = ", ".join(f"`{use}`" for use in self.reduced_uses(family)) or "-"
            tests = f"`{family.tests}`" if family.tests else "-"
            if family.test_uses:
                tests += ", also using " + ", ".join(f"`{use}`" for use in sorted(family.test_uses))
            return f"| `{family.name}` | {family.layer} | {purpose} | {uses} | {tests} |"

        lines = []
        for title, belongs in sections:
            members = [f for f in self.families.values() if belongs(f)]
            if not members:
                continue
            lines += [f"#### {title}", ""]
            groups = defaultdict(list)
            for family in members:
                group = self.group_of(family)
                groups[group if group in self.folders and group != "modules" else ""].append(family)
            if groups.get(""):
                lines += header + [row(f) for f in sorted(groups[""], key=lambda f: (f.layer, f.name))] + [""]
            for group in sorted((g for g in groups if g), key=lambda g: (min(f.layer for f in groups[g]), g)):
                family_rows = sorted(groups[group], key=lambda f: (f.layer, f.name))
                lines += [f"`{group}/`: {self.first_sentence(self.folders[group])}", ""]
                lines += header + [row(f) for f in family_rows] + [""]
        return "\n".join(lines).rstrip()

    def graph_text(self):
        """The top folders of the libraries in layer order, each with the folders it uses directly."""
        groups = defaultdict(list)
        for family in self.library_families():
            groups[self.group_of(family)].append(family)
        uses = defaultdict(set)
        for group, members in groups.items():
            for family in members:
                for use in family.uses:
                    target = self.families.get(use)
                    if target is not None and target.library in self.include_roots:
                        other = self.group_of(target)
                        if other != group:
                            uses[group].add(other)
        # Keep the uses that no other use already brings.
        reach = {}

        def reachable(group, seen=()):
            if group in reach:
                return reach[group]
            result = set()
            for other in uses[group]:
                if other not in seen:
                    result |= {other} | reachable(other, seen + (group,))
            reach[group] = result
            return result

        width = max(len(group) for group in groups)
        lines = []
        for group in sorted(groups, key=lambda g: (min(f.layer for f in groups[g]), g)):
            layers = sorted({f.layer for f in groups[group]})
            span = f"{layers[0]}" if len(layers) == 1 else f"{layers[0]}-{layers[-1]}"
            direct = sorted(u for u in uses[group]
                            if not any(u in reachable(o) for o in uses[group] if o != u))
            line = f"{group.ljust(width)}  {span.rjust(5)}"
            if direct:
                line += "  -> " + " ".join(direct)
            lines.append(line.rstrip())
        return "\n".join(lines)

    def blocks(self):
        return ((TABLE_BEGIN, TABLE_END, self.table_text(), "family list", "--table"),
                (GRAPH_BEGIN, GRAPH_END, "```\n" + self.graph_text() + "\n```", "folder graph", "--graph"))

    def find_block(self, document, text, begin, end, what):
        """(start, stop) of the text between the markers, or None after a finding."""
        start = text.find(begin)
        stop = text.find(end)
        if start < 0 or stop < start:
            self.fail(f"{document}: has no {what} between '{begin}' and '{end}'")
            return None
        return start + len(begin), stop

    def update_document(self, document):
        path = os.path.join(self.root, document)
        with open(path, encoding="utf-8") as doc:
            text = doc.read()
        for begin, end, expected, what, _ in self.blocks():
            block = self.find_block(document, text, begin, end, what)
            if block:
                text = text[:block[0]] + "\n" + expected + "\n" + text[block[1]:]
        with open(path, "w", encoding="utf-8") as doc:
            doc.write(text)

    def check_document(self, document):
        path = os.path.join(self.root, document)
        try:
            text = self.sources.read(path, errors="strict")
        except OSError as error:
            self.fail(f"{document}: cannot be read: {error}")
            return
        for begin, end, expected, what, option in self.blocks():
            block = self.find_block(document, text, begin, end, what)
            if not block:
                continue
            shown = text[block[0]:block[1]].strip()
            if shown != expected.strip():
                self.fail(f"{document}: the {what} differs from the declarations; "
                          f"print it with scripts/check-layering.py {option}, or rewrite both "
                          f"with --update-document")


# --- where members are defined ------------------------------------------------------------

# A class or struct defined (not only declared) in a header: `class X {`, `struct X : Y {`,
# `class ZQ_EXPORT X final {`; the name is the last identifier before the body or base list.
CLASS_DEFINITION = re.compile(
    r"\b(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(?:[A-Z_][A-Z0-9_]*\s+)?([A-Za-z_]\w*)"
    r"\s*(?:final\s*)?(?::(?!:)[^;{()]*)?\{")
# Symbol kinds of `nm` that are strong definitions (text, data, bss, read-only data). Weak ones
# (inline functions, template instances) may be defined wherever they are used.
STRONG_KINDS = set("TDBR")
FOREIGN_PREFIXES = ("std::", "boost::", "__gnu_cxx::", "__cxxabiv1::", "(anonymous namespace)")


def strip_templates(name):
    while "<" in name:
        stripped = re.sub(r"<[^<>]*>", "", name)
        if stripped == name:
            break
        name = stripped
    return name


def qualifiers(symbol):
    """The scope names of a demangled symbol: "A::B<int>::f(int) const" gives ["A", "B"]."""
    name = symbol.split("(", 1)[0]
    name = strip_templates(name)
    name = re.sub(r"\[abi:[^\]]*\]", "", name)
    parts = [part.strip() for part in name.split("::")]
    return parts[:-1]


class Definitions:
    def __init__(self, layering, archives):
        self.layering = layering
        self.archives = archives
        self.declaring = defaultdict(set)

    def collect_classes(self):
        root = self.layering.root
        for family in self.layering.families.values():
            for folder in {family.public_dir, family.private_dir}:
                if not folder or not os.path.isdir(os.path.join(root, folder)):
                    continue
                for directory, _, files in os.walk(os.path.join(root, folder)):
                    for name in files:
                        if not name.endswith((".h", ".hpp")):
                            continue
                        path = os.path.relpath(os.path.join(directory, name), root)
                        owner, _ = self.layering.owner_of(path)
                        if owner is not family:
                            continue
                        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as header:
                            text = re.sub(r"//[^\n]*", "", header.read())
                        for match in CLASS_DEFINITION.finditer(text):
                            self.declaring[match.group(1)].add(family.name)

    def symbols(self, archive):
        result = subprocess.run(["nm", "-C", "--defined-only", "-g", archive], capture_output=True, text=True,
                                check=False)
        if result.returncode != 0:
            self.layering.fail(f"{archive}: nm failed: {result.stderr.strip()}")
            return
        for line in result.stdout.splitlines():
            fields = line.split(" ", 2)
            if len(fields) == 3 and fields[1] in STRONG_KINDS:
                yield fields[2]

    def check(self):
        self.collect_classes()
        for name, archive in sorted(self.archives.items()):
            if name not in self.layering.families or not os.path.exists(archive):
                continue
            reported = set()
            for symbol in self.symbols(archive):
                if symbol.startswith(FOREIGN_PREFIXES):
                    continue
                for scope in qualifiers(symbol):
                    if scope not in self.declaring:
                        continue
                    owners = self.declaring[scope]
                    if name not in owners and (scope, name) not in reported:
                        reported.add((scope, name))
                        self.layering.fail(
                            f"{symbol}: a member of {scope} (declared in {', '.join(sorted(owners))}) is "
                            f"defined in {name}; define it where it is declared, or move it behind a hook")
                    break


def main(argv=None, sources=None):
    """Runs the check as the command line asks; sources lets a caller that runs it again over a
    changed tree keep what did not change."""
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--layering", required=True, help="layering.json written by the build")
    parser.add_argument("--root", help="source tree (default: the one named in the file)")
    parser.add_argument("--document", default="docs/DEVELOPING.md")
    parser.add_argument("--graph", action="store_true", help="print the folder graph")
    parser.add_argument("--table", action="store_true", help="print the family list")
    parser.add_argument("--update-document", action="store_true",
                        help="rewrite the family table and graph of the document")
    parser.add_argument("--definitions", metavar="ARCHIVES_JSON",
                        help="check only where class members are defined, in the archives listed")
    arguments = parser.parse_args(argv)

    with open(arguments.layering, encoding="utf-8") as file:
        data = json.load(file)
    root = os.path.abspath(arguments.root or data["source_dir"])
    layering = Layering(data, root, sources)
    layering.read_purposes()
    if not layering.check_graph():
        print("\n".join(layering.findings), file=sys.stderr)
        return 1
    if arguments.graph:
        print(layering.graph_text())
        return 0
    if arguments.table:
        print(layering.table_text())
        return 0
    if arguments.definitions:
        with open(arguments.definitions, encoding="utf-8") as file:
            archives = json.load(file)
        Definitions(layering, archives).check()
        if layering.findings:
            print("\n".join(layering.findings), file=sys.stderr)
            print(f"definitions: {len(layering.findings)} finding(s)", file=sys.stderr)
            return 1
        print(f"definitions: {len(archives)} archives, no findings")
        return 0
    if arguments.update_document:
        layering.update_document(arguments.document)
    layering.check_tree()
    layering.check_folders()
    layering.check_sections()
    layering.check_document(arguments.document)
    if layering.findings:
        print("\n".join(layering.findings), file=sys.stderr)
        print(f"layering: {len(layering.findings)} finding(s)", file=sys.stderr)
        return 1
    print(f"layering: {len(layering.families)} families, no findings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
