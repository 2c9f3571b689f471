#!/usr/bin/env bash
# Copies the labels schema "zqlabels-schema.json" into the user's resources
# ($XDG_DATA_HOME/Brellix/Resources) when it is missing or differs, so that labels documents can
# be validated.
# Usage: scripts/install-labels-schema.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
resources="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources"
source_file="$root/ZqEngine/resources/zqlabels-schema.json"
if cmp -s "$source_file" "$resources/zqlabels-schema.json"; then
  exit 0
fi
echo "install-labels-schema: writing zqlabels-schema.json to $resources"
mkdir -p "$resources"
cp "$source_file" "$resources/zqlabels-schema.json.tmp"
mv "$resources/zqlabels-schema.json.tmp" "$resources/zqlabels-schema.json"
