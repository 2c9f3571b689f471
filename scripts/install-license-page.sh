#!/usr/bin/env bash
# Writes the program's licence page, which Help > About > "Licenses" opens, into the user's
# resources ($XDG_DATA_HOME/Brellix/Resources/copyright/index.html) with
# scripts/make-license-page.py: the Debian packages of every library the program and its web view
# library link, with their licences. It is written again when the program or the script is newer.
# Usage: scripts/install-license-page.sh [build-dir [resources-folder]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$root/build}"
resources="${2:-${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources}"
page="$resources/copyright/index.html"
program="$build_dir/bin/Velmark-Ruvodezu-Camera"
# Without the program (a run of the handheld unit's simulation) there is nothing to list.
[[ -x "$program" ]] || exit 0
binaries=("$program")
if [[ -f "$build_dir/lib/libZqAppWebView.so" ]]; then
  binaries+=("$build_dir/lib/libZqAppWebView.so")
fi
stale=0
[[ -s "$page" ]] || stale=1
for source in "${binaries[@]}" "$root/scripts/make-license-page.py"; do
  [[ "$source" -nt "$page" ]] && stale=1
done
if [[ $stale == 0 ]]; then
  exit 0
fi
echo "install-license-page: writing the licence page to $page"
/usr/bin/python3 "$root/scripts/make-license-page.py" --output "$page" "${binaries[@]}"
