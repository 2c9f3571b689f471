#!/bin/sh
# Checks what the launcher of the test programs guarantees (the CTest test TestLauncherCheck):
# XDG folders of the test's own (a runtime folder only the user may enter), removed afterwards;
# the environment's defaults only where unset; the program's exit status; the hang timeout that
# ends the program's whole process group; the processor-time and memory log; and the thread
# sanitizer's reports of every process the program starts. Usage: check-test-launcher.sh <build>/bin/test-in-fresh-home
set -u
launcher=$1
failures=0
fail() {
  echo "check-test-launcher: $*"
  failures=$((failures + 1))
}
TMPDIR=$(mktemp -d) || exit 1
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

# The folders lie in one fresh folder under TMPDIR, with the desktop named in user-dirs.dirs.
seen=$(env -u ZQ_TEST_MODE -u ZQ_AUDIO_OUTPUT -u OPENBLAS_NUM_THREADS "$launcher" sh -c \
  'echo "$XDG_DATA_HOME $XDG_STATE_HOME $XDG_CONFIG_HOME $ZQ_TEST_MODE $ZQ_AUDIO_OUTPUT $OPENBLAS_NUM_THREADS"
   cat "$XDG_CONFIG_HOME/user-dirs.dirs"
   echo "$XDG_RUNTIME_DIR $(stat -c %a "$XDG_RUNTIME_DIR")"')
set -- $seen
home=${1%/data}
case "$home" in
  "$TMPDIR"/zqtest-home.*) ;;
  *) fail "data folder $1 is not in a fresh folder under $TMPDIR" ;;
esac
[ "$2" = "$home/state" ] || fail "state folder $2"
[ "$3" = "$home/config" ] || fail "config folder $3"
[ "$4 $5 $6" = "1 null 1" ] || fail "defaults: $4 $5 $6"
[ "$7" = "XDG_DESKTOP_DIR=\"$home/desktop\"" ] || fail "user-dirs.dirs: $7"
[ "$8 $9" = "$home/runtime 700" ] || fail "runtime folder $8 (mode $9)"
[ ! -e "$home" ] || fail "$home is left behind"

# Values already set, even empty ones, are kept.
kept=$(ZQ_TEST_MODE=7 ZQ_AUDIO_OUTPUT= "$launcher" sh -c 'echo "$ZQ_TEST_MODE/$ZQ_AUDIO_OUTPUT"')
[ "$kept" = "7/" ] || fail "set values became $kept"

# The program's exit status, 128 + the signal that ended it.
"$launcher" sh -c 'exit 3'
status=$?
[ "$status" -eq 3 ] || fail "exit 3 gave $status"
"$launcher" sh -c 'kill -SEGV $$'
status=$?
[ "$status" -eq 139 ] || fail "SIGSEGV gave $status"
"$launcher" /nonexistent/program 2>/dev/null
status=$?
[ "$status" -eq 127 ] || fail "a missing program gave $status"

# A hang ends with 124, together with what the program started; the folders go too.
ZQ_TEST_TIMEOUT=1 "$launcher" sh -c 'sleep 300 & echo $! >"$TMPDIR/started"; echo "$XDG_DATA_HOME" >"$TMPDIR/home"; wait'
status=$?
[ "$status" -eq 124 ] || fail "a hang gave $status"
started=$(cat "$TMPDIR/started")
# The process group got SIGTERM; the orphan is reaped by its new parent.
gone=0
for _ in $(seq 100); do
  # Gone, or a zombie where nothing reaps orphans.
  state=$(sed -n 's/^[0-9]* (.*) \(.\).*/\1/p' "/proc/$started/stat" 2>/dev/null)
  if [ -z "$state" ] || [ "$state" = Z ]; then
    gone=1
    break
  fi
  sleep 0.1
done
[ "$gone" -eq 1 ] || fail "process $started that the program started outlived the timeout"
[ ! -e "$(dirname "$(cat "$TMPDIR/home")")" ] || fail "the folders of the timed-out test are left behind"
"$launcher" true 2>/dev/null || fail "a run without ZQ_TEST_TIMEOUT failed"
ZQ_TEST_TIMEOUT=soon "$launcher" true 2>/dev/null
status=$?
[ "$status" -eq 125 ] || fail "a malformed ZQ_TEST_TIMEOUT gave $status"

# ZQ_TEST_CPU_LOG gets the test's name and its processor time, the waited-for children's included;
# without it nothing is written.
ZQ_TEST_CPU_LOG="$TMPDIR/cpu.txt" "$launcher" sh -c 'i=0; while [ $i -lt 100000 ]; do i=$((i + 1)); done' \
  --gtest_filter=Some.Test
"$launcher" true
if [ -r "$TMPDIR/cpu.txt" ]; then
  read -r name seconds rest <"$TMPDIR/cpu.txt"
  [ "${name:-}" = "Some.Test" ] || fail "the processor-time log names ${name:-nothing}"
  awk -v s="${seconds:-0}" 'BEGIN {exit !(s > 0.01 && s < 60)}' || fail "the processor-time log says ${seconds:-nothing}"
  expr "${rest:-x}" : '[0-9][0-9]*$' >/dev/null && [ "$(wc -l <"$TMPDIR/cpu.txt")" -eq 1 ] || fail "the processor-time log holds $(cat "$TMPDIR/cpu.txt")"
else
  fail "no processor-time log"
fi
# Its third field is the largest resident size of the children, in MiB: dd's 64 MiB buffer.
ZQ_TEST_CPU_LOG="$TMPDIR/memory.txt" "$launcher" dd if=/dev/zero of=/dev/null bs=64M count=1 status=none
read -r _ _ mebibytes <"$TMPDIR/memory.txt" || true
expr "${mebibytes:-x}" : '[0-9][0-9]*$' >/dev/null && [ "$mebibytes" -ge 64 ] && [ "$mebibytes" -lt 256 ] ||
  fail "the log gives ${mebibytes:-no} MiB for a child of 64"

# Under the thread sanitizer the reports of every process the program starts reach standard error:
# one that finds a fault, here a grandchild's, fails a program that passed; a deadly signal's
# report (a child ended on purpose) is shown but decides nothing; a log_path of the caller's own
# is kept.
report='case $TSAN_OPTIONS in *log_path=*) p=${TSAN_OPTIONS##*log_path=}; sh -c "echo \"$1\" >$p.$$" ;; esac'
TSAN_OPTIONS=halt_on_error=1 "$launcher" sh -c "$report" - "WARNING: ThreadSanitizer: data race (pid=7)" \
  2>"$TMPDIR/race.txt"
status=$?
[ "$status" -eq 66 ] || fail "a child's race report gave $status"
grep -q "^WARNING: ThreadSanitizer: data race (pid=7)$" "$TMPDIR/race.txt" || fail "the race report was not shown"
TSAN_OPTIONS=halt_on_error=1 "$launcher" sh -c "$report; exit 3" - "WARNING: ThreadSanitizer: data race" 2>/dev/null
status=$?
[ "$status" -eq 3 ] || fail "a failed program with a race report gave $status"
TSAN_OPTIONS=halt_on_error=1 "$launcher" sh -c "$report" - "ERROR: ThreadSanitizer: SEGV on unknown address" \
  2>"$TMPDIR/segv.txt"
status=$?
[ "$status" -eq 0 ] || fail "a deadly signal's report gave $status"
grep -q "SEGV on unknown address" "$TMPDIR/segv.txt" || fail "the deadly signal's report was not shown"
kept=$(TSAN_OPTIONS="log_path=$TMPDIR/own" "$launcher" sh -c 'echo "$TSAN_OPTIONS"')
[ "$kept" = "log_path=$TMPDIR/own" ] || fail "the caller's log_path became $kept"
unset_options=$(env -u TSAN_OPTIONS "$launcher" sh -c 'echo "${TSAN_OPTIONS-unset}"')
[ "$unset_options" = "unset" ] || fail "without the sanitizer TSAN_OPTIONS became $unset_options"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "check-test-launcher: the launcher keeps its guarantees"
