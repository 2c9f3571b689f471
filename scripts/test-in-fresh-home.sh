#!/bin/sh
# Runs one test program with XDG data, state, config and desktop folders of its own, removed afterwards:
# no test writes into the user's folders, and tests running side by side share no stores.
home=$(mktemp -d "${TMPDIR:-/tmp}/zqtest-home.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
XDG_DATA_HOME="$home/data"
XDG_STATE_HOME="$home/state"
XDG_CONFIG_HOME="$home/config"
export XDG_DATA_HOME XDG_STATE_HOME XDG_CONFIG_HOME
# The desktop too (the default recordings folder lies on it).
mkdir -p "$XDG_CONFIG_HOME" && printf 'XDG_DESKTOP_DIR="%s"\n' "$home/desktop" >"$XDG_CONFIG_HOME/user-dirs.dirs"
# The test environment: no real-time scheduling, the null sound output, no DNS-SD browsing for
# network cameras, no live detectors in the program's main module, one OpenBLAS thread per program
# (tests run side by side). A value already set in the environment is kept.
: "${ZQ_REALTIME_SCHEDULING=0}" "${ZQ_TEST_MODE=1}" "${ZQ_AUDIO_OUTPUT=null}" "${ZQ_NETWORK_CAMERAS=off}" \
  "${ZQ_LIVE_DETECTION=off}" "${OPENBLAS_NUM_THREADS=1}"
export ZQ_REALTIME_SCHEDULING ZQ_TEST_MODE ZQ_AUDIO_OUTPUT ZQ_NETWORK_CAMERAS ZQ_LIVE_DETECTION OPENBLAS_NUM_THREADS
# A test that hangs ends after ZQ_TEST_TIMEOUT seconds (default 600), with what it started: a
# process left behind must not hold the test runner's output open.
timeout --kill-after=10 "${ZQ_TEST_TIMEOUT:-600}" "$@"
