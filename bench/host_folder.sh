# Sourced by the benchmarks that run zq-api-host in the private network namespace they run in:
# brings the loopback up and gives the servers $folder, a temporary folder that holds the home and
# XDG folders (exported) and goes at the exit, once every job of the script has ended (an ending
# host still writes below its folders). With $ZQ_BENCH_SERVER_CPUS (taskset's list), $on_server
# runs a server on those processors. start_host starts the host.
ip link set lo up
on_server=()
[[ -n "${ZQ_BENCH_SERVER_CPUS:-}" ]] && on_server=(taskset -c "$ZQ_BENCH_SERVER_CPUS")
folder="$(mktemp -d)"
stop_servers() {
  local pids
  pids="$(jobs -p)"
  if [[ -n "$pids" ]]; then
    kill $pids 2>/dev/null || true
    wait $pids 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap stop_servers EXIT
export HOME="$folder/home" XDG_DATA_HOME="$folder/data" XDG_CONFIG_HOME="$folder/config" \
  XDG_STATE_HOME="$folder/state" XDG_CACHE_HOME="$folder/cache"
mkdir -p "$HOME"
# Starts "$host" with the arguments on $on_server, in the background ($host_pid), and returns once
# it serves: its first line, on a pipe of its own, says so.
start_host() {
  mkfifo "$folder/host"
  "${on_server[@]}" "$host" "$@" >"$folder/host" 2>/dev/null &
  host_pid=$!
  exec 3<"$folder/host"
  local serving
  read -r serving <&3
  [[ "$serving" == "SERVING 8888 ws" ]] || { echo "the host did not start: $serving" >&2; exit 1; }
}
