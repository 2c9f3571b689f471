#!/usr/bin/env bash
# Writes our enciphered firmware packages for the USB arrays (fixtures without real firmware)
# into the user's protected array resources ($XDG_DATA_HOME/Brellix/Resources/array-processing)
# unless they are all there, so that the firmware listing of a USB array has packages to offer.
# Only for simulated arrays: never with a real array attached, whose firmware an upgrade would
# replace with images that do nothing.
# The key comes from the build's CMakeCache.txt.
# Usage: scripts/install-usb-firmware-packages.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
store="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources/array-processing"
missing=0
# The store keeps each file under the SHA-1 of its logical path.
for version in $(/usr/bin/python3 "$root/scripts/make-usb-firmware-packages.py" --list); do
  stored="$(printf '%s' "drivers/usb/firmware/fw_$version.zip" | sha1sum | cut -d' ' -f1)"
  if [[ ! -f "$store/$stored" ]]; then
    missing=1
  fi
done
if ((missing == 0)); then
  exit 0
fi
echo "install-usb-firmware-packages: writing the USB firmware packages to $store"
/usr/bin/python3 "$root/scripts/make-usb-firmware-packages.py" --cmake-cache "$build_dir/CMakeCache.txt" \
  --enciphered "$store"
