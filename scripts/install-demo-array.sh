#!/usr/bin/env bash
# Writes the enciphered description of our demo array "VRC-Spiral64" into the user's protected
# array resources ($XDG_DATA_HOME/Brellix/Resources/array-processing) unless it is there, so
# that the demo simulation can play, and its avatars into Resources/ArrayAvatars_gfx. The key
# comes from the build's CMakeCache.txt.
# Usage: scripts/install-demo-array.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
resources="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources"
store="$resources/array-processing"
# The array's avatars (our own pictures), beside its description.
if [[ ! -f "$resources/ArrayAvatars_gfx/VRC-Spiral64-icon-32x32.png" ]]; then
  /usr/bin/python3 "$root/scripts/make-array-avatars.py" --output "$resources/ArrayAvatars_gfx"
fi
# The store keeps each file under the SHA-1 of its relative path.
marker="$(printf '%s' "drivers/net/Array/VRC-Spiral64/coordinates/sensorCoordinates.json" | sha1sum | cut -d' ' -f1)"
if [[ -f "$store/$marker" ]]; then
  exit 0
fi
echo "install-demo-array: writing the description of VRC-Spiral64 to $store"
/usr/bin/python3 "$root/scripts/make-array-descriptions.py" --cmake-cache "$build_dir/CMakeCache.txt" \
  --enciphered "$store"
