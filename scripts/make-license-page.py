#!/usr/bin/env python3
"""Writes the program's licence page, the page Help > About > "Licenses" opens:

    make-license-page.py --output FILE PROGRAM [LIBRARY...]

Every shared library the program and the given libraries link (as `ldd` resolves them, direct
and indirect) is listed with the Debian package that holds it and that package's version and
licences, read from the package's copyright file in /usr/share/doc (the "License:" fields of a
machine-readable file, else the licences its text names). Libraries that no package holds are
the program's own. The page is plain HTML without scripts or outside references but the links
to the copyright files on this machine.
"""
import argparse
import html
import os
import re
import subprocess
import sys

# Licences named in copyright files that are not machine-readable, by the words that name them.
NAMED_LICENSES = [
    ("GNU Lesser General Public License", "LGPL"),
    ("GNU Library General Public License", "LGPL"),
    ("GNU General Public License", "GPL"),
    ("GNU Affero General Public License", "AGPL"),
    ("Mozilla Public License", "MPL"),
    ("Apache License", "Apache"),
    ("BSD", "BSD"),
    ("MIT", "MIT"),
    ("Permission is hereby granted, free of charge", "MIT"),
    ("zlib License", "Zlib"),
    ("Boost Software License", "BSL-1.0"),
    ("ISC License", "ISC"),
    ("public domain", "public-domain"),
    ("Permission to use, copy, modify", "HPND"),
]


def linked_libraries(binaries):
    """The libraries the binaries link: {soname: resolved path or ""}."""
    found = {}
    for binary in binaries:
        result = subprocess.run(["ldd", binary], capture_output=True, text=True, check=False)
        if result.returncode != 0:
            sys.exit("ldd %s failed: %s" % (binary, result.stderr.strip()))
        for line in result.stdout.splitlines():
            line = line.strip()
            if not line:
                continue
            if "=>" in line:
                name, _, rest = line.partition("=>")
                path = rest.strip().split(" (")[0].strip()
                if path == "not found":
                    sys.exit("ldd %s: %s is not found" % (binary, name.strip()))
                found.setdefault(name.strip(), path)
            else:
                # The loader by its path; the kernel's virtual library has none and is no file.
                path = line.split(" (")[0].strip()
                if path.startswith("/"):
                    found.setdefault(os.path.basename(path), path)
    return found


def candidate_paths(path):
    """The paths under which dpkg may have registered a library (the merged /usr, links)."""
    candidates = []
    for each in (path, os.path.realpath(path)):
        candidates.append(each)
        if each.startswith("/usr/"):
            candidates.append(each[len("/usr"):])
        elif each.startswith("/"):
            candidates.append("/usr" + each)
    return list(dict.fromkeys(candidates))


def owning_packages(paths):
    """{path: package} for the paths dpkg knows."""
    owners = {}
    if not paths:
        return owners
    # dpkg -S answers the paths it knows and complains about the others.
    result = subprocess.run(["dpkg-query", "-S"] + paths, capture_output=True, text=True, check=False)
    for line in result.stdout.splitlines():
        if line.startswith("diversion "):
            continue
        packages, sep, path = line.partition(": ")
        if not sep:
            continue
        package = packages.split(",")[0].strip().split(":")[0]
        owners[path.strip()] = package
    return owners


def package_versions(packages):
    versions = {}
    if not packages:
        return versions
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Version}\t${source:Package}\n"] + packages,
                            capture_output=True, text=True, check=False)
    for line in result.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) == 3:
            versions[fields[0]] = (fields[1], fields[2])
    return versions


def copyright_file(package, source):
    for name in (package, source):
        if name:
            path = os.path.join("/usr/share/doc", name, "copyright")
            if os.path.isfile(path):
                return path
    return ""


def licenses_of(path):
    """The licences a copyright file states: those of the package as a whole first (a
    machine-readable file's "Files: *" paragraph), then whether parts have others."""
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            content = text.read()
    except OSError:
        return [], False
    if content.startswith("Format:") or "\nFormat:" in content[:400]:
        whole = []
        every = []
        for paragraph in re.split(r"\n[ \t]*\n", content):
            files = re.search(r"^Files:[ \t]*(.*)$", paragraph, re.MULTILINE)
            license = re.search(r"^License:[ \t]*(\S[^\n]*)$", paragraph, re.MULTILINE)
            if not license:
                continue
            name = license.group(1).strip()
            if files and files.group(1).split() and files.group(1).split()[0] == "*" and name not in whole:
                whole.append(name)
            if files and name not in every:
                every.append(name)
        if not whole:
            whole = every[:1]
        if whole:
            return whole, any(name not in whole for name in every)
    names = []
    flat = " ".join(content.split()).lower()
    for words, name in NAMED_LICENSES:
        if words.lower() in flat and name not in names:
            names.append(name)
    return names, False


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--output", required=True)
    parser.add_argument("--title", default="Licenses")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()

    libraries = linked_libraries(args.binaries)
    candidates = {name: candidate_paths(path) for name, path in libraries.items() if path}
    owners = owning_packages(sorted({each for paths in candidates.values() for each in paths}))
    package_of = {}
    for name, paths in candidates.items():
        for each in paths:
            if each in owners:
                package_of[name] = owners[each]
                break
    packages = sorted(set(package_of.values()))
    versions = package_versions(packages)

    rows = []
    for package in packages:
        version, source = versions.get(package, ("", ""))
        copyright = copyright_file(package, source)
        licenses, others = licenses_of(copyright) if copyright else ([], False)
        sonames = sorted(name for name, owner in package_of.items() if owner == package)
        rows.append((package, version, licenses, others, copyright, sonames))
    own = sorted(name for name in libraries if name not in package_of)

    escape = html.escape
    out = []
    out.append("<!DOCTYPE html>")
    out.append('<html lang="en"><head><meta charset="utf-8"><title>%s</title>' % escape(args.title))
    out.append("<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
               "td,th{border:1px solid #bbb;padding:4px 8px;text-align:left;vertical-align:top}"
               "code{font-size:90%}</style></head><body>")
    out.append("<h1>%s</h1>" % escape(args.title))
    out.append("<p>%s uses these libraries of Debian. Each is given with the package that holds it, "
               "the package's version and the licences its copyright file states; the copyright file "
               "has the full terms.</p>" % escape(os.path.basename(args.binaries[0])))
    out.append("<table><tr><th>Package</th><th>Version</th><th>Licences</th><th>Libraries</th></tr>")
    for package, version, licenses, others, copyright, sonames in rows:
        licence_text = escape("; ".join(licenses)) if licenses else "see the copyright file"
        if others:
            licence_text += ", parts under other licences"
        if copyright:
            licence_text += ' (<a href="file://%s">copyright</a>)' % escape(copyright, quote=True)
        out.append('<tr id="%s"><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>' %
                   (escape(package, quote=True), escape(package), escape(version), licence_text,
                    "<br>".join("<code>%s</code>" % escape(name) for name in sonames)))
    out.append("</table>")
    if own:
        out.append("<h2>The program's own libraries</h2><p>These are part of the program and come with it:</p><ul>")
        for name in own:
            out.append("<li><code>%s</code></li>" % escape(name))
        out.append("</ul>")
    out.append("</body></html>")

    folder = os.path.dirname(os.path.abspath(args.output))
    os.makedirs(folder, exist_ok=True)
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="utf-8") as page:
        page.write("\n".join(out) + "\n")
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
