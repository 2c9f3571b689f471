#!/bin/sh
# Writes scripts/test-costs.txt from the last full test run of a build folder: the tests that
# took two seconds or more, in the order a fresh build's first run starts them (ctest starts
# the costliest first). Usage: scripts/write-test-costs.sh <build> [processor-time log]
#
# The cost of a test is its time, or, given the log that ZQ_TEST_CPU_LOG made of the same run
# (scripts/test-in-fresh-home.c), its processor time plus a quarter of its time: the tests that
# mostly wait on the clock then start among those that compute instead of all together, which
# left the processors of a two-core machine idle for ten seconds.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
data="${1:-$root/build}/Testing/Temporary/CTestCostData.txt"
log="${2:-/dev/null}"
{
  echo "# Costs of the tests of two seconds or more in a full run, so that a fresh build's first run starts its costliest tests first."
  echo "# Rewrite with: scripts/write-test-costs.sh <build> [processor-time log]"
  awk -v cpulog="$log" 'FILENAME == cpulog {if (NF == 2) cpu[$1] = $2; next}
       $0 == "---" {exit}
       NF == 3 && $3 + 0 >= 2.0 && $3 + 0 < 900 {
         cost = ($1 in cpu) ? cpu[$1] + $3 / 4 : $3
         printf "%s %.1f\n", $1, cost
       }' "$log" "$data" | sort -u | sort -k2,2gr
} >"$root/scripts/test-costs.txt"
