// The recording manager on the demo simulated array, published as a live source, recording into
// folders of the test.
#include <core/engine/ZqEngine.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recordingmanager/ManualRecordingManager.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/recording/PersistedRecordingStates.h>
#include <core/storage/recording/RecordingPreBufferStore.h>

#include <gtest/gtest.h>

#include "recordingmanager/RecordingControlTestSupport.h"
#include "storage/location/LocationTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace recording_manager_test {

namespace {

// The demo's video stream stays; no test here looks at its pictures: small ones.
using DemoSource = rectest::DemoSourceWithSmallPictures;
using rectest::ListedLiveSources;
using rectest::ReadIdentifiers;
using rectest::RunChecker;
using Event = RecordingManager::RecordingEvent;

// Brings published blocks into one order for the comparison with what a file holds. Duplicates are
// kept, so a block recorded twice fails the comparison just as a missing one does.
std::vector<BlockIdentifier> Sorted(std::vector<BlockIdentifier> blocks) {
  std::sort(blocks.begin(), blocks.end(), BlockIdentifierOrder());
  return blocks;
}

// A live list whose next reading, once asked for, waits inside the reader until it is let go: a
// report of the list is caught in the middle of its handler.
class HeldLiveSources : public ListedLiveSources {
 public:
  using ListedLiveSources::ListedLiveSources;

  // Catches one read. mReleased is not set back, so a later hold on the same object would let its
  // reader straight through: take a new object for each hold.
  void HoldNextRead() {
    std::lock_guard<std::mutex> lock(mHoldMutex);
    mHoldNext = true;
  }
  // Until a reader waits in the hold.
  bool WaitUntilReadHeld() {
    std::unique_lock<std::mutex> lock(mHoldMutex);
    // Gives false after 20 s instead of hanging when no reader comes. mHeld stays set, so a call
    // made after the reader arrived returns at once.
    return mChanged.wait_for(lock, std::chrono::seconds(20), [this] { return mHeld; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mHoldMutex);
      mReleased = true;
    }
    mChanged.notify_all();
  }
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override {
    {
      std::unique_lock<std::mutex> lock(mHoldMutex);
      if (mHoldNext) {
        // Cleared before the wait, so other readers pass while this one is held. The wait itself
        // gives mHoldMutex back, without which Release could not get in.
        mHoldNext = false;
        mHeld = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mReleased; });
      }
    }
    // The list is read after the hold and outside mHoldMutex, so the held reader gets the sources
    // as they are once it is let go.
    return ListedLiveSources::GetStreamGroupSources();
  }

 private:
  // The hold happens inside a const getter, which is why the mutex, the condition variable and two
  // of the flags are mutable.
  mutable std::mutex mHoldMutex;
  mutable std::condition_variable mChanged;
  mutable bool mHoldNext = false;
  mutable bool mHeld = false;
  bool mReleased = false;
};

// One internal partition, with a manager that each test makes for itself, so that pre-buffers can
// be stored before it starts. What the manager signals is gathered in mClosed and mEvents under
// mMutex, and the tests read copies, since the signals may come from another thread.
class RecordingManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    std::filesystem::create_directories(mInternal);
    mLocations->SetPartitions({mInternal.string()});
    // The manager shares this object. A test takes the room away later by setting an empty valid
    // list, while the partition itself stays listed.
    mLocations->SetValid({mInternal.string()});
  }

  // Connects both signals before handing the manager out, so a test that starts it afterwards
  // misses no report.
  std::shared_ptr<RecordingManager> MakeManager() {
    auto manager = std::make_shared<RecordingManager>(mLocations, nullptr, ZqEngine::GetMainModule(),
                                                      Recording::Options{true, false}, 8ULL << 30);
    mConnections.emplace_back(manager->ConnectToRecordingsClosed(
        [this](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mMutex);
          mClosed.insert(mClosed.end(), paths.begin(), paths.end());
        }));
    mConnections.emplace_back(manager->ConnectToRecordingEvents([this](Event event) {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(event);
    }));
    return manager;
  }
  std::unique_ptr<DemoSource> Demo(const std::string& identifier) {
    const std::filesystem::path folder = mFolder / ("demo-" + identifier);
    std::filesystem::create_directories(folder);
    return std::make_unique<DemoSource>(folder, identifier);
  }
  // Returns a copy taken under the lock, so a test can poll it while the manager still reports
  // closed files.
  std::vector<std::string> Closed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosed;
  }
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  std::vector<std::string> StorageEventTexts() const {
    std::vector<std::string> texts;
    for (const auto& event : mEngine.Events()) {
      // Keeps the storage events and joins their two parts, giving for example "RecordingStarted:
      // Recording started".
      if (event.type == "Storage") texts.push_back(event.subtype + ": " + event.message);
    }
    return texts;
  }
  static bool HasState(const RecordingManager& manager, const StreamGroupSourceIdentifier& source,
                       const StorageRecordingStatus& status) {
    // Looks for source and status in the same entry, so a source in another state gives false, as
    // does an unknown one.
    for (const auto& state : manager.GetRecordingSourceStates()) {
      if (state.sourceIdentifier == source && state.recordingState == status) return true;
    }
    return false;
  }

  writertest::EngineWithEvents mEngine;
  ZqTestTempFolder mFolder;
  std::filesystem::path mInternal = mFolder / "internal";
  std::shared_ptr<FakeStorageLocations> mLocations = std::make_shared<FakeStorageLocations>();
  mutable std::mutex mMutex;
  std::vector<std::string> mClosed;
  std::vector<Event> mEvents;
  // The slots capture the fixture and write to the members above. Being declared last, the
  // connections are destroyed first, before the mutex and the vectors that the slots use.
  std::vector<ZqScopedConnection> mConnections;
};

TEST_F(RecordingManagerTest, AManualRecordingHoldsThePreBufferAndEveryBlockOnceAndIsPersisted) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  auto demo = Demo("demo-array");
  // Stored before the manager starts. With 10 s of pre-buffer and 8 s published before the
  // recording, no block is old enough to drop out, so the file has to hold them from the first one
  // on.
  StoreRecordingPreBufferForSource("demo-array", ZqTimeInterval::Seconds(10.0));
  auto live = std::make_shared<ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{demo->source});
  auto manager = MakeManager();
  manager->Start(live);
  ASSERT_TRUE(manager->GetManualRecordingManager());

  std::vector<BlockIdentifier> published = demo->PublishUntil(8.0);
  manager->GetManualRecordingManager()->StartManualRecording("demo-array");
  // The choice is persisted by the time the call returns, so it is checked without waiting. The
  // recording state is polled for instead.
  EXPECT_EQ(PersistedRecordingStates::Load("demo-array"), StorageRecordingStatus::Recording());
  ASSERT_TRUE(ZqWaitUntil([&] { return HasState(*manager, "demo-array", StorageRecordingStatus::Recording()); }));
  EXPECT_TRUE(manager->IsSourceRecording("demo-array"));
  const auto states = manager->GetRecordingSourceStates();
  ASSERT_EQ(states.size(), 1u);
  ASSERT_EQ(states[0].triggerStates.size(), 1u);
  EXPECT_EQ(std::string(states[0].triggerStates[0].identifier), "manual");
  EXPECT_TRUE(states[0].triggerStates[0].active);
  const auto later = demo->PublishUntil(20.0);
  // Collects the blocks from before and after the start, since the file is compared with both
  // together.
  published.insert(published.end(), later.begin(), later.end());

  manager->GetManualRecordingManager()->StopManualRecording("demo-array");
  EXPECT_FALSE(manager->IsSourceRecording("demo-array"));
  EXPECT_EQ(PersistedRecordingStates::Load("demo-array"), StorageRecordingStatus::NotRecording());
  // The stop returns before the closed file need be reported, so the path is read after this wait.
  ASSERT_TRUE(ZqWaitUntil([&] { return Closed().size() == 1; }));
  const std::string path = Closed()[0];
  EXPECT_EQ(std::filesystem::path(path).parent_path(), mInternal);
  // 8 s of pre-buffer before the start, then everything up to the stop, each block once.
  EXPECT_EQ(ReadIdentifiers(path), Sorted(published));
  const auto result = RunChecker(path, "");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The whole list is compared: one start and one stop, in this order, and no failure in between.
  EXPECT_EQ(StorageEventTexts(),
            (std::vector<std::string>{"RecordingStarted: Recording started", "RecordingStopped: Recording stopped"}));
  EXPECT_TRUE(Events().empty());

  manager->Stop();
  // Stop takes the manual manager away, so a caller has to check for null after it. The persisted
  // states are empty as well.
  EXPECT_FALSE(manager->GetManualRecordingManager());
  EXPECT_TRUE(PersistedRecordingStates::GetSourcesInRecordingState().empty());
}

TEST_F(RecordingManagerTest, WithoutAFitPartitionAStartFiresOutOfDiskSpaceAndThrowsOrReports) {
  auto demo = Demo("array");
  auto live = std::make_shared<ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{demo->source});
  auto manager = MakeManager();
  manager->Start(live);
  // Emptied after the start, so the manager runs normally and meets the missing room when a
  // recording is asked for.
  mLocations->SetValid({});
  EXPECT_THROW(manager->StartRecording("array", true, true), std::runtime_error);
  // The second argument decides how the refusal is told: with true the call above throws, with
  // false this one returns. The event fires in both cases, which makes two.
  manager->StartRecording("array", false, true);
  EXPECT_EQ(Events(), (std::vector<Event>{Event::OutOfDiskSpace, Event::OutOfDiskSpace}));
  EXPECT_TRUE(manager->GetRecordingSourceStates().empty());
  EXPECT_TRUE(StorageEventTexts().empty());

  // A manual start without room: the trigger manager logs the refusal, the choice is still kept.
  manager->GetManualRecordingManager()->StartManualRecording("array");
  // The persisted choice and the actual state differ here: the source is stored as recording while
  // the manager lists no recording for it.
  EXPECT_EQ(PersistedRecordingStates::Load("array"), StorageRecordingStatus::Recording());
  EXPECT_EQ(Events().size(), 3u);
  EXPECT_TRUE(manager->GetRecordingSourceStates().empty());
}

TEST_F(RecordingManagerTest, AForcedStopRestartsOnAFitPartitionOrStopsWithoutOne) {
  auto demo = Demo("array");
  auto live = std::make_shared<ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{demo->source});
  auto manager = MakeManager();
  manager->Start(live);
  // Started here without a trigger: the trigger manager has to know the source for its states.
  manager->GetRecordingTriggerManager()->AddSource("array");
  manager->StartRecording("array", true, true);
  demo->PublishUntil(6.0);
  ASSERT_TRUE(ZqWaitUntil([&] { return HasState(*manager, "array", StorageRecordingStatus::Recording()); }));

  // With a valid partition at hand, the forced stop closes the current file and goes on in a new
  // one. One path is therefore reported closed while the source still counts as recording.
  manager->ForceStopRecordings(Event::TooHighMemoryUse);
  ASSERT_TRUE(ZqWaitUntil([&] { return Closed().size() == 1; }));
  EXPECT_TRUE(manager->IsSourceRecording("array"));
  // Gives the second recording blocks of its own, from 6 s to 12 s, before it is stopped too.
  demo->PublishUntil(12.0);

  mLocations->SetValid({});
  // The same call now finds no valid partition for a restart, so the source ends up not recording.
  manager->ForceStopRecordings(Event::OutOfDiskSpace);
  ASSERT_TRUE(ZqWaitUntil([&] { return !manager->IsSourceRecording("array"); }));
  EXPECT_EQ(Events(), (std::vector<Event>{Event::TooHighMemoryUse, Event::OutOfDiskSpace}));
  const auto texts = StorageEventTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "RecordingFailed: Too high memory use, stopping recording"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "RecordingFailed: Out of disk space, stopping recording"),
            texts.end());
  // The second file is closed and reported too, although nothing follows it.
  ASSERT_TRUE(ZqWaitUntil([&] { return Closed().size() == 2; }));
}

TEST_F(RecordingManagerTest, AfterStopTriggersDoNothingAndAStopAgainChangesNothing) {
  auto demo = Demo("array");
  auto live = std::make_shared<ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{demo->source});
  auto manager = MakeManager();
  manager->Start(live);
  const auto triggers = manager->GetRecordingTriggerManager();
  RecordingTrigger trigger(TriggerType::Detection, TriggerIdentifier("late"));
  triggers->AddRecordingTrigger("array", trigger.GetTriggerObserver());
  manager->Stop();
  // The trigger was added while the manager ran and comes on only after the stop. It has to leave
  // no recording, no storage event and no file.
  trigger.ToggleRecording(true);
  manager->Stop();
  EXPECT_TRUE(manager->GetRecordingSourceStates().empty());
  EXPECT_TRUE(StorageEventTexts().empty());
  EXPECT_TRUE(rectest::FilesIn(mInternal).empty());
}

// A trigger that comes on has its recording writing before its report returns, however long the
// task queue takes: every block published after the report is recorded, none from before it (the
// source has no pre-buffer).
TEST_F(RecordingManagerTest, ATriggerThatComesOnRecordsEveryBlockPublishedAfterItsReport) {
  auto demo = Demo("array");
  // Without a pre-buffer, the blocks published up to 2 s have no way into the file, so their
  // identifiers are not collected below.
  StoreRecordingPreBufferForSource("array", ZqTimeInterval::Seconds(0.0));
  auto live = std::make_shared<ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{demo->source});
  auto manager = MakeManager();
  manager->Start(live);
  RecordingTrigger trigger(TriggerType::Detection, TriggerIdentifier("drone"));
  manager->GetRecordingTriggerManager()->AddRecordingTrigger("array", trigger.GetTriggerObserver());
  demo->PublishUntil(2.0);

  trigger.ToggleRecording(true);
  // Published straight after the toggle, deliberately without a wait. If the recording began later
  // than the toggle returned, the first blocks after 2 s would be missing and the comparison below
  // would fail.
  const std::vector<BlockIdentifier> after = demo->PublishUntil(4.0);
  trigger.ToggleRecording(false);
  ASSERT_TRUE(ZqWaitUntil([&] { return Closed().size() == 1; }));
  EXPECT_EQ(ReadIdentifiers(Closed()[0]), Sorted(after));
  manager->Stop();
}

// The discovery reports a changed list on its own thread, and the storage stops its manager on
// another: a report still running when the manager stops, or when its last owner lets it go, ends
// without reaching the released recordings, and the manager lives until the report has ended.
TEST_F(RecordingManagerTest, AListReportStillRunningOutlivesNeitherTheStopNorTheLastOwner) {
  struct Ending {
    const char* name;
    bool stop;  // else the last owner lets go
  };
  // Each round gets its own source name, folder, list and manager. The list in particular cannot
  // be used twice, because it holds a read once.
  for (const Ending& ending : {Ending{"stopped", true}, Ending{"let go", false}}) {
    SCOPED_TRACE(ending.name);
    auto demo = Demo(std::string("array-") + (ending.stop ? "stopped" : "let-go"));
    auto live = std::make_shared<HeldLiveSources>();
    auto manager = MakeManager();
    manager->Start(live);
    // Watches the manager's lifetime without adding to it; a shared pointer here would keep it
    // alive and make the check meaningless.
    const std::weak_ptr<RecordingManager> weak = manager;
    // Asked for after Start, so that a read made during the start cannot use up the hold.
    live->HoldNextRead();
    // The handler runs inside Set, on this thread, and blocks there. The test's thread stays free
    // to stop the manager or let it go meanwhile.
    std::thread report([&live, &demo] { live->Set({demo->source}); });
    const bool held = live->WaitUntilReadHeld();
    EXPECT_TRUE(held) << "the report never read the list";
    if (held) {
      if (ending.stop) {
        manager->Stop();
      } else {
        manager.reset();
      }
      // In the round that lets go, the test owns nothing any more, so the running report is what
      // keeps the manager alive. In the stopped round the test's own pointer does so as well.
      EXPECT_FALSE(weak.expired()) << "the manager went while its report ran";
    }
    // Let go even when no read was held in time: a reader that came late would otherwise wait in
    // the hold, and the join below would not return.
    live->Release();
    report.join();
    // Drops the last owner in the stopped round; in the other round the pointer is already null.
    // The report has been joined by now, so the manager has to be gone.
    manager.reset();
    EXPECT_TRUE(weak.expired());
  }
  EXPECT_TRUE(StorageEventTexts().empty());
  EXPECT_TRUE(rectest::FilesIn(mInternal).empty());
}

TEST_F(RecordingManagerTest, ANewlyListedSourceIsArmedWithItsStoredPreBuffer) {
  auto first = Demo("a");
  auto second = Demo("b");
  // Stored while "b" is not yet listed, so the length has to be picked up when the source appears.
  StoreRecordingPreBufferForSource("b", ZqTimeInterval::Seconds(5.0));
  auto live = std::make_shared<ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{first->source});
  auto manager = MakeManager();
  manager->Start(live);
  live->Set({first->source, second->source});
  // "b" is already known from the list report, so "c" alone comes back as new.
  EXPECT_EQ(manager->UpdateSourcesAndGetNewlyConnected({"b", "c"}), (std::vector<StreamGroupSourceIdentifier>{"c"}));
  // The list is reported once more after the direct update, so the last sources the manager heard
  // of are "a" and "b" again.
  live->Set({first->source, second->source});

  std::vector<BlockIdentifier> published = second->PublishUntil(8.0);
  manager->GetRecordingTriggerManager()->AddSource("b");
  manager->StartRecording("b", true, true);
  ASSERT_TRUE(ZqWaitUntil([&] { return HasState(*manager, "b", StorageRecordingStatus::Recording()); }));
  // This call returns the path of the finished file itself, so there is no wait for the closed
  // signal.
  const std::string path = manager->StopRecording("b", Recording::DiscardFifo::No);
  const auto read = ReadIdentifiers(path);
  ASSERT_FALSE(read.empty());
  // About the last 5 s before the start, not the whole 8 s.
  EXPECT_GT(read.front().sampleTimestamp.GetNanoSeconds(), second->Base() + 2 * rectest::kSecond);
  // The start comes at 8 s with 5 s of pre-buffer, so the first block should lie near 8 - 5 = 3 s.
  // One second of slack on either side gives the bounds of 2 s and 4 s.
  EXPECT_LT(read.front().sampleTimestamp.GetNanoSeconds(), second->Base() + 4 * rectest::kSecond);
  EXPECT_THROW(manager->SetRecordingPreBufferLength("b", ZqTimeInterval(10'000'000'001LL)), std::runtime_error);
}

// The recordings the manager finishes have the standard name that ZqlFileUtils reads from them,
// with and without identifiers in the names, for sources whose identifiers hold "/" and a space;
// of two that span the same seconds the second gets "_1". The rename to the standard name that
// the archive and the source browser make leaves them all alone.
TEST(RecordingManagerNamingTest, FinishedRecordingsHaveTheStandardNameThatTheRecordingsGive) {
  for (const bool identifiers : {false, true}) {
    SCOPED_TRACE(identifiers ? "identifiers in names" : "no identifiers in names");
    writertest::EngineWithEvents engine(identifiers);
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    ZqTestTempFolder folder;
    const std::filesystem::path internal = folder / "internal";
    std::filesystem::create_directories(internal);
    const auto locations = std::make_shared<FakeStorageLocations>();
    locations->SetPartitions({internal.string()});
    locations->SetValid({internal.string()});
    std::vector<std::unique_ptr<DemoSource>> demos;
    for (const char* identifier : {"site/array one", "site/array two"}) {
      // Folders are numbered "0" and "1" by the count of sources so far, because the identifiers
      // hold a slash and a space.
      const std::filesystem::path demoFolder = folder / "demo" / std::to_string(demos.size());
      std::filesystem::create_directories(demoFolder);
      demos.push_back(std::make_unique<DemoSource>(demoFolder, identifier));
    }
    // The same sample times for both.
    demos[1]->SetBase(demos[0]->Base());
    auto live = std::make_shared<ListedLiveSources>(
        std::vector<std::shared_ptr<StreamGroupSource>>{demos[0]->source, demos[1]->source});
    auto manager = std::make_shared<RecordingManager>(locations, nullptr, ZqEngine::GetMainModule(),
                                                      Recording::Options{true, identifiers}, 8ULL << 30);
    std::mutex mutex;
    std::vector<std::string> closed;
    // Declared after the mutex, the vector and the manager, so it disconnects before they go. The
    // slot writes to two of them by reference.
    const ZqScopedConnection connection(manager->ConnectToRecordingsClosed(
        [&](const StreamGroupSourceIdentifier&, const std::vector<std::string>& paths) {
          std::lock_guard<std::mutex> lock(mutex);
          closed.insert(closed.end(), paths.begin(), paths.end());
        }));
    manager->Start(live);
    for (const auto& demo : demos)
      manager->GetManualRecordingManager()->StartManualRecording(demo->source->GetUniqueIdentifier());
    ASSERT_TRUE(ZqWaitUntil(
        [&] { return manager->IsSourceRecording("site/array one") && manager->IsSourceRecording("site/array two"); }));
    // While they record, the files carry the identifiers that the options ask for, made safe.
    std::vector<std::string> temporary;
    for (const auto& entry : std::filesystem::directory_iterator(internal)) {
      temporary.push_back(entry.path().filename().string());
    }
    std::sort(temporary.begin(), temporary.end());
    ASSERT_EQ(temporary.size(), 2u);
    if (identifiers) {
      // The slash and the space both become underscores: "site/array one" ends the name as
      // "_site_array_one.zqr".
      EXPECT_NE(temporary[0].find("_site_array_one.zqr"), std::string::npos) << temporary[0];
      EXPECT_NE(temporary[1].find("_site_array_two.zqr"), std::string::npos) << temporary[1];
    }
    // Both sources share a base and publish up to the same time, so their recordings span the same
    // seconds and compete for one standard name.
    for (const auto& demo : demos) demo->PublishUntil(5.0);
    for (const auto& demo : demos)
      manager->GetManualRecordingManager()->StopManualRecording(demo->source->GetUniqueIdentifier());
    ASSERT_TRUE(ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return closed.size() == 2;
    }));
    manager->Stop();

    // The order of closing decides which file gets the plain name, so the checks go by position
    // and not by source.
    const std::filesystem::path first(closed[0]);
    const std::filesystem::path second(closed[1]);
    const std::string standard = ZqlFileUtils::CalculateRecordingStandardFileName(first.string());
    EXPECT_EQ(first, internal / standard);
    // The name calculated from the second file is the plain one, without "_1". This holds with
    // identifiers too, so the hexadecimal digits do not tell these two recordings apart.
    EXPECT_EQ(ZqlFileUtils::CalculateRecordingStandardFileName(second.string()), standard);
    const std::filesystem::path model(standard);
    // The suffix goes between stem and extension: "x.vel" becomes "x_1.vel".
    EXPECT_EQ(second, internal / (model.stem().string() + "_1" + model.extension().string()));
    // "<start>_to_<end>[_<8 hexadecimal digits>].vel"
    const std::regex form(identifiers ? "[0-9T.-]+UTC_to_[0-9T.-]+UTC_[0-9a-f]{8}\\.vel"
                                      : "[0-9T.-]+UTC_to_[0-9T.-]+UTC\\.vel");
    EXPECT_TRUE(std::regex_match(standard, form)) << standard;

    // Sizes are taken before the rename calls, to show afterwards that neither file was replaced
    // by the other.
    const uintmax_t firstSize = std::filesystem::file_size(first);
    const uintmax_t secondSize = std::filesystem::file_size(second);
    // The first file already has its standard name, so the call gives the same path back. The
    // standard name of the second is taken by the first, so that call throws and both files stay.
    EXPECT_EQ(ZqlFileUtils::RenameRecordingToStandardName(first.string()), first.string());
    EXPECT_EQ(ZqThrownText([&] { ZqlFileUtils::RenameRecordingToStandardName(second.string()); }),
              "runtime_error: ZqlFileUtils::RenameRecordingToStandardName: " + first.string() + " exists, " +
                  second.string() + " keeps its name");
    EXPECT_EQ(std::filesystem::file_size(first), firstSize);
    EXPECT_EQ(std::filesystem::file_size(second), secondSize);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(internal)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    // Comparing the whole folder also shows that no temporary file remains beside the two finished
    // ones.
    EXPECT_EQ(names, (std::vector<std::string>{first.string(), second.string()}));
  }
}

TEST(RecordingManagerLimitsTest, MemoryLimitAndForceStopFloor) {
  struct Case {
    uint64_t memory;
    uint64_t limit;
  };
  for (const Case& c : std::vector<Case>{
           {2'000'000'000ULL, 500'000'000ULL}, {2'000'000'001ULL, 250'000'000ULL}, {16ULL << 30, 2ULL << 30}}) {
    // Exactly 2'000'000'000 bytes give a quarter, 500'000'000. One byte more gives an eighth,
    // rounded down to 250'000'000, so the limit drops at that step. 16 GiB give 2 GiB, again an
    // eighth.
    EXPECT_EQ(RecordingManager::MemoryLimitForMemory(c.memory), c.limit) << c.memory;
  }
}

// Counts the reports of the trigger manager, from any thread.
struct Reports {
  // Atomic because the callback counts from four threads at once.
  std::atomic<int> yes{0};
  std::atomic<int> no{0};
};

TEST(ManualRecordingManagerTest, StartsAndStopsFromManyThreadsKeepEveryTriggerAndEveryState) {
  // Declared first and so destroyed last: the manual manager still changes the persisted states
  // when it is destroyed.
  ZqScopedXdgFolders folders;
  Reports reports;
  auto triggers = std::make_shared<RecordingTriggerManager>([&reports](StreamGroupSourceIdentifier, ShouldRecord r) {
    (r == ShouldRecord::Yes ? reports.yes : reports.no)++;
  });
  // The live list is empty. A source named explicitly is started all the same, without being
  // listed.
  auto manual = std::make_shared<ManualRecordingManager>(triggers, std::make_shared<ListedLiveSources>());
  constexpr int kPerThread = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Names such as "source-2-7" are unique to thread and step, so the threads compete for the
        // managers and the stored states but not for a single source.
        const std::string source = "source-" + std::to_string(t) + "-" + std::to_string(i);
        manual->StartManualRecording(source);
        // Odd steps are stopped again, 30 of the 60 in each thread. That makes 240 starts and 120
        // stops in all, and leaves 120 sources persisted as recording.
        if (i % 2 == 1) manual->StopManualRecording(source);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(reports.yes.load(), 4 * kPerThread);
  EXPECT_EQ(reports.no.load(), 4 * kPerThread / 2);
  // Every start of an even source is kept: no write of the states lost another's.
  EXPECT_EQ(PersistedRecordingStates::GetSourcesInRecordingState().size(), static_cast<size_t>(4 * kPerThread / 2));
  for (int t = 0; t < 4; ++t) {
    // Step 0 is even, so this source was started and not stopped, and its one trigger has to be
    // active still.
    const auto states = triggers->GetTriggerStates("source-" + std::to_string(t) + "-0");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].active);
  }
  // Destroying the manual manager clears the 120 states that were left, without a stop for each
  // source.
  manual.reset();
  EXPECT_TRUE(PersistedRecordingStates::GetSourcesInRecordingState().empty());
}

TEST(ManualRecordingManagerTest, TheEmptyIdentifierAddressesEveryLiveSourceAndAnUnknownStopDoesNothing) {
  ZqScopedXdgFolders folders;
  std::vector<std::string> reported;
  auto triggers =
      std::make_shared<RecordingTriggerManager>([&reported](StreamGroupSourceIdentifier source, ShouldRecord r) {
        reported.push_back(source + (r == ShouldRecord::Yes ? "+" : "-"));
      });
  auto a = std::make_shared<FakeStreamGroupSource>("a");
  auto b = std::make_shared<FakeStreamGroupSource>("b");
  ManualRecordingManager manual(
      triggers, std::make_shared<ListedLiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{a, b}));
  // Stopping a source that was not started is not reported, so the list below begins with "a+".
  manual.StopManualRecording("never");
  // The empty identifier is spread over the live list in its order, giving "a+" and then "b+". The
  // stop of "a" that follows leaves "b" alone persisted.
  manual.StartManualRecording("");
  manual.StopManualRecording("a");
  EXPECT_EQ(reported, (std::vector<std::string>{"a+", "b+", "a-"}));
  EXPECT_EQ(PersistedRecordingStates::GetSourcesInRecordingState(), (std::vector<StreamGroupSourceIdentifier>{"b"}));
  // Empties the persisted states but leaves the trigger of "b" registered and active, as the last
  // two checks show.
  manual.StopAllRecordings();
  EXPECT_TRUE(PersistedRecordingStates::GetSourcesInRecordingState().empty());
  EXPECT_EQ(triggers->GetTriggerStates("b").size(), 1u);
  EXPECT_TRUE(triggers->GetTriggerStates("b")[0].active);
}

}  // namespace

}  // namespace recording_manager_test
