#include "support/ZqPrivateNetwork.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

struct Ending {
  const char* name;
  void (*end)();
  const char* named;
};

const Ending kEndings[] = {
    // The sanitizers catch a segmentation fault and exit instead: the default action kills.
    {"Segfault",
     [] {
       std::signal(SIGSEGV, SIG_DFL);
       std::raise(SIGSEGV);
     },
     "its child was killed by signal 11 (SIGSEGV)"},
    {"Abort", [] { std::abort(); }, "its child was killed by signal 6 (SIGABRT)"},
    {"Exit3", [] { std::_Exit(3); }, "its child exited with code 3"},
};

class ZqPrivateNetworkEndingTest : public ::testing::TestWithParam<Ending> {};

// A child that ends without a failed assertion still fails its test, which says how it ended.
TEST_P(ZqPrivateNetworkEndingTest, AChildThatEndsBadlyFailsTheTestNamingItsEnding) {
  const Ending& ending = GetParam();
  std::optional<std::string> skipped;
  EXPECT_NONFATAL_FAILURE(skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) { ending.end(); }), ending.named);
  EXPECT_EQ(skipped, std::nullopt) << "the private network could not be made";
}

INSTANTIATE_TEST_SUITE_P(Endings, ZqPrivateNetworkEndingTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace
