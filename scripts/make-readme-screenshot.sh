#!/usr/bin/env bash
# Takes the README's screenshot of the main window: runs the program with its demo simulation
# on an X server without a screen (xvfb-run), waits until the window shows the demo's picture
# and its sound map, and takes the window with ImageMagick's import. The program's folders go
# to a temporary folder that holds the demo array's description.
# Usage: scripts/make-readme-screenshot.sh [build folder] [output PNG]
#   (defaults: build, docs/images/main-window.png; the program must be built)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
output="${2:-$root/docs/images/main-window.png}"
program="$build_dir/bin/Velmark-Ruvodezu-Camera"
for tool in xvfb-run xauth xdotool import; do
  command -v "$tool" >/dev/null || { echo "make-readme-screenshot: $tool is missing (xvfb, xauth, xdotool, imagemagick)" >&2; exit 1; }
done
[[ -x "$program" ]] || { echo "make-readme-screenshot: build the program first ($program)" >&2; exit 1; }
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config"
"$root/scripts/install-demo-array.sh" "$build_dir" >/dev/null
# As ./run: the equaliser's filter tables, so that the Sound tuning panel draws the beam's response.
"$root/scripts/install-eq-filter-tables.sh" "$build_dir" >/dev/null
# The equaliser panel ("Sound tuning") open, as a user who has opened it once finds it.
mkdir -p "$XDG_CONFIG_HOME/Brellix/Velmark-Ruvodezu-Camera"
echo '{"ParametricEQExpanded": true}' >"$XDG_CONFIG_HOME/Brellix/Velmark-Ruvodezu-Camera/user-defaults.json"
mkdir -p "$(dirname "$output")"
# Seconds the map needs after the window's first map: a few maps of fast averaging.
settle="${ZQ_SCREENSHOT_SETTLE:-3}"
xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" bash -s -- "$program" "$output" "$home/program.log" "$settle" <<'SCRIPT'
set -euo pipefail
program="$1" output="$2" log="$3" settle="$4"
LIBGL_ALWAYS_SOFTWARE=1 "$program" 2>"$log" &
pid=$!
for _ in $(seq 1 1200); do
  grep -q "The main window shows its first sound map" "$log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
sleep "$settle"
# The title follows the shown source ("Live array connection", a file name): find the window by its program.
window="$(xdotool search --onlyvisible --pid "$pid" | head -1)"
import -window "$window" "$output"
kill -TERM "$pid"
wait "$pid"
SCRIPT
echo "make-readme-screenshot: wrote $output"
