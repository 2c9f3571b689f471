// The recording manager re-checks its recordings when the platform reports changed drives: a
// recording whose USB stick was pulled out goes on on the internal drive.
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/location/StorageLocationManager.h>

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

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace storage_change_test {

namespace {

using Event = RecordingManager::RecordingEvent;

// Runs one recording through a drive loss: it starts on the stick, the stick's folder and then the
// stick itself go away, and the same manual recording has to carry on in the internal folder
// without being started again.
TEST(StorageChangeTest, ARecordingWhoseDriveWentAwayGoesOnOnTheNextPartitionAtTheDriveReport) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  writertest::EngineWithEvents engine;
  ZqScopedXdgFolders xdg;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  ZqTestTempFolder folder;
  const std::filesystem::path usb = folder / "usb";
  const std::filesystem::path internal = folder / "internal";
  for (const auto& path : {usb, internal, folder / "demo"}) std::filesystem::create_directories(path);
  auto storage = std::make_shared<FakeStorageManager>();
  storage->Add("stick", {usb.string(), ZqStorageType::RemovableUSBStorage});
  storage->SetInternalDriveDirectory(internal);
  const ScopedStorageLocations scoped(1000, storage);
  const auto locations = scoped.locations;

  // The demo's video stream stays; its pictures play no part here: small ones.
  rectest::DemoSourceWithSmallPictures demo(folder / "demo", "array");
  auto live =
      std::make_shared<rectest::ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{demo.source});
  auto manager = std::make_shared<RecordingManager>(locations, nullptr, ZqEngine::GetMainModule(),
                                                    Recording::Options{true, false}, 8ULL << 30);
  std::mutex mutex;
  std::vector<Event> events;
  // The connection is declared after the mutex and the vector that its callback captures by
  // reference, so it is destroyed before them.
  ZqScopedConnection connection = manager->ConnectToRecordingEvents([&](Event event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  });
  // Copies under the lock, so that a comparison never reads the vector while a callback appends to
  // it.
  auto eventsCopy = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  };
  manager->Start(live);
  // A report while every file is there changes nothing.
  storage->Report();
  manager->GetManualRecordingManager()->StartManualRecording("array");
  (void)demo.PublishUntil(4.0);
  // The recording starts asynchronously, so the test waits for one active path; index 0 is read
  // only after that.
  ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetActiveRecordings().size() == 1; }));
  // With both drives present the stick is the one chosen, which the rest of the test depends on.
  EXPECT_EQ(std::filesystem::path(manager->GetActiveRecordings()[0]).parent_path(), usb);
  storage->Report();
  EXPECT_TRUE(eventsCopy().empty());

  // The files go first and the drive second, so that the recording's file is already missing when
  // the manager re-checks at the report.
  std::filesystem::remove_all(usb);
  storage->Remove("stick");
  // Compared without waiting: the event has to be delivered by the time Remove returns, and
  // exactly once.
  EXPECT_EQ(eventsCopy(), std::vector<Event>{Event::DiskUnplugged});
  // The move itself may take longer than the event. The size is tested first because the list can
  // be empty between the two files.
  ASSERT_TRUE(ZqWaitUntil([&] {
    const auto active = manager->GetActiveRecordings();
    return active.size() == 1 && std::filesystem::path(active[0]).parent_path() == internal;
  }));
  (void)demo.PublishUntil(8.0);
  manager->GetManualRecordingManager()->StopManualRecording("array");
  // The file is read and checked only once the source no longer records.
  ASSERT_TRUE(ZqWaitUntil([&] { return !manager->IsSourceRecording("array"); }));
  const auto files = rectest::FilesIn(internal);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_FALSE(rectest::ReadIdentifiers(files[0].string()).empty());
  const auto result = rectest::RunChecker(files[0].string(), "");
  EXPECT_EQ(result.exitCode, 0) << result.output;

  // After Stop the reports reach the manager no more.
  manager->Stop();
  storage->Attach("stick", ZqStorageType::RemovableUSBStorage);
  // The subscriber is still connected here, so the count staying at 1, the earlier DiskUnplugged,
  // shows that the stopped manager fired nothing for the new drive.
  EXPECT_EQ(eventsCopy().size(), 1u);
}

}  // namespace

}  // namespace storage_change_test
