#!/usr/bin/env bash
# Commands per second of the External API host (build/bin/zq-api-host) over one websocket and
# over 50, beside a node ws echo server answering the same frames, both driven by the same node
# client (bench/api_server_client.js). Runs in a private network namespace of its own, with the
# host's settings and token in a temporary folder. With $ZQ_BENCH_SERVER_CPUS (taskset's list,
# e.g. 12,13) both servers run on those processors, with $ZQ_BENCH_CLIENT_CPUS the client on its.
# After each run of the host it prints the host's processor time (user and system) per command.
# Usage: bench/api_server.sh [build folder] [commands per connection]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
commands="${2:-2000}"
if [[ -z "${ZQ_BENCH_NAMESPACE:-}" ]]; then
  exec env ZQ_BENCH_NAMESPACE=1 unshare -rn "$0" "$build_dir" "$commands"
fi
source "$root/bench/host_folder.sh"
on_client=()
[[ -n "${ZQ_BENCH_CLIENT_CPUS:-}" ]] && on_client=(taskset -c "$ZQ_BENCH_CLIENT_CPUS")
export NODE_PATH=/usr/share/nodejs
host="$build_dir/bin/zq-api-host"
token="$("$host" --create-token read-only 2>/dev/null)"
# Processor time (user and system) of the host so far, in clock ticks.
host_ticks() {
  local stat
  stat="$(cat "/proc/$host_pid/stat")"
  stat="${stat##*) }"
  read -r -a fields <<<"$stat"
  echo $((fields[11] + fields[12]))
}
# Each server says when it listens on a pipe of its own.
start_host --no-simulator
mkfifo "$folder/echo"
"${on_server[@]}" node "$root/bench/api_server_echo.js" 8889 >"$folder/echo" &
exec 4<"$folder/echo"
read -r listening <&4
[[ "$listening" == "LISTENING" ]] || { echo "the echo server did not start" >&2; exit 1; }
for connections in 1 50; do
  per=$((connections == 1 ? commands * 5 : commands))
  before="$(host_ticks)"
  echo "zq-api-host: $("${on_client[@]}" node "$root/bench/api_server_client.js" ws://127.0.0.1:8888/ "$token" "$connections" "$per")"
  after="$(host_ticks)"
  ticks_per_second="$(getconf CLK_TCK)"
  echo "zq-api-host processor time per command: $(((after - before) * 1000000 / ticks_per_second / (connections * per))) us"
  echo "node ws echo: $("${on_client[@]}" node "$root/bench/api_server_client.js" ws://127.0.0.1:8889/ "$token" "$connections" "$per")"
done
