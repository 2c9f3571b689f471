#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and the address and undefined-behaviour
# sanitizers in their own build folder, then runs each for the given number of seconds.
# Usage: scripts/fuzz.sh [seconds]   (default 120; ./test --fuzz [seconds] runs this)
# Environment: ZQ_FUZZ_BUILD_DIR (default build-fuzz), ZQ_FUZZ_TARGETS (names of the targets to
# run, separated by blanks; default all).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-120}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [seconds]" >&2
  exit 2
fi
build_dir="${ZQ_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# Every source of fuzz/ but the replay main of the normal build is a target; name some to run
# only those (ZQ_FUZZ_TARGETS="url xml_reader").
targets=()
for source in "$root"/fuzz/*.cpp; do
  name="$(basename "${source%.cpp}")"
  if [[ "$name" == replay_main ]]; then
    continue
  fi
  if [[ -n "${ZQ_FUZZ_TARGETS:-}" && " $ZQ_FUZZ_TARGETS " != *" $name "* ]]; then
    continue
  fi
  targets+=("fuzz_$name")
done
if ((${#targets[@]} == 0)); then
  echo "fuzz: no target named in ZQ_FUZZ_TARGETS ($ZQ_FUZZ_TARGETS)" >&2
  exit 2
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
