#!/usr/bin/env bash
# Builds a benchmark optimised, in a build folder of its own, and runs it (the benchmarks that
# ./test builds are unoptimised and refuse to run).
# Usage: scripts/bench.sh <name> [benchmark arguments...]   builds and runs bench_<name>
#        scripts/bench.sh --build [<name>...]               builds those benchmarks (all without names)
# Environment: ZQ_BENCH_BUILD_DIR (default build-bench); the others of scripts/setup.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export ZQ_BUILD_DIR="${ZQ_BENCH_BUILD_DIR:-$root/build-bench}"
export ZQ_BENCH_OPTIMISED=ON
usage() {
  echo "usage: scripts/bench.sh <name> [benchmark arguments...] | --build [<name>...]" >&2
  exit 2
}
(($# > 0)) || usage
if [[ "$1" == "--build" ]]; then
  shift
  targets=()
  for name in "$@"; do targets+=("bench_$name"); done
  if ((${#targets[@]} == 0)); then
    # Every benchmark program, with what they need.
    for source in "$root"/bench/*.cpp; do
      name="$(basename "$source" .cpp)"
      targets+=("bench_$name")
    done
  fi
  exec "$root/scripts/setup.sh" "${targets[@]}"
fi
name="$1"
shift
[[ "$name" != -* && -f "$root/bench/$name.cpp" ]] || { echo "scripts/bench.sh: no benchmark bench/$name.cpp" >&2; usage; }
"$root/scripts/setup.sh" "bench_$name"
exec "$ZQ_BUILD_DIR/bin/bench_$name" "$@"
