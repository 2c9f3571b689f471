#!/bin/sh
# Writes scripts/test-costs.txt from the last full test run of a build folder: the tests that
# took three seconds or more, longest first.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
data="${1:-$root/build}/Testing/Temporary/CTestCostData.txt"
{
  echo "# Test times (seconds) of a full run, so that a fresh build's first run starts its longest tests first."
  echo "# Rewrite with: scripts/write-test-costs.sh <build>"
  awk '$0=="---"{exit} NF==3 && $3+0 >= 3.0 && $3+0 < 900 {printf "%s %.1f\n", $1, $3}' "$data" | sort -u | sort -k2,2gr
} >"$root/scripts/test-costs.txt"
