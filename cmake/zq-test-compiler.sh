#!/bin/sh
# Compiler launcher of the test programs (see ZQ_TEST_CLANG in the top CMakeLists.txt): runs the
# compile command CMake made for the project's compiler with clang++ instead, through ccache when
# one is given. Arguments: <ccache or "-"> <clang++> <the project's compiler> <its arguments...>
ccache="$1"
clang="$2"
shift 3
# A precompiled header (-o <name>.gch) is made from scratch: its command includes the header by
# the name the old one answers to, so clang++ would read the old one and write only an extension
# of it, which every user then refuses as out of date. It is never taken from the compiler cache:
# it holds the absolute paths of the headers it was made from, and the cache, which shares entries
# between clones in other folders, would hand a clone a header whose paths point into another.
previous=""
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then
    case "$argument" in
      *.gch)
        rm -f "$argument"
        ccache="-"
        ;;
    esac
  fi
  previous="$argument"
done
if [ "$ccache" = "-" ]; then
  exec "$clang" "$@"
fi
exec "$ccache" "$clang" "$@"
