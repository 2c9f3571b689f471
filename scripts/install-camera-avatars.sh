#!/usr/bin/env bash
# Writes our pictures of the camera kinds into the user's resources
# ($XDG_DATA_HOME/Brellix/Resources/ArrayAvatars_gfx) unless they are there, so that cameras show
# their pictures beside the arrays'.
# Usage: scripts/install-camera-avatars.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
avatars="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources/ArrayAvatars_gfx"
if [[ -f "$avatars/cam-usb-front-256x256.png" ]]; then
  exit 0
fi
/usr/bin/python3 "$root/scripts/make-camera-avatars.py" --output "$avatars"
