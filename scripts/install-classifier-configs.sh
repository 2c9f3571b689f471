#!/usr/bin/env bash
# Writes our enciphered built-in classifier configurations into the user's protected array
# resources ($XDG_DATA_HOME/Brellix/Resources/array-processing) unless they are there, so that
# the speech muting and the classifier listings find them. The key comes from the build's
# CMakeCache.txt.
# Usage: scripts/install-classifier-configs.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
store="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources/array-processing"
# The store keeps each file under the SHA-1 of its logical path.
logical="classifiers/VoiceActivityDetection-v10.zqclassifier/classifier_config_VoiceActivityDetection-v10.json"
stored="$(printf '%s' "$logical" | sha1sum | cut -d' ' -f1)"
if [[ -f "$store/$stored" ]]; then
  exit 0
fi
echo "install-classifier-configs: writing the built-in classifier configurations to $store"
/usr/bin/python3 "$root/scripts/make-classifier-configs.py" --cmake-cache "$build_dir/CMakeCache.txt" \
  --enciphered "$store"
