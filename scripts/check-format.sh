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
# One formatter run checks many files; it names each file that differs in its messages.
status=0
messages=$(git ls-files -z '*.h' '*.hpp' '*.cpp' '*.c' | \
  xargs -0 -P "$(nproc)" -n 200 "$formatter" --dry-run --Werror 2>&1 >/dev/null) || status=$?
differing=$(printf '%s\n' "$messages" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ "$status" -ne 0 ] && [ -z "$differing" ]; then
  echo "check-format: $formatter failed:" >&2
  printf '%s\n' "$messages" >&2
  exit 1
fi
if [ -n "$differing" ]; then
  echo "check-format: these files are not laid out as .clang-format says (clang-format -i <file>):"
  echo "$differing"
  exit 1
fi
echo "check-format: every source is laid out as .clang-format says"
