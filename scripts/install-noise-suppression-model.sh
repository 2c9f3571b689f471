#!/usr/bin/env bash
# Writes our enciphered noise suppression model into the user's protected array resources
# ($XDG_DATA_HOME/Brellix/Resources/array-processing) unless it is there, so that the listening
# beams offer noise suppression. The key comes from the build's CMakeCache.txt.
# Usage: scripts/install-noise-suppression-model.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
store="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources/array-processing"
# The store keeps each file under the SHA-1 of its logical path.
logical="coreml-models/cml_small_noise_suppression_model_post_normalize_36fff17eeade41718ed62f9929839232_linux.mlarchive"
stored="$(printf '%s' "$logical" | sha1sum | cut -d' ' -f1)"
if [[ -f "$store/$stored" ]]; then
  exit 0
fi
echo "install-noise-suppression-model: writing the noise suppression model to $store"
/usr/bin/python3 "$root/scripts/make-noise-suppression-model.py" --cmake-cache "$build_dir/CMakeCache.txt" \
  --enciphered "$store"
