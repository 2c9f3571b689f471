#!/bin/sh
# Runs the public headers' check (cmake/zq-header-check.sh with -fsyntax-only, as
# zq_check_public_headers compiles them) on a header that is whole, one that needs an include
# before it and one without an include guard: only the first passes and leaves its empty object.
# Usage: check-header-check.sh <zq-header-check.sh> <compiler>
set -eu
launcher="$1"
compiler="$2"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#pragma once\n#include <vector>\ninline int Count(const std::vector<int>& v) { return static_cast<int>(v.size()); }\n' \
  >"$dir/whole.h"
printf '#pragma once\ninline int Count(const std::vector<int>& v) { return static_cast<int>(v.size()); }\n' \
  >"$dir/needs_include.h"
printf 'struct Unguarded {};\n' >"$dir/unguarded.h"
check() {
  printf '#include "%s.h"\n#include "%s.h"\n' "$1" "$1" >"$dir/$1.cpp"
  "$launcher" "$compiler" -O0 -fsyntax-only -std=c++20 -Wall -Wextra -Werror -MD -MT "$dir/$1.o" \
    -MF "$dir/$1.o.d" -o "$dir/$1.o" -c "$dir/$1.cpp"
}
check whole
if [ ! -f "$dir/whole.o" ] || [ -s "$dir/whole.o" ]; then
  echo "a header that compiles alone left no empty object" >&2
  exit 1
fi
grep -q 'whole.h' "$dir/whole.o.d" || { echo "the check wrote no dependencies" >&2; exit 1; }
for header in needs_include unguarded; do
  : >"$dir/$header.o"
  if check "$header" 2>"$dir/$header.log"; then
    echo "$header.h passed its check" >&2
    exit 1
  fi
  if [ -e "$dir/$header.o" ]; then
    echo "$header.h failed its check but left its object" >&2
    exit 1
  fi
done
grep -q 'vector' "$dir/needs_include.log" || { cat "$dir/needs_include.log" >&2; exit 1; }
grep -q 'redefinition' "$dir/unguarded.log" || { cat "$dir/unguarded.log" >&2; exit 1; }
echo "a header that needs an include first or has no guard fails its check"
