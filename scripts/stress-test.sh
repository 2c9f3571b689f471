#!/usr/bin/env bash
# Runs one test many times side by side under load, to find what makes it fail now and then.
# Usage: scripts/stress-test.sh [--tsan | --asan] [--copies N] [--cpus LIST] [--busy N] \
#                               <test program> <gtest filter>
#   --tsan, --asan  take the program from build-tsan or build-asan (default: build)
#   --copies N      how many copies run (default 200)
#   --cpus LIST     the processors the copies and the busy loops share (default 0,1)
#   --busy N        busy loops beside the copies on those processors (default 4)
#   --jobs N        copies running at once (default 12)
# Each failed copy keeps its output (and its core, where the kernel writes one into the copy's
# folder) under $ZQ_STRESS_OUT (default /tmp/zq-stress-<program>); the summary names the
# failures by how they ended: exit code or signal.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build"
copies=200
cpus=0,1
busy=4
jobs=12
while (($#)); do
  case "$1" in
    --tsan) build_dir="$root/build-tsan"; shift ;;
    --asan) build_dir="$root/build-asan"; shift ;;
    --copies) copies="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --busy) busy="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "stress-test.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# != 2)); then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
program="$1"
filter="$2"
[[ "$program" == */* ]] || program="$build_dir/bin/$program"
# Each copy runs in a folder of its own: a path given relative to here must still reach it.
[[ "$program" == /* ]] || program="$PWD/$program"
launcher="$build_dir/bin/test-in-fresh-home"
for file in "$program" "$launcher"; do
  if [[ ! -x "$file" ]]; then
    echo "stress-test.sh: $file is not built" >&2
    exit 2
  fi
done
if [[ "$build_dir" == *tsan ]]; then
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan-suppressions.txt}"
elif [[ "$build_dir" == *asan ]]; then
  # As ./test --asan sets them (there the reason for the dynamic TLS).
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=1:intercept_tls_get_addr=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}"
fi
out="${ZQ_STRESS_OUT:-/tmp/zq-stress-$(basename "$program")}"
rm -rf "$out"
mkdir -p "$out"

busy_pids=()
stop_busy() {
  if ((${#busy_pids[@]})); then
    kill "${busy_pids[@]}" 2>/dev/null || true
    wait "${busy_pids[@]}" 2>/dev/null || true
  fi
}
trap stop_busy EXIT
for ((i = 0; i < busy; ++i)); do
  taskset -c "$cpus" sh -c 'while :; do :; done' &
  busy_pids+=($!)
done

# One copy: runs in a folder of its own (cores land there), keeps its output only on failure.
run_copy() {
  local n="$1" dir="$out/$1" rc=0
  mkdir -p "$dir"
  (cd "$dir" && ulimit -c unlimited && exec taskset -c "$cpus" "$launcher" "$program" \
      --gtest_filter="$filter" >"$dir/output.txt" 2>&1) || rc=$?
  if ((rc == 0)); then
    rm -rf "$dir"
    echo "pass"
  elif ((rc > 128)); then
    echo "signal $((rc - 128)) ($(kill -l $((rc - 128)) 2>/dev/null || echo '?')) in copy $n"
  else
    echo "exit $rc in copy $n"
  fi
}
export -f run_copy
export out cpus launcher program filter

seq 1 "$copies" | xargs -P "$jobs" -I{} bash -c 'run_copy {}' >"$out/endings.txt"
stop_busy
busy_pids=()
failed=$(grep -vc '^pass$' "$out/endings.txt" || true)
echo "$((copies - failed)) of $copies copies passed (on processors $cpus beside $busy busy loops)"
if ((failed)); then
  grep -v '^pass$' "$out/endings.txt" | sort | sed 's/^/  /'
  echo "outputs of the failed copies: $out/<copy>/output.txt"
  exit 1
fi
rm -rf "$out"
