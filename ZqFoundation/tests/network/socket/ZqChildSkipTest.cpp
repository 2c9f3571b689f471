// The helpers that run a test's body in a child of its own hand a skip of that body up to the
// test: a body that skips (outside the test launcher, a tool missing) makes its test skip, never
// pass with nothing checked. The child's own account goes to a file here (the child's skip line
// would otherwise make the test runner count this test as skipped).
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestChildProcess.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zq_child_skip_test {

namespace {

constexpr const char* kPlanted = "a planted skip";

// Runs `run` with this process's standard output (and so a child's) going to a file.
template <typename Run>
void WithOutputCaptured(Run run) {
  testing::internal::CaptureStdout();
  run();
  (void)testing::internal::GetCapturedStdout();
}

TEST(ZqChildSkipTest, ABodyThatSkipsInItsPrivateNetworkMakesItsTestSkip) {
  std::optional<std::string> skipped;
  WithOutputCaptured(
      [&] { skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) { GTEST_SKIP() << "a planted skip"; }); });
  EXPECT_EQ(skipped, std::string("skipped in its private network: ") + kPlanted);
}

// A skip does not hide a failure before it.
TEST(ZqChildSkipTest, ABodyThatFailsAndThenSkipsFailsItsTest) {
  const auto body = [](ZqPrivateNetwork&) {
    ADD_FAILURE() << "a planted failure";
    GTEST_SKIP() << "a planted skip";
  };
  if (ZqInPrivateNetwork()) {
    (void)ZqRunInPrivateNetwork({}, body);
    return;
  }
  WithOutputCaptured([&] {
    EXPECT_NONFATAL_FAILURE((void)ZqRunInPrivateNetwork({}, body), "the test failed inside its private network");
  });
}

// What ./test provides, missing in the child: under the test launcher the test fails, elsewhere
// it skips.
TEST(ZqChildSkipTest, ABodyLackingWhatTheLauncherProvidesFailsUnderItAndSkipsElsewhere) {
  const auto body = [](ZqPrivateNetwork&) { ZQ_REQUIRE_PROVIDED(false, "a planted resource"); };
  if (ZqInPrivateNetwork()) {
    (void)ZqRunInPrivateNetwork({}, body);
    return;
  }
  {
    const ZqScopedEnvironment launcher("ZQ_TEST_MODE", "1");
    WithOutputCaptured([&] {
      EXPECT_NONFATAL_FAILURE((void)ZqRunInPrivateNetwork({}, body), "the test failed inside its private network");
    });
  }
  std::optional<std::string> skipped;
  {
    const ZqScopedEnvironment elsewhere("ZQ_TEST_MODE", "0");
    WithOutputCaptured([&] { skipped = ZqRunInPrivateNetwork({}, body); });
  }
  EXPECT_EQ(skipped, "skipped in its private network: a planted resource");
}

TEST(ZqChildSkipTest, ABodyThatSkipsOnItsSmallDiskMakesItsTestSkip) {
  std::optional<std::string> skipped;
  WithOutputCaptured([&] {
    skipped = ZqRunOnSmallDisk(1 << 20, [](const std::filesystem::path&) { GTEST_SKIP() << "a planted skip"; });
  });
  EXPECT_EQ(skipped, std::string("skipped on its disk: ") + kPlanted);
}

TEST(ZqChildSkipTest, ABodyThatSkipsWithItsFilesOnADiskMakesItsTestSkip) {
  std::optional<std::string> skipped;
  WithOutputCaptured([&] { skipped = ZqRunWithFilesOnDisk(1 << 20, [] { GTEST_SKIP() << "a planted skip"; }); });
  EXPECT_EQ(skipped, std::string("skipped on its disk: ") + kPlanted);
}

// A private network inside the small disk's child: the skip passes both.
TEST(ZqChildSkipTest, ABodyThatSkipsInAPrivateNetworkOnASmallDiskMakesItsTestSkip) {
  std::optional<std::string> skipped;
  WithOutputCaptured([&] {
    skipped = ZqRunOnSmallDisk(1 << 20, [](const std::filesystem::path&) {
      const auto inner = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) { GTEST_SKIP() << "a planted skip"; });
      if (inner) GTEST_SKIP() << *inner;
    });
  });
  if (ZqInPrivateNetwork()) return;  // the inner child's run of the whole test
  EXPECT_EQ(skipped, std::string("skipped on its disk: skipped in its private network: ") + kPlanted);
}

TEST(ZqChildSkipTest, AStepThatSkipsInItsChildIsToldToItsTest) {
  if (ZqTestChildStep()) GTEST_SKIP() << "a planted skip";
  const ZqTestTempFolder folder;
  const ZqTestChild child = ZqRunTestChildStep("skip", folder / "child.log");
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
  EXPECT_EQ(child.skipped, std::string("skipped in its child: ") + kPlanted) << child.output;
}

// The test goes on whole in its child; its parent learns of the skip when the disk goes there.
TEST(ZqChildSkipTest, ATestThatSkipsOnItsOwnDiskMakesItsParentSkip) {
  std::optional<std::string> skipped;
  WithOutputCaptured([&] {
    const ZqOnItsOwnDisk disk(1 << 20);
    if (!disk.RanInItsChild() && !disk.SkipReason()) GTEST_SKIP() << "a planted skip";
    skipped = disk.SkipReason();
  });
  if (testing::Test::IsSkipped()) return;  // the child's run
  EXPECT_EQ(skipped, std::string("skipped on its disk: ") + kPlanted);
}

}  // namespace

}  // namespace zq_child_skip_test
