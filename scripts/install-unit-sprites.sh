#!/usr/bin/env bash
# Draws our pictures of the handheld unit's screens into the user's resources
# ($XDG_DATA_HOME/Brellix/Resources/RecorderUnit_gfx) unless they are there, so that the unit's
# screens find them. The same pictures are in ZqFoundation/tests/data/RecorderUnit_gfx.
# Usage: scripts/install-unit-sprites.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources/RecorderUnit_gfx"
if [[ -f "$folder/battery-100.png" ]]; then
  exit 0
fi
echo "install-unit-sprites: writing the unit's pictures to $folder"
/usr/bin/python3 "$root/scripts/make-unit-sprites.py" --output "$folder"
