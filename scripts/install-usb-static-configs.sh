#!/usr/bin/env bash
# Writes our enciphered static configurations of USB arrays into the user's protected array
# resources ($XDG_DATA_HOME/Brellix/Resources/array-processing) unless they are there, so that the
# program offers their array types and the production view can program new arrays with them.
# The key comes from the build's CMakeCache.txt.
# Usage: scripts/install-usb-static-configs.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
store="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources/array-processing"
# The store keeps each file under the SHA-1 of its logical path.
stored="$(printf '%s' "drivers/usb/static-configs/XA-64-R_BOM3.2.zip" | sha1sum | cut -d' ' -f1)"
if [[ -f "$store/$stored" ]]; then
  exit 0
fi
echo "install-usb-static-configs: writing the USB static configurations to $store"
/usr/bin/python3 "$root/scripts/make-usb-static-configs.py" --cmake-cache "$build_dir/CMakeCache.txt" \
  --enciphered "$store"
