// Linked into every benchmark built without ZQ_BENCH_OPTIMISED: such a build only shows that the
// benchmarks still compile and link, and its figures would be those of unoptimised code.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

struct RefuseToMeasure {
  RefuseToMeasure() {
    std::string_view name = program_invocation_short_name;
    if (name.starts_with("bench_")) name.remove_prefix(6);
    std::fprintf(stderr,
                 "%s: built unoptimised, only to check that it builds (ZQ_BENCH_OPTIMISED=OFF, as ./test builds "
                 "the benchmarks); scripts/bench.sh %.*s builds it optimised and runs it\n",
                 program_invocation_short_name, int(name.size()), name.data());
    std::exit(2);
  }
};

const RefuseToMeasure kRefuse;

}  // namespace
