#!/usr/bin/env bash
# Checks that every C++ source of the tree is laid out as .clang-format says (the CTest test
# FormatCheck). Prints the files that differ and exits 1; `clang-format -i <file>` mends one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
formatter="${ZQ_CLANG_FORMAT:-clang-format}"
if ! command -v "$formatter" >/dev/null; then
  echo "check-format: $formatter is not installed" >&2
  exit 1
fi
differing=$(git ls-files -z '*.h' '*.hpp' '*.cpp' '*.c' | \
  xargs -0 -P "$(nproc)" -n 40 sh -c 'for f; do "$0" --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$formatter")
if [ -n "$differing" ]; then
  echo "check-format: these files are not laid out as .clang-format says (clang-format -i <file>):"
  echo "$differing"
  exit 1
fi
echo "check-format: every source is laid out as .clang-format says"
