#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and the address and undefined-behaviour
# sanitizers in their own build folder, then runs each for the given number of seconds.
# Usage: scripts/fuzz.sh [seconds]   (default 120; ./test --fuzz [seconds] runs this)
#        scripts/fuzz.sh --list      prints the targets a run would fuzz, one a line, and builds nothing
# Environment: ZQ_FUZZ_BUILD_DIR (default build-fuzz), ZQ_FUZZ_TARGETS (names of the targets to
# run, separated by blanks; default all).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
list_only=false
if [[ "${1:-}" == --list ]]; then
  list_only=true
  shift
fi
seconds="${1:-120}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || (($# > 1)); then
  echo "usage: $0 [seconds] | --list" >&2
  exit 2
fi
build_dir="${ZQ_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# The targets are the ones fuzz/CMakeLists.txt declares (zq_fuzz_target(<name> ...)); the other
# sources of fuzz/ are helpers that every target links. The CTest test FuzzTargetsCheck holds this
# list against the build's. Name some to run only those (ZQ_FUZZ_TARGETS="url xml_reader").
declared=()
while read -r name; do
  declared+=("$name")
done < <(sed -n 's/^[[:space:]]*zq_fuzz_target([[:space:]]*\([A-Za-z0-9_]*\).*/\1/p' "$root/fuzz/CMakeLists.txt")
targets=()
if [[ -n "${ZQ_FUZZ_TARGETS:-}" ]]; then
  for name in $ZQ_FUZZ_TARGETS; do
    if [[ " ${declared[*]} " != *" $name "* ]]; then
      echo "fuzz: $name in ZQ_FUZZ_TARGETS is no fuzz target (zq_fuzz_target in fuzz/CMakeLists.txt)" >&2
      exit 2
    fi
    targets+=("fuzz_$name")
  done
else
  for name in "${declared[@]}"; do
    targets+=("fuzz_$name")
  done
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz: no target to run" >&2
  exit 2
fi
if $list_only; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi

ZQ_BUILD_DIR="$build_dir" ZQ_BUILD_TYPE=RelWithDebInfo \
  ZQ_CMAKE_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZQ_FUZZ=ON -DZQ_WERROR=OFF \
-DZQ_BUILD_TESTS=OFF -DZQ_BUILD_BENCHMARKS=OFF ${ZQ_CMAKE_ARGS:-}" \
  "$root/scripts/setup.sh" "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  corpus="$build_dir/corpus/$name"
  mkdir -p "$corpus" "$build_dir/findings"
  echo "fuzz: $target for ${seconds} s"
  # New inputs go to the working corpus; the committed seeds are only read.
  if ! "$build_dir/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build_dir/findings/$name-" "$corpus" "$root/fuzz/corpus/$name"; then
    echo "fuzz: $target failed; the input is in $build_dir/findings/" >&2
    status=1
  fi
done
exit "$status"
