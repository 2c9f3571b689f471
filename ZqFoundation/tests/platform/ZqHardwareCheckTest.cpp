/*
 * Checks that the Apple Silicon check answers false, on the running platform and on substitutes
 * with chosen machine names.
 */
#include <zqf/platform/ZqHardwareCheck.h>
#include <zqf/platform/ZqPlatform.h>

#include "platform/ZqHardwareNamePlatform.h"

#include <gtest/gtest.h>

#include <string>

namespace zq_hardware_check_test {

namespace {

TEST(ZqHardwareCheckTest, IsNoAppleSiliconOnThisMachine) { EXPECT_FALSE(ZqHardwareCheck::IsAppleSilicon()); }

TEST(ZqHardwareCheckTest, IsNoAppleSiliconOnAnyLinuxProcessor) {
  struct Case {
    std::string machine;
    bool fails;
  };
  for (const Case& c : {Case{"aarch64", false}, Case{"arm64", false}, Case{"x86_64", false}, Case{"armv7l", false},
                        Case{"", false}, Case{"aarch64", true}}) {
    // Even "arm64", the name macOS gives its ARM machines, must answer false here. In the last
    // case reading the name throws, and that exception must not reach the test.
    ZqHardwareNamePlatform platform(c.machine, c.fails);
    ZqScopedPlatformOverride scoped(platform);
    EXPECT_FALSE(ZqHardwareCheck::IsAppleSilicon()) << c.machine << " " << c.fails;
  }
}

}  // namespace

}  // namespace zq_hardware_check_test
