#!/usr/bin/env bash
# The External API host's processor time per byte of large JSON frames (bench/json_frames_client.py):
# lists of small objects, nested arrays, numbers and long strings of 1, 8, 16 and 29 MB, each size
# on a connection of its own and sent as often as makes about 58 MB (the host's processor time is
# counted over the whole of them). The sizes take turns for $ZQ_BENCH_ROUNDS rounds (3 by
# default), and the least time of each is kept, as other work on the machine only adds to it; the
# last lines give those, and the spread of each kind (its largest over its least). The reader is
# linear when the figures of one kind stay within 1.5x. Runs in a private network namespace of its
# own, with the host's settings and token in a temporary folder; with $ZQ_BENCH_SERVER_CPUS
# (taskset's list) the host runs on those processors.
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
host="$build_dir/bin/zq-api-host"
token="$("$host" --create-token read-only 2>/dev/null)"
start_host --no-simulator
for ((round = 1; round <= ${ZQ_BENCH_ROUNDS:-3}; round++)); do
  for kind in "${kinds[@]}"; do
    for megabytes in 1 8 16 29; do
      /usr/bin/python3 "$root/bench/json_frames_client.py" ws://127.0.0.1:8888/ "$token" "$host_pid" "$kind" \
        $((megabytes * 1000000)) $(((58 + megabytes - 1) / megabytes))
    done
  done
done | tee "$folder/lines"
echo "least of each (us/byte at 1, 8, 16, 29 MB):"
awk '{ key = $1 " " int($2 / 1000000 + 0.5); time = $(NF - 1) + 0
       if (!(key in least) || time < least[key]) least[key] = time
       if (!($1 in seen)) { seen[$1] = 1; order[++kinds] = $1 } }
     END { for (k = 1; k <= kinds; k++) {
             kind = order[k]; line = kind; high = 0; low = 1e9
             for (m = 1; m <= 4; m++) {
               size = m == 1 ? 1 : m == 2 ? 8 : m == 3 ? 16 : 29; t = least[kind " " size]
               line = line sprintf(" %.4f", t); if (t > high) high = t; if (t < low) low = t }
             printf "%s  spread %.2fx\n", line, (low > 0 ? high / low : 0) } }' "$folder/lines"
