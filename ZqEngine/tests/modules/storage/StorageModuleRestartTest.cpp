// The program killed while it records: at the next start the storage module records the source
// again, into a new file, and the file of the killed run keeps the blocks of its finished slices.
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <modules/api/ExternalApiController.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/api/TlsModule.h>
#include <modules/storage/StorageModule.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "session/HeadlessDemoSession.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace storage_module_restart_test {

namespace {

constexpr long long kOneSecond = 1'000'000'000;
constexpr const char* kFolderVariable = "ZQ_RESTART_TEST_FOLDER";
constexpr const char* kReadyVariable = "ZQ_RESTART_TEST_FD";

// Both runs keep their settings, stored states and recordings (desktop / "Recordings") in the
// same folders.
void UseFolders(const std::filesystem::path& folder) {
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  std::filesystem::create_directories(folder / "config");
  ZqTestTempFolder::WriteFile(folder / "config" / "user-dirs.dirs",
                              "XDG_DESKTOP_DIR=\"" + (folder / "desktop").string() + "\"\n");
}

void AddStorageModules(session_test::HeadlessDemoSession& demo) {
  // Both runs record the video stream, whose pictures this test never looks at: small ones.
  demo.demoConfig = session_test::HeadlessDemoSession::DemoWithASmallCamera();
  demo.addModules = [](ZqEngine& engine) {
    engine.RegisterModule(std::make_unique<StorageModule>());
    engine.RegisterModule(std::make_unique<TlsModule>());
    // The clients reach the API through the module: its server takes a free port, not the
    // machine's fixed one.
    {
      Api::ExternalApiModule stored;
      Api::ExternalApiController(stored).SetApiPort(0);
    }
    engine.RegisterModule(std::make_unique<Api::ExternalApiModule>());
    return std::vector<std::string>{StorageModule::kModuleId, Api::ExternalApiModule::kModuleId};
  };
}

std::filesystem::path RecordingsFolder(const std::filesystem::path& folder) {
  return folder / "desktop" / "Recordings";
}

// The recordings (the archive's hidden index left out).
std::vector<std::filesystem::path> FolderFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind('.', 0) != 0) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Per stream, strictly later each time: no block twice, none out of order.
void ExpectInOrderPerStream(const std::vector<BlockIdentifier>& blocks, const std::string& what) {
  std::map<uint64_t, long long> last;
  for (const BlockIdentifier& block : blocks) {
    const uint64_t stream = block.streamIdentifier.streamIndex;
    const long long time = block.sampleTimestamp.GetNanoSeconds();
    if (last.count(stream) != 0) {
      EXPECT_GT(time, last[stream]) << what;
    }
    last[stream] = time;
  }
}

// The child of the next test: the program with the storage module records the demo array until
// it is killed.
TEST(StorageModuleRestartChild, RecordsUntilKilled) {
  const char* folder = std::getenv(kFolderVariable);
  const char* ready = std::getenv(kReadyVariable);
  if (folder == nullptr || ready == nullptr) {
    GTEST_SKIP() << "runs as the child of StorageModuleRestartTest.AKilledRecordingGoesOnInANewFileAtTheNextStart";
  }
  session_test::HeadlessDemoSession demo;
  UseFolders(folder);
  AddStorageModules(demo);
  if (!demo.Open().IsDone()) _exit(2);
  demo.SelectArray();
  auto* storage = FindModule<StorageModule>(*demo.engine);
  auto* api = FindModule<Api::ExternalApiModule>(*demo.engine);
  const std::unique_ptr<Api::ExternalApi> clientApi = api->CreateExternalApi(Api::AccessLevel::Extended);
  apitest::ApiMessageRecorder client(*clientApi);
  const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
  const ZqKeyValueList start{{"command", "StartRecording"}, {"sourceIdentifier", demo.ArraySourceIdentifier()}};
  if (!client.Run(start).Get("ok").GetBoolean()) _exit(3);
  // Several one-second slices are finished in the file, as another reader sees it. The file is
  // read again only once it has grown.
  std::string readPath;
  std::uintmax_t readSize = 0;
  const bool recorded = ZqWaitUntil(
      [&] {
        const auto active = manager->GetActiveRecordings();
        if (active.size() != 1) return false;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(active[0], error);
        if (error || (active[0] == readPath && size == readSize)) return false;
        readPath = active[0];
        readSize = size;
        try {
          const auto blocks = rectest::ReadIdentifiers(active[0]);
          return blocks.size() > 1 &&
                 blocks.back().sampleTimestamp.GetNanoSeconds() - blocks.front().sampleTimestamp.GetNanoSeconds() >
                     3 * kOneSecond;
        } catch (const std::exception&) {
          return false;
        }
      },
      std::chrono::seconds(60));
  if (!recorded) _exit(4);
  const char byte = 'r';
  if (write(std::atoi(ready), &byte, 1) != 1) _exit(5);
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(StorageModuleRestartTest, AKilledRecordingGoesOnInANewFileAtTheNextStart) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_RECORDING_CHECKER();
    ZqTestTempFolder shared;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFds[0]);
      setenv(kFolderVariable, shared.Path().c_str(), 1);
      setenv(kReadyVariable, std::to_string(pipeFds[1]).c_str(), 1);
      char self[] = "/proc/self/exe";
      char filter[] = "--gtest_filter=StorageModuleRestartChild.RecordsUntilKilled";
      char* argv[] = {self, filter, nullptr};
      execv(self, argv);
      _exit(127);
    }
    close(pipeFds[1]);
    char ready = 0;
    const ssize_t got = read(pipeFds[0], &ready, 1);
    close(pipeFds[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(got, 1) << "the child did not record (status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    session_test::HeadlessDemoSession demo;
    UseFolders(shared.Path());
    const std::vector<std::filesystem::path> before = FolderFiles(RecordingsFolder(shared.Path()));
    // The killed run's file keeps its temporary name.
    ASSERT_EQ(before.size(), 1u) << ::testing::PrintToString(before);
    const std::filesystem::path interrupted = before[0];
    EXPECT_EQ(interrupted.extension(), ".zqr");
    const auto blocks = rectest::ReadIdentifiers(interrupted.string());
    ASSERT_FALSE(blocks.empty());
    ExpectInOrderPerStream(blocks, interrupted.string());
    // Its finished slices hold more than the first seconds.
    EXPECT_GT(blocks.back().sampleTimestamp.GetNanoSeconds() - blocks.front().sampleTimestamp.GetNanoSeconds(),
              2 * kOneSecond);
    const auto result = rectest::RunChecker(interrupted.string(), "");
    EXPECT_EQ(result.exitCode, 0) << result.output;

    AddStorageModules(demo);
    ZQ_REQUIRE_SET_UP(demo.Open());
    demo.SelectArray();
    auto* storage = FindModule<StorageModule>(*demo.engine);
    auto* api = FindModule<Api::ExternalApiModule>(*demo.engine);
    const std::unique_ptr<Api::ExternalApi> clientApi = api->CreateExternalApi(Api::AccessLevel::Extended);
    apitest::ApiMessageRecorder client(*clientApi);
    const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(ZqPlatform::GetInstance()->GetStorageManager()->GetInternalDriveDirectory(),
              RecordingsFolder(shared.Path()));
    // Recording resumes on its own, into a new file.
    std::filesystem::path resumed;
    ASSERT_TRUE(ZqWaitUntil(
        [&] {
          const auto active = manager->GetActiveRecordings();
          if (active.size() != 1 || std::filesystem::path(active[0]) == interrupted) return false;
          resumed = active[0];
          const auto states = manager->GetRecordingSourceStates();
          return !states.empty() && states[0].recordedLength.GetNanoSeconds() > 2 * kOneSecond;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(resumed.parent_path(), interrupted.parent_path());
    const ZqKeyValueList stop{{"command", "StopRecording"}, {"sourceIdentifier", demo.ArraySourceIdentifier()}};
    ASSERT_TRUE(client.Run(stop).Get("ok").GetBoolean());
    std::filesystem::path finished;
    ASSERT_TRUE(ZqWaitUntil([&] {
      for (const auto& file : FolderFiles(RecordingsFolder(shared.Path()))) {
        if (file.extension() == ".vel") finished = file;
      }
      return !finished.empty();
    }));
    const auto again = rectest::ReadIdentifiers(finished.string());
    ASSERT_FALSE(again.empty());
    // The new file begins after what the killed run had written.
    EXPECT_GT(again.front().sampleTimestamp.GetNanoSeconds(), blocks.front().sampleTimestamp.GetNanoSeconds());
    const auto checked = rectest::RunChecker(finished.string(), "");
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    demo.engine->UnloadModule(Api::ExternalApiModule::kModuleId);
    demo.engine->UnloadModule(StorageModule::kModuleId);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace storage_module_restart_test
