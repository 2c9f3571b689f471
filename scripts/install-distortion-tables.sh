#!/usr/bin/env bash
# Writes our enciphered lens distortion tables into the user's protected array resources
# ($XDG_DATA_HOME/Brellix/Resources/array-processing) unless they are there, so that the camera
# calibration reads them. The key comes from the build's CMakeCache.txt.
# Usage: scripts/install-distortion-tables.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
store="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources/array-processing"
# The store keeps each file under the SHA-1 of its relative path.
marker="$(printf '%s' "drivers/Camera/zemaxluts/Zemax-OV9724-RADA_Standard.json" | sha1sum | cut -d' ' -f1)"
if [[ -f "$store/$marker" ]]; then
  exit 0
fi
echo "install-distortion-tables: writing the lens distortion tables to $store"
/usr/bin/python3 "$root/scripts/make-distortion-tables.py" --cmake-cache "$build_dir/CMakeCache.txt" \
  --enciphered "$store"
