#!/usr/bin/env bash
# Runs the handheld unit's host until the unit ends: the host program with the arguments given,
# started again on the same folder after every reboot of the unit (exit code 75); any other exit
# ends this script with the host's exit code. SIGTERM and SIGINT are passed to the host, which ends
# cleanly, and no restart follows. With a display (DISPLAY set) and python3-tk the unit's window
# (scripts/unit-simulation-window.py) shows its screen at three times its size for as long as this
# script runs, across the reboots, and goes with it.
# Usage: scripts/run-unit-simulation.sh HOST_PROGRAM --unit-simulation DIR [host arguments...]
#        scripts/run-unit-simulation.sh HOST_PROGRAM --unit [host arguments...]
# (./run --unit-simulation DIR and ./run --unit run it with build/bin/zq-api-host; the window is
# the simulated unit's alone)
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! { (($# >= 3)) && [[ "$2" == "--unit-simulation" ]]; } && ! { (($# >= 2)) && [[ "$2" == "--unit" ]]; }; then
  echo "Usage: $0 HOST_PROGRAM --unit-simulation DIR [host arguments...] | --unit [host arguments...]" >&2
  exit 2
fi
host="$1"
shift
window=""
host_pid=""
stopping=0

end_window() {
  if [[ -n "$window" ]]; then
    kill "$window" 2>/dev/null
    wait "$window" 2>/dev/null
  fi
}
trap end_window EXIT
trap 'stopping=1; [[ -n "$host_pid" ]] && kill -TERM "$host_pid" 2>/dev/null' TERM INT

if [[ "$1" == "--unit-simulation" && -n "${DISPLAY:-}" ]] && /usr/bin/python3 -c "import tkinter" 2>/dev/null; then
  /usr/bin/python3 "$root/scripts/unit-simulation-window.py" "$2" --while $$ &
  window=$!
fi

while true; do
  "$host" "$@" <&0 &
  host_pid=$!
  # A signal this script takes ends `wait` early, while the host still ends.
  while true; do
    wait "$host_pid"
    code=$?
    ((code > 128)) && kill -0 "$host_pid" 2>/dev/null && continue
    break
  done
  if ((code > 128)); then
    wait "$host_pid" 2>/dev/null
    again=$?
    ((again != 127)) && code=$again
  fi
  host_pid=""
  [[ $code == 75 && $stopping == 0 ]] || exit "$code"
  echo "The simulated unit reboots" >&2
done
