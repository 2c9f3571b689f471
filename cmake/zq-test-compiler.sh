#!/bin/sh
# Compiler launcher of the test programs (see ZQ_TEST_CLANG in the top CMakeLists.txt): runs the
# compile command CMake made for the project's compiler with clang++ instead, through ccache when
# one is given. Arguments: <ccache or "-"> <clang++> <the project's compiler> <its arguments...>
ccache="$1"
clang="$2"
shift 3
if [ "$ccache" = "-" ]; then
  exec "$clang" "$@"
fi
exec "$ccache" "$clang" "$@"
