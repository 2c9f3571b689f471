#!/bin/sh
# Compiler launcher of the public headers' checks (zq_check_public_headers in
# cmake/ZqTargets.cmake): runs the compile command it is given, which holds -fsyntax-only and so
# writes no object, then leaves an empty file in the object's place for the build to track. A
# header that fails its check leaves none, so the build tries it again.
# Arguments: <the compile command, with its own launcher if any...>
out=""
previous=""
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then
    out="$argument"
  fi
  previous="$argument"
done
if [ -z "$out" ]; then
  echo "zq-header-check.sh: no -o in the command" >&2
  exit 2
fi
rm -f "$out"
"$@" || exit $?
: >"$out"
