#!/usr/bin/env python3
"""Writes the stored profiles of known sound sources as protected resource files.

  --sources DIR     the plain profile documents, one "<name>.json" per source (default: the
                    committed ZqEngine/resources/source-profiles)
  --enciphered DIR  writes every document enciphered with the resource key (as
                    make-array-descriptions.py enciphers) under the SHA-1 of its file name, and
                    the folder's flat index "index.json" (plain name -> stored name, in file name
                    order) the same way
  --cmake-cache F   CMakeCache.txt to take the resource key from (or ZQ_PROTECTED_RESOURCE_KEY in
                    the environment)

The profiles' folder in the program's resources is "array-processing/source-profiles". The
documents are our own content: "target-name", and "profile" with "distance" (metres),
"frequencies" (band edges in Hz), "dbValues" (dB re 20 uPa) and "db-value-type" "dB_rms_spl".
The key is never printed. Needs python3-cryptography.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from resource_store import resources_module  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_SOURCES = os.path.join(ROOT, "ZqEngine", "resources", "source-profiles")
INDEX_NAME = "index.json"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sources", default=DEFAULT_SOURCES)
    parser.add_argument("--enciphered", required=True)
    parser.add_argument("--cmake-cache")
    arguments = parser.parse_args()

    store = resources_module()
    key = store.resource_key(arguments.cmake_cache)
    names = sorted(name for name in os.listdir(arguments.sources) if name.endswith(".json"))
    os.makedirs(arguments.enciphered, exist_ok=True)
    index = {}
    for name in names:
        with open(os.path.join(arguments.sources, name), "rb") as source:
            content = source.read()
        index[name] = store.stored_name(name)
        with open(os.path.join(arguments.enciphered, index[name]), "wb") as out:
            out.write(store.encipher(key, content))
    with open(os.path.join(arguments.enciphered, store.stored_name(INDEX_NAME)), "wb") as out:
        out.write(store.encipher(key, json.dumps(index).encode()))


if __name__ == "__main__":
    main()
