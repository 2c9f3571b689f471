#!/usr/bin/env bash
# Installs missing Debian packages, then configures and builds the tree.
# Usage: scripts/setup.sh [--tsan | --asan] [cmake build targets...]
#   --tsan  build with the thread sanitizer (default build dir: build-tsan)
#   --asan  build with the address and undefined-behaviour sanitizers (build-asan)
# Environment: ZQ_BUILD_DIR (default build), ZQ_BUILD_TYPE (default Release),
#              ZQ_SANITIZE (OFF, thread or address; what the options set),
#              ZQ_BENCH_OPTIMISED (default OFF: the benchmarks are only compiled to check them;
#              scripts/bench.sh builds them optimised in a folder of their own),
#              ZQ_CMAKE_ARGS (extra configure arguments).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize="${ZQ_SANITIZE:-OFF}"
case "${1:-}" in
  --tsan) sanitize=thread; shift ;;
  --asan) sanitize=address; shift ;;
esac
case "$sanitize" in
  thread) default_build_dir="$root/build-tsan" ;;
  address) default_build_dir="$root/build-asan" ;;
  *) default_build_dir="$root/build" ;;
esac
build_dir="${ZQ_BUILD_DIR:-$default_build_dir}"
build_type="${ZQ_BUILD_TYPE:-Release}"

install_missing_packages() {
  local list="$root/deps/debian-packages.txt"
  local wanted pkg status missing=()
  local -A installed=()
  wanted=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | grep -v '^$' | sort -u)
  # One query of every installed package with what it provides: a name of the list that an
  # installed package provides counts as installed (another vendor's nodejs provides npm, and
  # conflicts with Debian's).
  local provided name
  while IFS='|' read -r pkg status provided; do
    if [[ "$status" == "install ok installed" ]]; then
      installed[$pkg]=1
      for name in ${provided//,/ }; do
        [[ "$name" == \(* || "$name" == *\) ]] || installed[$name]=1
      done
    fi
  done < <(dpkg-query -W -f='${Package}|${Status}|${Provides}\n' 2>/dev/null || true)
  for pkg in $wanted; do
    if [[ -z "${installed[$pkg]:-}" ]]; then
      missing+=("$pkg")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  echo "setup: installing missing Debian packages: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "setup: need root or sudo to install packages" >&2; exit 1; }
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# node-opcua-client, the OPC UA client the tests run, installed once per lock file into the build
# folder from the committed lock file, so that the tests fetch nothing. A failed install leaves
# npm's output in opcua-client/install-failed.txt, which the tests report; the build goes on.
install_opcua_client() {
  local source="$root/ZqEngine/tests/data/opcua" folder="$build_dir/opcua-client"
  if cmp -s "$source/package-lock.json" "$folder/installed-package-lock.json"; then
    return 0
  fi
  mkdir -p "$folder"
  rm -f "$folder/installed-package-lock.json" "$folder/install-failed.txt"
  cp "$source/package.json" "$source/package-lock.json" "$folder/"
  if (cd "$folder" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error) >"$folder/npm.log" 2>&1; then
    cp "$source/package-lock.json" "$folder/installed-package-lock.json"
  else
    mv "$folder/npm.log" "$folder/install-failed.txt"
    echo "setup: npm could not install the OPC UA client; see $folder/install-failed.txt" >&2
  fi
}

install_missing_packages

jobs="${ZQ_JOBS:-$(nproc)}"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="$build_type" -DZQ_WERROR=ON -DZQ_SANITIZE="$sanitize" \
  -DZQ_BENCH_OPTIMISED="${ZQ_BENCH_OPTIMISED:-OFF}" ${ZQ_CMAKE_ARGS:-} >/dev/null
install_opcua_client
if (($# > 0)); then
  cmake --build "$build_dir" --parallel "$jobs" --target "$@"
else
  cmake --build "$build_dir" --parallel "$jobs"
fi
