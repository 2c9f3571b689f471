#!/usr/bin/env bash
# The External API host's processor time per byte of large JSON frames (bench/json_frames_client.py):
# lists of small objects, nested arrays, numbers and long strings of 1, 8, 16 and 29 MB, each size
# on a connection of its own and sent as often as makes about 58 MB (the host's processor time is
# counted over the whole of them). The sizes take turns for $ZQ_BENCH_ROUNDS rounds (3 by
# default); the last lines give the least and the median time of each (other work on the machine
# only adds to them), and the spread of each kind (its largest over its least). The reader is
# linear when the figures of one kind stay within 1.5x. Runs in a private network namespace of its
# own, with the host's settings and token in a temporary folder; with $ZQ_BENCH_SERVER_CPUS
# (taskset's list) the host runs on those processors, with $ZQ_BENCH_CLIENT_CPUS the client on
# its. Give them processors apart: a client beside the host takes the host's caches between
# frames, which costs the small frames more than the large ones.
# Usage: bench/json_frames.sh [build folder] [kinds...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
shift || true
kinds=("$@")
((${#kinds[@]} > 0)) || kinds=(objects arrays numbers strings)
if [[ -z "${ZQ_BENCH_NAMESPACE:-}" ]]; then
  exec env ZQ_BENCH_NAMESPACE=1 unshare -rn "$0" "$build_dir" "${kinds[@]}"
fi
source "$root/bench/host_folder.sh"
on_client=()
[[ -n "${ZQ_BENCH_CLIENT_CPUS:-}" ]] && on_client=(taskset -c "$ZQ_BENCH_CLIENT_CPUS")
host="$build_dir/bin/zq-api-host"
token="$("$host" --create-token read-only 2>/dev/null)"
start_host --no-simulator
for ((round = 1; round <= ${ZQ_BENCH_ROUNDS:-3}; round++)); do
  for kind in "${kinds[@]}"; do
    for megabytes in 1 8 16 29; do
      "${on_client[@]}" /usr/bin/python3 "$root/bench/json_frames_client.py" ws://127.0.0.1:8888/ "$token" "$host_pid" "$kind" \
        $((megabytes * 1000000)) $(((58 + megabytes - 1) / megabytes))
    done
  done
done | tee "$folder/lines"
/usr/bin/python3 - "$folder/lines" <<'EOF'
import statistics
import sys

times = {}
for line in open(sys.argv[1]):
    words = line.split()
    if len(words) > 2 and words[-1] == "us/byte":
        times.setdefault(words[0], {}).setdefault(round(int(words[1]) / 1e6), []).append(float(words[-2]))
for name, figure in (("least", min), ("median", statistics.median)):
    print("%s of each (us/byte at 1, 8, 16, 29 MB):" % name)
    for kind, sizes in times.items():
        values = [figure(sizes[size]) for size in sorted(sizes)]
        print("%s %s  spread %.2fx" % (kind, " ".join("%.4f" % v for v in values), max(values) / min(values)))
EOF
