// The storage module as the program loads it, beside a session that plays the program's demo
// simulation as a simulated array: the array records through "StartRecording" and "StopRecording".
#include <core/engine/ZqEngine.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/storage/StorageModule.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "session/HeadlessDemoSession.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqWaitUntil.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr long long kSecond = 1'000'000'000;

std::vector<std::filesystem::path> FinishedRecordings(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".vel") files.push_back(entry.path());
  }
  return files;
}

TEST(StorageModuleRecordingTest, TheDemoArrayRecordsThroughTheCommandsWithItsPreBuffer) {
  session_test::HeadlessDemoSession demo;
  demo.addModules = [](ZqEngine& engine) {
    engine.RegisterModule(std::make_unique<StorageModule>());
    engine.RegisterModule(std::make_unique<Api::ExternalApiModule>());
    return std::vector<std::string>{StorageModule::kModuleId, Api::ExternalApiModule::kModuleId};
  };
  if (const auto why = demo.Open()) GTEST_SKIP() << *why;
  // Listening to the array runs the audio engine, which paces the simulated array.
  demo.SelectArray();
  auto* storage = FindModule<StorageModule>(*demo.engine);
  auto* api = FindModule<Api::ExternalApiModule>(*demo.engine);
  const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
  ASSERT_TRUE(manager);
  const std::string source = demo.ArraySourceIdentifier();
  ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; }));
  manager->SetRecordingPreBufferLength(source, ZqTimeInterval::Seconds(5.0));
  const auto armed = std::chrono::steady_clock::now();
  // The live array fills the pre-buffer in real time.
  ASSERT_TRUE(ZqWaitUntil([&] { return std::chrono::steady_clock::now() - armed > std::chrono::seconds(4); }));

  const long long startedAt = ZqTimestamp::Now().GetNanoSeconds();
  const ZqKeyValueList start{{"command", "StartRecording"}, {"sourceIdentifier", source}};
  ASSERT_TRUE(api->GetApi().RunCommandAndWait(start, Api::AccessLevel{100}).Get("ok").GetBoolean());
  ASSERT_TRUE(ZqWaitUntil([&] {
    const auto states = manager->GetRecordingSourceStates();
    return !states.empty() && states[0].recordedLength.GetNanoSeconds() > 2 * kSecond;
  }));
  const ZqKeyValueList stop{{"command", "StopRecording"}, {"sourceIdentifier", source}};
  ASSERT_TRUE(api->GetApi().RunCommandAndWait(stop, Api::AccessLevel{100}).Get("ok").GetBoolean());

  const std::filesystem::path folder = *ZqPlatform::GetInstance()->GetStorageManager()->GetInternalRecordingDirectory();
  ASSERT_TRUE(ZqWaitUntil([&] { return FinishedRecordings(folder).size() == 1; })) << folder;
  const std::filesystem::path path = FinishedRecordings(folder).at(0);
  const auto blocks = rectest::ReadIdentifiers(path.string());
  ASSERT_FALSE(blocks.empty());
  // It begins with the pre-buffer, before the command.
  EXPECT_LT(blocks.front().sampleTimestamp.GetNanoSeconds(), startedAt - 2 * kSecond) << path;
  if (rectest::CheckerCanRun()) {
    const auto result = rectest::RunChecker(path.string(), "");
    EXPECT_EQ(result.exitCode, 0) << result.output;
  }
  // The closed recording reaches the archive's index, with the times of its blocks.
  const std::shared_ptr<RecordingArchive> archive = storage->GetRecordingArchive();
  ASSERT_TRUE(archive);
  std::vector<ZqSourceFile> indexed;
  EXPECT_TRUE(ZqWaitUntil([&] {
    indexed.clear();
    for (const ZqSourceFile& file : archive->ListSourceFiles()) {
      if (std::filesystem::path(file.filePath).filename() == path.filename()) indexed.push_back(file);
    }
    return indexed.size() == 1;
  })) << path;
  if (indexed.size() == 1) {
    EXPECT_LE(indexed[0].start.GetNanoSeconds(), blocks.front().sampleTimestamp.GetNanoSeconds());
    EXPECT_GE(indexed[0].end.GetNanoSeconds(), blocks.back().sampleTimestamp.GetNanoSeconds());
  }
  demo.engine->UnloadModule(Api::ExternalApiModule::kModuleId);
  demo.engine->UnloadModule(StorageModule::kModuleId);
}

}  // namespace
