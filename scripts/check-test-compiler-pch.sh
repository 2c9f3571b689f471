#!/bin/sh
# Makes a precompiled header twice through the test programs' compiler launcher, the second time
# with one more flag (as after a change of the build's flags or of a header it holds), then
# compiles a source on it: the header made the second time must be whole, not refused as out of
# date. Usage: check-test-compiler-pch.sh <launcher> <clang++>
set -eu
launcher="$1"
clang="$2"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#include <vector>\ninline int Count(const std::vector<int>& v) { return static_cast<int>(v.size()); }\n' \
  >"$dir/pch.hxx"
: >"$dir/pch.hxx.cxx"
printf 'int main() { return Count({}); }\n' >"$dir/user.cpp"
make_header() {
  "$launcher" - "$clang" c++ "$@" -std=c++20 -x c++-header -include "$dir/pch.hxx" -o "$dir/pch.hxx.gch" \
    -c "$dir/pch.hxx.cxx"
}
make_header -O0
make_header -O0 -Xclang -fpch-instantiate-templates
"$launcher" - "$clang" c++ -O0 -std=c++20 -Winvalid-pch -Werror -include "$dir/pch.hxx" -c "$dir/user.cpp" \
  -o "$dir/user.o"
echo "the remade precompiled header is used"
