// The automatic recording log as the program opens it, fed by the real recording manager: a
// scheduled recording of the demo simulated array, published in real time as a live source, on
// a USB stick that ranks above the internal drive.
#include <core/detection/classification/LiveDetection.h>
#include <core/detection/recordinglog/AutomaticRecordingManagerLogDb.h>
#include <core/detection/recordinglog/LiveAutomaticRecordingLog.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/recordingschedule/ScheduledRecordingManager.h>
#include <core/storage/location/StorageLocationManager.h>

#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include "recordingmanager/RecordingControlTestSupport.h"
#include "storage/location/FakeStorageManager.h"
#include "storage/location/LocationTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scheduled_session_log_test {

namespace {

namespace fs = std::filesystem;

constexpr long long kNs = 1'000'000'000LL;

TEST(ScheduledSessionLogTest, AScheduledRecordingBecomesOneSessionWithItsFilesOnTheHigherPriorityPartition) {
  ZQ_REQUIRE_TOOL("jq");
  writertest::EngineWithEvents engine;
  ZqScopedXdgFolders xdg;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  ZqTestTempFolder folder;
  const fs::path usb = folder / "usb";
  const fs::path internal = folder / "internal";
  const fs::path settings = folder / "settings";
  for (const auto& path : {usb, internal, settings, folder / "demo"}) fs::create_directories(path);
  auto storage = std::make_shared<FakeStorageManager>();
  storage->Add("stick", {usb.string(), ZqStorageType::RemovableUSBStorage});
  storage->SetInternalDriveDirectory(internal);
  const ScopedStorageLocations scoped(1000, storage);
  const auto locations = scoped.locations;
  ASSERT_EQ(locations->GetHighestPriorityValidPartition(StorageLocationManagerInterface::UseCase::General)->path,
            usb.string());

  rectest::DemoSourceWithSmallPictures demo(folder / "demo", "array");
  auto live =
      std::make_shared<rectest::ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{demo.source});
  auto manager = std::make_shared<RecordingManager>(locations, nullptr, ZqEngine::GetMainModule(),
                                                    Recording::Options{true, false}, 8ULL << 30);
  std::mutex mutex;
  std::vector<std::string> closed;
  const ZqScopedConnection closing = manager->ConnectToRecordingsClosed(
      [&](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
        std::lock_guard<std::mutex> lock(mutex);
        closed.insert(closed.end(), paths.begin(), paths.end());
      });
  // As the program opens them: the live detection's stores and the log in the settings folder.
  LiveDetection::Options options;
  options.historyRoot = settings;
  options.events = &ZqEngine::GetMainModule();
  LiveDetection detection(manager->GetRecordingTriggerManager(), options);
  LiveAutomaticRecordingLog log(settings, locations, *manager, detection,
                                ZqPlatform::GetInstance()->GetTimeController());
  manager->Start(live);

  const long long start = ZqTimestamp::Now().GetNanoSeconds() + kNs;
  const long long end = start + 2 * kNs;
  manager->GetScheduledRecordingManager()->AddRecordingSchedule(
      {"array", "log", {true, "log", ZqTimestamp(start), ZqTimestamp(end), {}}});
  const auto began = std::chrono::steady_clock::now();
  const auto sessions = [&] { return log.GetDatabase()->GetRecordings(); };
  ASSERT_TRUE(ZqWaitUntil(
      [&] {
        (void)demo.PublishUntil(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        return ZqTimestamp::Now().GetNanoSeconds() > end && !manager->IsSourceRecording("array") && !sessions().empty();
      },
      std::chrono::seconds(60)));
  manager->Stop();

  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> lock(mutex);
    files = closed;
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).parent_path(), usb);
  EXPECT_FALSE(rectest::ReadIdentifiers(files[0]).empty());
  const auto logged = sessions();
  ASSERT_EQ(logged.size(), 1u);
  const ScopedRecordingDescription& session = logged[0].second;
  EXPECT_EQ(session.filePaths, files);
  // The session began with the schedule's window (within the second the manager's timers may
  // take) and ended when its file was closed, after the window.
  EXPECT_LT(std::abs(session.start.GetNanoSeconds() - start), kNs) << session.start.GetNanoSeconds() - start;
  EXPECT_GT(session.end.GetNanoSeconds(), end - kNs) << session.end.GetNanoSeconds() - end;
  EXPECT_EQ(logged[0].first.rfind("AutomaticRecording_", 0), 0u) << logged[0].first;
  const fs::path metadata = log.GetDatabase()->GetMetadataFile(logged[0].first);
  EXPECT_EQ(metadata.parent_path(), usb);
  EXPECT_EQ(rectest::FilesIn(internal).size(), 0u);
  EXPECT_EQ(zqtest::Run("jq -c '[.recordingMetadata.recordings[].deviceLocation, "
                        "(.applicationMetadata.detectorMetadata | length)]' " +
                        zqtest::Quoted(metadata.string()))
                .output,
            "[\"" + files[0] + "\",0]\n");
}

}  // namespace

}  // namespace scheduled_session_log_test
