#include <zqf/platform/ZqChildProcessCheck.h>
#include <zqf/platform/ZqPlatform.h>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Asked in a forked child: another process than the one that took the lock.
std::optional<std::string> AskFromAnotherProcess() {
  return ZqChildProcessCheck::Run([]() -> std::optional<std::string> {
    return ZqPlatform::GetInstance()->ServerProcessAlreadyPresent() ? "present" : "absent";
  });
}

TEST(ZqServerProcessPresentTest, TheFirstProcessToAskOwnsTheArrays) {
  ZqTestTempFolder folder;
  const ZqScopedEnvironment runtime("XDG_RUNTIME_DIR", folder.Path().string());

  EXPECT_EQ(AskFromAnotherProcess(), "absent");  // its lock ended with it
  EXPECT_FALSE(ZqPlatform::GetInstance()->ServerProcessAlreadyPresent());
  EXPECT_TRUE(std::filesystem::exists(folder / "Brellix" / "engine.lock"));
  EXPECT_FALSE(ZqPlatform::GetInstance()->ServerProcessAlreadyPresent());
  EXPECT_EQ(AskFromAnotherProcess(), "present");
}

TEST(ZqServerProcessPresentTest, TheBasePlatformSeesNoOtherProcess) {
  class BarePlatform : public ZqPlatform {
   public:
    std::filesystem::path GetDirectory(const SystemDirectory&) const override { return "/fake/"; }
    std::filesystem::path GetProductExecutablePath(std::string) const override { return "/fake/program"; }
  } platform;
  EXPECT_FALSE(platform.ServerProcessAlreadyPresent());
}

}  // namespace
