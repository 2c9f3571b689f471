#!/usr/bin/env bash
# The External API host under many large JSON frames at once (bench/json_frames_crowd.py): for
# each kind, $ZQ_BENCH_CLIENTS (16) read-only clients send a frame of $ZQ_BENCH_BYTES (29 MB)
# each at the same moment while an Extended client asks every 20 ms; prints each kind's answers,
# the host's resident size (at the start, at its peak, 25 s after the last answer) and the
# Extended client's answer times. Runs in a private network namespace of its own, the host's
# settings and tokens in a temporary folder; $ZQ_BENCH_SERVER_CPUS as in json_frames.sh.
# Usage: bench/json_frames_crowd.sh [build folder] [kinds...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
shift || true
kinds=("$@")
((${#kinds[@]} > 0)) || kinds=(objects arrays numbers strings nested)
if [[ -z "${ZQ_BENCH_NAMESPACE:-}" ]]; then
  exec env ZQ_BENCH_NAMESPACE=1 unshare -rn "$0" "$build_dir" "${kinds[@]}"
fi
source "$root/bench/host_folder.sh"
host="$build_dir/bin/zq-api-host"
read_only="$("$host" --create-token read-only 2>/dev/null)"
extended="$("$host" --create-token extended 2>/dev/null)"
start_host --no-simulator
for kind in "${kinds[@]}"; do
  echo "== $kind"
  /usr/bin/python3 "$root/bench/json_frames_crowd.py" "$read_only" "$extended" "$host_pid" "$kind" \
    "${ZQ_BENCH_BYTES:-29000000}" "${ZQ_BENCH_CLIENTS:-16}" "${ZQ_BENCH_SETTLE:-25}"
done
