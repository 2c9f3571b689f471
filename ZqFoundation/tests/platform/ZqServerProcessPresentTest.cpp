/*
 * Checks how one engine process notices another that uses the same runtime folder. Each of the
 * first two tests points XDG_RUNTIME_DIR at a fresh temp folder, then asks the platform both in
 * the test process and in a child. The answers depend on which process asked first and is still
 * running, so the order of the calls matters. The last test asks a platform that overrides only
 * the path lookups.
 */
#include <zqf/platform/ZqChildProcessCheck.h>
#include <zqf/platform/ZqPlatform.h>

#include "zqf/platform/linux/ZqLinuxPlatform.h"

#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zq_server_process_present_test {

namespace {

// Asked in a forked child: another process than the one that took the lock.
std::optional<std::string> AskFromAnotherProcess() {
  // The child shares no variables with the test, so its answer travels back as text for the parent
  // to compare.
  return ZqChildProcessCheck::Run([]() -> std::optional<std::string> {
    return ZqPlatform::GetInstance()->ServerProcessAlreadyPresent() ? "present" : "absent";
  });
}

TEST(ZqServerProcessPresentTest, TheFirstProcessToAskOwnsTheArrays) {
  ZqTestTempFolder folder;
  const ZqScopedEnvironment runtime("XDG_RUNTIME_DIR", folder.Path().string());

  // Has to run before this process asks for the first time: from then on a child hears "present",
  // as the end of the test shows.
  EXPECT_EQ(AskFromAnotherProcess(), "absent");  // its lock ended with it
  EXPECT_FALSE(ZqPlatform::GetInstance()->ServerProcessAlreadyPresent());
  EXPECT_TRUE(std::filesystem::exists(folder / "Brellix" / "engine.lock"));
  // Asking again must not make the process take its own lock for another's.
  EXPECT_FALSE(ZqPlatform::GetInstance()->ServerProcessAlreadyPresent());
  EXPECT_EQ(AskFromAnotherProcess(), "present");
}

// The other process is named by its program and process id; a program that tolerates no other
// engine process beside it is asked to end, with the refusal logged.
TEST(ZqServerProcessPresentTest, NamesTheOtherEngineProcessAndEndsAProgramThatToleratesNone) {
  ZqTestTempFolder folder;
  const ZqScopedEnvironment runtime("XDG_RUNTIME_DIR", folder.Path().string());
  ZqPlatform* platform = ZqPlatform::GetInstance();
  EXPECT_TRUE(platform->GetOtherEngineProcessesIfRunning().empty()) << "this process takes the lock";
  platform->BlockUiUntilOtherProcessesAreQuit();  // returns at once

  const std::string self = "ZqFoundation_platform_tests (process " + std::to_string(::getpid()) + ")";
  // The child returns the single entry, or "listed N" for any other count, so a failure shows the
  // count and an empty list is not indexed.
  EXPECT_EQ(ZqChildProcessCheck::Run([]() -> std::optional<std::string> {
              const auto others = ZqPlatform::GetInstance()->GetOtherEngineProcessesIfRunning();
              return others.size() == 1 ? others[0] : "listed " + std::to_string(others.size());
            }),
            self);
  EXPECT_EQ(ZqChildProcessCheck::Run([]() -> std::optional<std::string> {
              ZqLogCapture log;
              // Counting instead of ending lets the child carry on after the call and report what
              // happened.
              int terminations = 0;
              ZqLinuxPlatform::Options options;
              options.terminate = [&] { ++terminations; };
              ZqLinuxPlatform platform(options);
              platform.BlockUiUntilOtherProcessesAreQuit();
              const std::string refusal =
                  "virtual void ZqLinuxPlatform::BlockUiUntilOtherProcessesAreQuit() You are trying to run more than "
                  "one Brellix server instance. Please quit the other applications before retrying. The other "
                  "instances are: ZqFoundation_platform_tests (process ";
              // "1 1" means one termination and one refusal logged. The refusal text stops before
              // the process id, which differs from run to run.
              return std::to_string(terminations) + " " + std::to_string(log.CountAt(1, refusal));
            }),
            "1 1");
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

}  // namespace zq_server_process_present_test
