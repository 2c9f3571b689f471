#!/usr/bin/env bash
# Writes the equaliser's enciphered coefficient tables (the built-in "filters" of the lookup
# filters) into the user's protected array resources
# ($XDG_DATA_HOME/Brellix/Resources/array-processing) unless they are there, so that the
# listening path's equaliser finds them. The key comes from the build's CMakeCache.txt.
# Usage: scripts/install-eq-filter-tables.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
store="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources/array-processing"
# The store keeps each file under the SHA-1 of its logical path.
stored="$(printf '%s' "filters/Peak_Filter.json" | sha1sum | cut -d' ' -f1)"
if [[ -f "$store/$stored" ]]; then
  exit 0
fi
echo "install-eq-filter-tables: writing the equaliser's filter tables to $store"
/usr/bin/python3 "$root/scripts/make-eq-filter-tables.py" --cmake-cache "$build_dir/CMakeCache.txt" \
  --enciphered "$store"
