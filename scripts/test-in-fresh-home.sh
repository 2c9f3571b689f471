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
# The product's live detectors stay off unless a test asks for them (they would load every test
# that starts the program's main module with its demo simulation).
ZQ_LIVE_DETECTION="${ZQ_LIVE_DETECTION:-off}"
export ZQ_LIVE_DETECTION
# A test that hangs ends after ZQ_TEST_TIMEOUT seconds (default 600), with what it started: a
# process left behind must not hold the test runner's output open.
timeout --kill-after=10 "${ZQ_TEST_TIMEOUT:-600}" "$@"
