#!/usr/bin/env bash
# Writes our enciphered USB controller image into the user's protected array resources
# ($XDG_DATA_HOME/Brellix/Resources/array-processing) unless it is there, so that the USB array
# discovery can boot a bare controller. The key comes from the build's CMakeCache.txt.
# Usage: scripts/install-usb-controller-image.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
store="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources/array-processing"
# The store keeps each file under the SHA-1 of its logical path.
stored="$(printf '%s' "drivers/usb/fx3/mv-fx3-1.70.3_rel.img" | sha1sum | cut -d' ' -f1)"
if [[ -f "$store/$stored" ]]; then
  exit 0
fi
echo "install-usb-controller-image: writing the USB controller image to $store"
/usr/bin/python3 "$root/scripts/make-usb-controller-image.py" --cmake-cache "$build_dir/CMakeCache.txt" \
  --enciphered "$store"
