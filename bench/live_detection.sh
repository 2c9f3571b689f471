#!/usr/bin/env bash
# What live detection costs the program on its demo simulation: the program without a window
# (build/bin/Velmark-Ruvodezu-Camera with no display) runs the demo once with its live detection
# and once with ZQ_LIVE_DETECTION=off, one run after the other for each round, and each run's
# processor seconds (all its threads, from /proc) over the same stretch of the demo are divided by
# that stretch's wall time. "added" is the detection run's share of a core minus the other's of
# the same round (goal: at most 0.15). Runs in a private network namespace, with the program's
# folders in a temporary one. With $ZQ_BENCH_CPUS (taskset's list, e.g. 9,10) both runs use those
# processors.
# Usage: bench/live_detection.sh [build folder] [seconds measured per run] [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
seconds="${2:-30}"
rounds="${3:-2}"
if [[ -z "${ZQ_BENCH_NAMESPACE:-}" ]]; then
  exec env ZQ_BENCH_NAMESPACE=1 unshare -rn "$0" "$build_dir" "$seconds" "$rounds"
fi
program="$build_dir/bin/Velmark-Ruvodezu-Camera"
[[ -x "$program" ]] || { echo "live_detection: $program is missing (scripts/setup.sh Velmark-Ruvodezu-Camera)" >&2; exit 1; }
pinned=()
[[ -n "${ZQ_BENCH_CPUS:-}" ]] && pinned=(taskset -c "$ZQ_BENCH_CPUS")
folder="$(mktemp -d)"
pid=""
stop_program() {
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  pid=""
}
trap 'stop_program; rm -rf "$folder"' EXIT
export HOME="$folder/home" XDG_DATA_HOME="$folder/data" XDG_CONFIG_HOME="$folder/config" \
  XDG_STATE_HOME="$folder/state" XDG_CACHE_HOME="$folder/cache"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -p "$HOME"
"$root/scripts/install-demo-array.sh" "$build_dir" >/dev/null
"$root/scripts/install-classifier-configs.sh" "$build_dir" >/dev/null

ticks="$(getconf CLK_TCK)"
# Processor ticks of the process so far (user and system time of all its threads).
process_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# One run: the share of a core over the measured stretch, once the demo plays (and with
# detection, once its detector runs) and the first seconds of start-up are over.
measure() {
  local detection="$1" log="$folder/run.log" ready
  : >"$log"
  if [[ "$detection" == on ]]; then
    ready="LiveDetection: detector .* runs at alert level"
    "${pinned[@]}" "$program" 2>"$log" >/dev/null &
  else
    ready="Simulated array .* plays"
    ZQ_LIVE_DETECTION=off "${pinned[@]}" "$program" 2>"$log" >/dev/null &
  fi
  pid=$!
  timeout 120 grep -q -m1 "$ready" <(tail -F "$log" 2>/dev/null) ||
    { echo "live_detection: the program did not start (see its log)" >&2; cat "$log" >&2; exit 1; }
  # The FFT plans and the first scans settle.
  sleep 5
  local start end t0 t1
  start="$(process_ticks "$pid")"
  t0="$(date +%s.%N)"
  sleep "$seconds"
  end="$(process_ticks "$pid")"
  t1="$(date +%s.%N)"
  stop_program
  echo "($end - $start) / $ticks / ($t1 - $t0)" | bc -l
}

echo "live_detection: ${seconds} s per run, load $(cut -d' ' -f1-3 /proc/loadavg), processors ${ZQ_BENCH_CPUS:-all}"
for ((round = 1; round <= rounds; ++round)); do
  with="$(measure on)"
  without="$(measure off)"
  printf 'round %d: with detection %.3f core, without %.3f core, added %.3f core (load %s)\n' "$round" "$with" \
    "$without" "$(echo "$with - $without" | bc -l)" "$(cut -d' ' -f1 /proc/loadavg)"
done
