// The recording manager on a real disk that fills up mid-recording: a small tmpfs in a user and
// mount namespace, the only partition there is.
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/location/StorageLocationManager.h>
#include <core/ui/UserErrorHandler.h>

#include <gtest/gtest.h>

#include "storage/location/FakeStorageManager.h"
#include "storage/location/LocationTestSupport.h"

#include "recordingmanager/RecordingControlTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace full_disk_recording_test {

namespace {

using Event = RecordingManager::RecordingEvent;

// Takes the place of the user interface and keeps each message as "title: text"; the other
// arguments are dropped. A message may come from a different thread than the one that reads the
// list, so Errors hands out a copy made under the lock.
class CollectedUserErrors : public UserErrorHandler {
 public:
  void ShowUserMessage(int, const std::string& title, const std::string& text, const std::string&, const std::string&,
                       const std::string&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mErrors.push_back(title + ": " + text);
  }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrors;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mErrors;
};

TEST(FullDiskRecordingTest, AFullDiskStopsTheRecordingWithOneMessageAndLeavesAReadableFile) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  const auto skipped = ZqRunOnSmallDisk(16 * 1024 * 1024, [](const std::filesystem::path& disk) {
    writertest::EngineWithEvents engine;
    ZqScopedXdgFolders xdg;
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    ZqTestTempFolder folder;
    rectest::DemoSource demo(folder.Path(), "array", 60.0);
    auto live =
        std::make_shared<rectest::ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{demo.source});
    // The disk is the internal recording folder; a recording needs 2 MiB free to begin.
    auto storage = std::make_shared<FakeStorageManager>();
    storage->SetInternalDriveDirectory(disk);
    const ScopedStorageLocations scoped(1024 * 1024, storage);
    const auto locations = scoped.locations;
    CollectedUserErrors errors;
    auto manager = std::make_shared<RecordingManager>(locations, &errors, ZqEngine::GetMainModule(),
                                                      Recording::Options{true, false}, 8ULL << 30);
    // These are declared before the connections and so outlive them: locals are destroyed in
    // reverse order, and the callbacks write here by reference.
    std::mutex mutex;
    std::vector<Event> events;
    std::vector<std::string> closed;
    std::vector<ZqScopedConnection> connections;
    connections.emplace_back(manager->ConnectToRecordingEvents([&](Event event) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(event);
    }));
    connections.emplace_back(manager->ConnectToRecordingsClosed(
        [&](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mutex);
          closed.insert(closed.end(), paths.begin(), paths.end());
        }));
    // The callback may add to the list while the test looks at it, so a copy is taken under the
    // lock.
    auto closedCopy = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return closed;
    };
    manager->Start(live);
    manager->GetManualRecordingManager()->StartManualRecording("array");
    // Publishing waits until the source is recording. Blocks published earlier could be missing
    // from the file, and the comparison below expects it to begin with the first one.
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->IsSourceRecording("array"); }));

    std::vector<BlockIdentifier> published;
    // Publishes one second at a time until a file has been closed or the 60 s of the demo are used
    // up. The first 20 rounds do not wait; the other 40 wait up to 1 s each, which gives the
    // writer time to reach the full disk. The result of the wait is not needed, as the loop
    // condition asks again.
    for (double seconds = 1.0; seconds <= 60.0 && closedCopy().empty(); seconds += 1.0) {
      const auto more = demo.PublishUntil(seconds);
      published.insert(published.end(), more.begin(), more.end());
      ZqWaitUntil([&] { return !closedCopy().empty(); }, std::chrono::seconds(seconds > 20.0 ? 1 : 0));
    }
    ASSERT_EQ(closedCopy().size(), 1u) << "the recording did not stop on the full disk";
    // The source may count as recording for a moment after its file is reported closed, hence the
    // wait.
    ASSERT_TRUE(ZqWaitUntil([&] { return !manager->IsSourceRecording("array"); }));
    {
      // The message says it all: no event asks the live view for a second one.
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(std::find(events.begin(), events.end(), Event::UnknownError), events.end());
    }
    const auto shown = errors.Errors();
    ASSERT_EQ(shown.size(), 1u) << "one message for the full disk";
    EXPECT_EQ(shown[0],
              "The disk is full: The recording stopped because the disk is full. What was recorded up to "
              "then is kept in " +
                  disk.string() + ". Recording does not restart: make room on the disk and start it again.");

    // The closed file holds the blocks published first, in order, each once.
    const std::filesystem::path file = closedCopy()[0];
    EXPECT_EQ(file.parent_path(), disk);
    EXPECT_EQ(file.extension(), ".vel");
    // The file is expected in the order of BlockIdentifierOrder, so published is sorted that way
    // before comparing.
    std::sort(published.begin(), published.end(), BlockIdentifierOrder());
    const auto read = rectest::ReadIdentifiers(file.string());
    ASSERT_FALSE(read.empty());
    // std::equal takes its length from read alone, so read must not be longer than published or
    // the comparison would run past the end. It may be shorter, since blocks published late may
    // not have reached the disk.
    ASSERT_LE(read.size(), published.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), published.begin()));
    const auto result = rectest::RunChecker(file.string(), "");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The connections go first, so that nothing Stop raises reaches the callbacks any more.
    connections.clear();
    manager->Stop();
  });
  // GTEST_SKIP returns from the function it stands in, so it has to be here and not inside the
  // lambda.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(FullDiskRecordingTest, FreeSpaceBelowTheFloorOnTheOnlyDiskStopsTheRecordingWithWhatIsWritten) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  const auto skipped = ZqRunOnSmallDisk(64 * 1024 * 1024, [](const std::filesystem::path& disk) {
    writertest::EngineWithEvents engine;
    ZqScopedXdgFolders xdg;
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    ZqTestTempFolder folder;
    rectest::DemoSource demo(folder.Path(), "array", 30.0);
    auto live =
        std::make_shared<rectest::ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{demo.source});
    // Recordings get a subfolder; the filler lies beside it on the same disk and takes its space
    // without being among the recordings.
    const std::filesystem::path recordings = disk / "recordings";
    std::filesystem::create_directories(recordings);
    auto storage = std::make_shared<FakeStorageManager>();
    storage->SetInternalDriveDirectory(recordings);
    // A recording needs 16 MiB free to begin; below 12 MiB it is force-stopped.
    const ScopedStorageLocations scoped(8 * 1024 * 1024, storage);
    const auto locations = scoped.locations;
    // No error handler here: the outcome is read from the events.
    auto manager = std::make_shared<RecordingManager>(locations, nullptr, ZqEngine::GetMainModule(),
                                                      Recording::Options{true, false}, 8ULL << 30);
    // One and a half times the 8 MiB given to ScopedStorageLocations.
    EXPECT_EQ(manager->GetForceStopFloor(), 12u * 1024u * 1024u);
    std::mutex mutex;
    std::vector<Event> events;
    std::vector<std::string> closed;
    std::vector<ZqScopedConnection> connections;
    connections.emplace_back(manager->ConnectToRecordingEvents([&](Event event) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(event);
    }));
    connections.emplace_back(manager->ConnectToRecordingsClosed(
        [&](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mutex);
          closed.insert(closed.end(), paths.begin(), paths.end());
        }));
    manager->Start(live);
    manager->GetManualRecordingManager()->StartManualRecording("array");
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->IsSourceRecording("array"); }));
    auto published = demo.PublishUntil(4.0);
    // Blocks reach the file before the stop, which drops what is still queued.
    ASSERT_TRUE(ZqWaitUntil([&] {
      const auto paths = manager->GetActiveRecordings();
      std::error_code error;
      // When file_size fails it returns the largest value of its type, which passes the size test,
      // so the error has to be asked for as well.
      return paths.size() == 1 && std::filesystem::file_size(paths[0], error) > 16384 && !error;
    }));
    // Another file takes the disk down to 8 MiB free, room for the slices the writer may still
    // finish meanwhile.
    {
      const uint64_t available = std::filesystem::space(disk).available;
      std::FILE* filler = std::fopen((disk / "filler").c_str(), "wb");
      ASSERT_NE(filler, nullptr);
      const std::string chunk(4096, 'f');
      // Leaves about 8 MiB: with 60 MiB available the loop writes 52 MiB in 4 KiB pieces. A short
      // write ends it early.
      for (uint64_t written = 0; written + 8 * 1024 * 1024 < available; written += chunk.size()) {
        if (std::fwrite(chunk.data(), 1, chunk.size(), filler) != chunk.size()) break;
      }
      // Closing flushes what stdio still buffers, so the free space read next counts it.
      std::fclose(filler);
    }
    // A status made by hand around the real free space. Required and average speed are equal,
    // which leaves the free space as the value below its limit.
    WriteStatus status;
    status.freeSpace = std::filesystem::space(disk).available;
    status.requiredWriteSpeed = 200'000.0;
    status.averageWriteSpeed = 200'000.0;
    ASSERT_LT(status.freeSpace, manager->GetForceStopFloor());
    manager->WriteStatusSignalChanged("array", status);
    // The closed file and the event are reported separately, so both are awaited before either is
    // checked.
    ASSERT_TRUE(ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return closed.size() == 1 && !events.empty();
    }));
    EXPECT_FALSE(manager->IsSourceRecording("array"));
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Exactly one event is allowed, so a second report of the same stop would fail here.
      EXPECT_EQ(events, std::vector<Event>{Event::OutOfDiskSpace});
    }
    std::sort(published.begin(), published.end(), BlockIdentifierOrder());
    const std::string file = closed.at(0);
    EXPECT_EQ(std::filesystem::path(file).extension(), ".vel");
    const auto read = rectest::ReadIdentifiers(file);
    // The file may hold fewer blocks than were published, but those it holds must be the first
    // ones, without a gap.
    ASSERT_FALSE(read.empty());
    ASSERT_LE(read.size(), published.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), published.begin()));
    const auto result = rectest::RunChecker(file, "");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    connections.clear();
    manager->Stop();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace full_disk_recording_test
