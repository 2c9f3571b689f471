#!/usr/bin/env bash
# Checks that every C++ source of the tree is laid out as .clang-format says (the CTest test
# FormatCheck). Prints the files that differ and exits 1; `clang-format -i <file>` mends one.
# Usage: scripts/check-format.sh [cache file]
#        scripts/check-format.sh --record-reference
#   With a cache file (FormatCheck passes one in the build folder), a file whose path and content
#   were found laid out by the same formatter and .clang-format before is not formatted again.
#   Without a usable cache (a fresh build), a file unchanged since the commit named in
#   scripts/format-reference.txt is not formatted either, when that commit is in the clone and
#   its formatter and style were these. --record-reference checks every source of the current
#   commit, whose sources must be as committed, and names it there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
formatter="${ZQ_CLANG_FORMAT:-clang-format}"
cache="${1:-}"
sources=('*.h' '*.hpp' '*.cpp' '*.c')
reference_file=scripts/format-reference.txt
record=0
if [[ "$cache" == "--record-reference" ]]; then
  record=1
  cache=""
  if [[ -n "$(git status --porcelain --untracked-files=no -- "${sources[@]}")" ]]; then
    echo "check-format: sources differ from the commit; commit them before recording it" >&2
    exit 1
  fi
fi
if ! command -v "$formatter" >/dev/null; then
  echo "check-format: $formatter is not installed" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git ls-files -z "${sources[@]}" >"$work/files"
# Each file as "<content id> <path>": the id is git's of the file as it is on disk.
tr '\0' '\n' <"$work/files" | git hash-object --stdin-paths | paste -d ' ' - <(tr '\0' '\n' <"$work/files") \
  >"$work/entries"
# What a layout depends on besides the file: the formatter's version and the style.
key="$({ "$formatter" --version; cat .clang-format; } | git hash-object --stdin)"
reference=""
if ((record == 0)) && [[ -r "$reference_file" ]]; then
  read -r reference reference_key < <(grep -v '^#' "$reference_file" | head -n 1) || true
  if [[ "${reference_key:-}" != "$key" ]] || ! git cat-file -e "${reference:-none}^{commit}" 2>/dev/null; then
    reference=""
  fi
fi
if [[ -n "$cache" && -r "$cache" && "$(head -n 1 "$cache")" == "$key" ]]; then
  # Entries already found laid out; the rest are checked.
  awk 'NR == FNR { if (FNR > 1) known[$0] = 1; next } !($0 in known)' "$cache" "$work/entries" >"$work/unchecked"
elif [[ -n "$reference" ]]; then
  # The files that differ from the reference commit, or that it lacks; the rest were laid out.
  git diff --name-only --no-renames -z "$reference" -- "${sources[@]}" | tr '\0' '\n' >"$work/changed"
  awk 'NR == FNR { changed[$0] = 1; next } { path = $0; sub(/^[^ ]* /, "", path) } path in changed' \
    "$work/changed" "$work/entries" >"$work/unchecked"
else
  cp "$work/entries" "$work/unchecked"
fi
# One formatter run checks many files; it names each file that differs in its messages.
status=0
messages=$(cut -d ' ' -f 2- "$work/unchecked" | tr '\n' '\0' | \
  xargs -0 -r -P "$(nproc)" -n 200 "$formatter" --dry-run --Werror 2>&1 >/dev/null) || status=$?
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
if [[ -n "$cache" ]]; then
  # Every entry of this tree, checked now or before; written whole and then moved, so that a
  # check cut short leaves the old cache.
  { echo "$key"; cat "$work/entries"; } >"$work/cache"
  mkdir -p "$(dirname "$cache")"
  mv "$work/cache" "$cache.$$"
  mv "$cache.$$" "$cache"
fi
if ((record == 1)); then
  {
    echo "# A commit whose sources were all found laid out, and the formatter and style it was checked with"
    echo "# (their key): a fresh build's FormatCheck formats only the sources changed since. Written by"
    echo "# scripts/check-format.sh --record-reference."
    echo "$(git rev-parse HEAD) $key"
  } >"$reference_file"
fi
echo "check-format: every source is laid out as .clang-format says"
