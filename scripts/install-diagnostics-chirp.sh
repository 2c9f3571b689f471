#!/usr/bin/env bash
# Makes the microphone test's reference chirp, a linear sweep from 100 Hz to 8000 Hz at 44100 Hz,
# 16-bit mono, with sox into "diagnostics" of the user's resources
# ($XDG_DATA_HOME/Brellix/Resources) unless it is there. A folder and a length in seconds may be
# given instead (tests make short chirps in their own folders).
# Usage: scripts/install-diagnostics-chirp.sh [resources-folder [seconds]]
set -euo pipefail
resources="${1:-${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources}"
seconds="${2:-20}"
target="$resources/diagnostics/lin_chirp_100to8000Hz_fs44100_20sec.wav"
if [[ $# -lt 2 && -s "$target" ]]; then
  exit 0
fi
mkdir -p "$resources/diagnostics"
sox -n -r 44100 -b 16 -c 1 "$target.tmp.wav" synth "$seconds" sine 100-8000
mv "$target.tmp.wav" "$target"
