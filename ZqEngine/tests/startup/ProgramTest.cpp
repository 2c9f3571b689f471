// The program Velmark-Ruvodezu-Camera started as a child process, with its folders in a temporary
// folder.
#include <core/task/TaskManager.h>
#include <core/ui/ApplicationUiModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>
#include <modules/storage/StorageModule.h>

#include "ZqChildProcess.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

#ifdef ZQ_PROGRAM_PATH

class ProgramTest : public ::testing::Test {
 protected:
  std::unique_ptr<ZqChildProcess> Start(std::vector<std::string> arguments, const std::string& name) {
    return std::make_unique<ZqChildProcess>(ZQ_PROGRAM_PATH, std::move(arguments),
                                            ZqChildProcess::XdgEnvironment(mFolder.Path()),
                                            mFolder / ("stderr-" + name));
  }

  ZqTestTempFolder mFolder;
};

TEST_F(ProgramTest, SplashTestLoadsTheApplicationsModulesAndExits) {
  auto program = Start({"--splash-test", "--some-unknown-option"}, "splash");
  ASSERT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
  const std::string errors = program->Errors();
  EXPECT_EQ(Occurrences(errors, "Starting product Velmark-Ruvodezu-Camera ("), 1u) << errors;
  EXPECT_EQ(Occurrences(errors, "ZqEngine::LoadModule: Loaded "), 7u);
  for (const char* id : {AudioEngine::kModuleId, SourceDiscoveryModule::kModuleId, ArrayFirmwareUpgraderModule::kModuleId,
                         StorageModule::kModuleId, ApplicationUiModule::kModuleId, TaskManager::kModuleId}) {
    EXPECT_EQ(Occurrences(errors, std::string("Loaded ") + id + "\n"), 1u) << id;
  }
  EXPECT_EQ(Occurrences(errors, "SystemStarted"), 1u);
  EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u);
  // The log file went to the state folder given.
  EXPECT_FALSE(std::filesystem::is_empty(mFolder / "state" / "Brellix" / "Logs"));
}

TEST_F(ProgramTest, TermAndIntEndTheRunLoopCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    auto program = Start({}, std::to_string(signal));
    ASSERT_TRUE(program->WaitForError("SystemStarted")) << program->Errors();
    EXPECT_FALSE(program->Wait(std::chrono::milliseconds(50))) << "runs until asked to stop";
    program->Signal(signal);
    ASSERT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
    const std::string errors = program->Errors();
    EXPECT_EQ(Occurrences(errors, "Stopping on signal"), 1u) << errors;
    EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u);
    EXPECT_EQ(Occurrences(errors, "ZqEngine::~ZqEngine() finished"), 1u);
  }
}

#endif

}  // namespace
