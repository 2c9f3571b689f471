// The recording tasks on the demo simulated array, published as a live source, with partitions
// in folders of the test.
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/storage/recording/RecordingPreBufferStore.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include "storage/location/FakeStorageManager.h"
#include "storage/recording/CachedKeyPairs.h"
#include "storage/recording/RecordingTasksTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqInstantPauses.h"
#include "support/ZqLogCapture.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace recording_manager_tasks_test {

namespace {

// The demo's video stream stays; no test here looks at its pictures: small ones.
using DemoSource = rectest::DemoSourceWithSmallPictures;
using rectest::FilesIn;
using rectest::ManagerSignals;
using rectest::ReadIdentifiers;
using rectest::RunChecker;

using Strings = std::vector<std::string>;
// Drives RecordingManagerTasks through arming, starting, swapping, restarting and stopping, then
// compares what it announced and wrote with what the demo sources published. A typical test builds
// a Demo source and the tasks, publishes blocks up to a point in time, stops, and reads the block
// identifiers back from the closed file. The fixture holds what the steps share: ManagerSignals
// collects the announced states, closed files and reported drives until Clear is called, and two
// folders stand for an internal and a USB partition. Order matters, because blocks published
// before a start reach the file only if the source was armed on a partition beforehand. The last
// tests cover the key pair folder behind encrypted recordings.
const Strings kStart{"StartingRecording", "Recording"};
// These are the announcements of one complete stop. StopRecordingAndRearm makes both even when
// nothing was recording, so a call used only to arm a source adds this pair as well.
const Strings kStop{"StoppingRecording", "Not recording"};

// Keeps the order of the parts, so Join({kStop, kStart}) expects the four states of a stop
// followed by a start.
Strings Join(std::initializer_list<Strings> parts) {
  Strings joined;
  for (const Strings& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Duplicates stay in the result. Comparing two sorted lists therefore detects a block written
// twice as well as one that is lost, while the order in which streams were interleaved does not
// matter.
std::vector<BlockIdentifier> Sorted(std::vector<BlockIdentifier> blocks) {
  std::sort(blocks.begin(), blocks.end(), BlockIdentifierOrder());
  return blocks;
}

// The tasks are locals of each test body, so they are destroyed before the fixture members their
// signal handlers refer to.
class RecordingManagerTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    std::filesystem::create_directories(mInternal);
    std::filesystem::create_directories(mUsb);
  }

  // Each call gives a new object on the same signals. The encryption tests use this to stand for a
  // restart of the program: whatever a second object knows about the key pair must come from the
  // disk.
  std::unique_ptr<RecordingManagerTasks> MakeTasks() {
    RecordingSignalHandler recordings;
    recordings.AddRecordingAttributesSignal = [](ZqKeyValueList& attributes) {
      attributes.AddOrOverwrite({"RecordedBy", "tasks test"});
    };
    // Only counted here. The counter is atomic, so a call from another thread would be counted
    // correctly too.
    recordings.MediaFileExceptionSignal = [this](const std::exception&) { ++mExceptions; };
    recordings.WriteStatusChangedSignal = [](const StreamGroupSourceIdentifier&, WriteStatus) {};
    return std::make_unique<RecordingManagerTasks>(1ULL << 30, Recording::Options{true, false}, std::move(recordings),
                                                   mSignals.Handler());
  }
  StoragePartition Internal() const { return {mInternal.string(), ZqStorageType::InternalDrive}; }
  // A USB stick without a file-size limit: 5.1 files.
  StoragePartition Usb() const {
    return {mUsb.string(), ZqStorageType::RemovableUSBStorage, ZqStorageManager::PartitionUsageType::Recording,
            UINT64_MAX};
  }
  // Each identifier gets its own folder, so two sources in one test do not share demo files. The
  // identifier is also the name under which the tasks and the signals know the source.
  std::unique_ptr<DemoSource> Demo(const std::string& identifier) {
    const std::filesystem::path folder = mFolder / ("demo-" + identifier);
    std::filesystem::create_directories(folder);
    return std::make_unique<DemoSource>(folder, identifier);
  }

  writertest::EngineWithEvents mEngine;
  ZqTestTempFolder mFolder;
  // Built from mFolder, which must stay declared above it because members are initialised in the
  // order of declaration. The same holds for mUsb.
  std::filesystem::path mInternal = mFolder / "internal";
  std::filesystem::path mUsb = mFolder / "usb";
  ManagerSignals mSignals;
  std::atomic<int> mExceptions{0};
  // The pause after syncing a removable drive passes at once.
  ZqInstantPauses mPauses;
};

TEST_F(RecordingManagerTasksTest, AnArmedSourceRecordsItsPreBufferAndIsArmedAgainAfterTheStop) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  auto demo = Demo("array");
  // Stored before the source is armed. Ten seconds is more than the 8 s published before the
  // start, so the pre-buffer has no reason to drop a block and the whole list can be compared.
  StoreRecordingPreBufferForSource("array", ZqTimeInterval::Seconds(10.0));
  auto tasks = MakeTasks();
  const RecordingSources sources{demo->source};
  // Nothing records yet, so this call only arms the source: the returned path is empty and no file
  // is reported as closed, yet the stop is announced.
  EXPECT_EQ(tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, sources, Internal()), "");
  EXPECT_EQ(mSignals.StatesOf("array"), kStop);
  EXPECT_TRUE(mSignals.Closed().empty());

  std::vector<BlockIdentifier> published = demo->PublishUntil(8.0);
  tasks->StartRecording(sources, Internal(), Recording::IncludePreBuffer::Yes);
  EXPECT_EQ(tasks->GetRecordingState("array"), StorageRecordingStatus::Recording());
  const auto active = tasks->GetActiveRecordings();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].sourceIdentifier, "array");
  EXPECT_EQ(std::filesystem::path(active[0].filePath).parent_path(), mInternal);
  // An open recording has the extension .zqr. The closed file is .vel and has another name, so a
  // path from GetActiveRecordings must not be used to find the finished file.
  EXPECT_EQ(std::filesystem::path(active[0].filePath).extension(), ".zqr");
  // PublishUntil takes a position counted from the start of the demo, not a duration, and returns
  // just the blocks of this call: here those from 8 s to 20 s. Both lists together are what the
  // file must hold.
  const auto later = demo->PublishUntil(20.0);
  published.insert(published.end(), later.begin(), later.end());
  const std::string path = tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, sources, Internal());

  // The signals were not cleared, so the first kStop is still the one from arming.
  EXPECT_EQ(mSignals.StatesOf("array"), Join({kStop, kStart, kStop}));
  EXPECT_EQ(tasks->GetRecordingState("array"), StorageRecordingStatus::NotRecording());
  EXPECT_TRUE(tasks->GetActiveRecordings().empty());
  ASSERT_EQ(mSignals.Closed().size(), 1u);
  EXPECT_EQ(mSignals.Closed()[0].first, "array");
  EXPECT_EQ(mSignals.Closed()[0].second, Strings{path});
  // rfind with position 0 looks only at the start of the name, so a result of 0 means that the
  // name begins with this prefix. The time in it is the demo's base, which is the first
  // pre-buffered block and not the moment of the start at 8 s.
  EXPECT_EQ(std::filesystem::path(path).filename().string().rfind(
                ZqTimestamp(demo->Base()).ToFileNameFriendlyUtcString(0) + "_to_", 0),
            0u)
      << path;
  EXPECT_EQ(std::filesystem::path(path).extension(), ".vel");
  // From 8 s before the start on, every block once.
  EXPECT_EQ(ReadIdentifiers(path), Sorted(published));
  EXPECT_EQ(mExceptions.load(), 0);
  const auto result = RunChecker(path, "");
  EXPECT_EQ(result.exitCode, 0) << result.output;

  // Armed again at the stop: the next recording begins with what came since.
  const auto sinceStop = Sorted(demo->PublishUntil(24.0));
  tasks->StartRecording(sources, Internal(), Recording::IncludePreBuffer::Yes);
  demo->PublishUntil(26.0);
  // Empty sources and no partition: the recording is stopped and the source is not armed again.
  const std::string second = tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, {}, std::nullopt);
  const auto read = ReadIdentifiers(second);
  ASSERT_FALSE(read.empty());
  // The first block after the stop at 20 s must open the second file. The 4 s up to the start fit
  // into the 10 s pre-buffer.
  EXPECT_EQ(read.front(), sinceStop.front());
}

TEST_F(RecordingManagerTasksTest, AStartWhileDisabledDoesNothingAndOneWithoutArmingOpensANewRecording) {
  auto demo = Demo("array");
  auto tasks = MakeTasks();
  const RecordingSources sources{demo->source};
  // Returns true because nothing is recording. The same call further down comes during a
  // recording, returns false and must change nothing.
  EXPECT_TRUE(tasks->TemporarilyDisableRecording());
  tasks->StartRecording(sources, Internal(), Recording::IncludePreBuffer::Yes);
  // The ignored start is silent: not even "StartingRecording" is announced.
  EXPECT_TRUE(mSignals.Announced().empty());
  EXPECT_TRUE(tasks->GetActiveRecordings().empty());
  EXPECT_EQ(tasks->GetRecordingState("array"), StorageRecordingStatus::NotRecording());

  tasks->ReenableRecording();
  demo->PublishUntil(3.0);  // nothing armed: not kept
  tasks->StartRecording(sources, Internal(), Recording::IncludePreBuffer::Yes);
  EXPECT_EQ(mSignals.StatesOf("array"), kStart);
  const auto later = demo->PublishUntil(8.0);
  EXPECT_FALSE(tasks->TemporarilyDisableRecording());
  // The source is listed but there is no partition, so it is not armed. The blocks between 8 s and
  // 10 s must therefore be absent from the next file.
  const std::string path = tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, sources, std::nullopt);
  EXPECT_EQ(ReadIdentifiers(path), Sorted(later));
  // Recording was not left disabled by the refused disable, and nothing was armed without a partition.
  demo->PublishUntil(10.0);
  tasks->StartRecording(sources, Internal(), Recording::IncludePreBuffer::Yes);
  const auto last = demo->PublishUntil(12.0);
  const std::string third = tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, {}, std::nullopt);
  EXPECT_EQ(ReadIdentifiers(third), Sorted(last));
}

// A source whose recording cannot open is not reported as recording and keeps no open recording.
TEST_F(RecordingManagerTasksTest, ASourceThatCannotOpenIsNotRecordingAndLeavesTheActiveRecordings) {
  auto a = Demo("array-a");
  auto b = Demo("array-b");
  auto tasks = MakeTasks();
  // Arms array-b on the USB partition. The start below names the internal one, but this source
  // still fails once the USB folder is gone, so the place where it was armed matters.
  tasks->StopRecordingAndRearm("array-b", Recording::DiscardFifo::No, {b->source}, Usb());
  // Drops the stop announced by the arming call, so that the lists below begin with the start.
  mSignals.Clear();
  std::filesystem::remove_all(mUsb);  // the stick is pulled out
  ZqLogCapture log;
  tasks->StartRecording({a->source, b->source}, Internal(), Recording::IncludePreBuffer::Yes);

  EXPECT_EQ(mSignals.StatesOf("array-a"), kStart);
  // The failure is announced as "Not recording" right after "StartingRecording"; "Recording" must
  // not appear in between. The other source of the same call is unaffected.
  EXPECT_EQ(mSignals.StatesOf("array-b"), (Strings{"StartingRecording", "Not recording"}));
  EXPECT_EQ(tasks->GetRecordingState("array-b"), StorageRecordingStatus::NotRecording());
  const auto active = tasks->GetActiveRecordings();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].sourceIdentifier, "array-a");
  EXPECT_GE(log.Count("RecordingManagerTasks::StartRecordingSource"), 1u);
  a->PublishUntil(3.0);
  b->PublishUntil(3.0);
  // Refused because array-a is still recording.
  EXPECT_FALSE(tasks->TemporarilyDisableRecording());
  // One path for two started sources: the one that failed to open contributes none, not even an
  // empty string.
  const auto paths = tasks->StopRecordingAllSources(Recording::DiscardFifo::No);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(std::filesystem::path(paths[0]).parent_path(), mInternal);

  // Alone, the failing source ends as not recording with nothing open.
  mSignals.Clear();
  tasks->StartRecording({b->source}, Usb(), Recording::IncludePreBuffer::Yes);
  EXPECT_EQ(mSignals.StatesOf("array-b"), (Strings{"StartingRecording", "Not recording"}));
  EXPECT_TRUE(tasks->GetActiveRecordings().empty());
  // Accepted now, which shows that the failed start left nothing behind that counts as a
  // recording.
  EXPECT_TRUE(tasks->TemporarilyDisableRecording());
}

// The file system of the partition fails when the recording opens (here: a path it cannot look
// up): the drive holding the partition is reported.
TEST_F(RecordingManagerTasksTest, AFileSystemErrorAtTheStartReportsTheDriveOfThePartition) {
  auto demo = Demo("array");
  // A single name of 300 characters is longer than the 255 that common file systems allow. Looking
  // it up gives an error instead of "not found", which is what makes the start fail with a
  // filesystem error.
  StoragePartition failing{(mFolder / std::string(300, 'x')).string(), ZqStorageType::RemovableUSBStorage,
                           ZqStorageManager::PartitionUsageType::Recording, UINT64_MAX};
  // Links the partition to the drive under which the fake storage manager lists it. The expected
  // signal names this drive and not the long path of the partition.
  failing.parentDiskPath = "usb-stick";
  auto storage = std::make_shared<FakeStorageManager>();
  storage->Add("usb-stick", failing);
  // Declared before the tasks, so the override is still in place while they are destroyed.
  ZqScopedStorageManagerOverride platformStorage(storage);
  auto tasks = MakeTasks();
  ZqLogCapture log;
  tasks->StartRecording({demo->source}, failing, Recording::IncludePreBuffer::Yes);
  EXPECT_EQ(mSignals.StatesOf("array"), (Strings{"StartingRecording", "Not recording"}));
  EXPECT_EQ(mSignals.Drives(), Strings{"usb-stick"});
  // Exactly one log entry, so the error is caught once and not again on its way out.
  EXPECT_EQ(log.Count("Caught filesystem error"), 1u);
  EXPECT_TRUE(tasks->GetActiveRecordings().empty());
}

TEST_F(RecordingManagerTasksTest, SwapsToANewFileAndAnotherPartitionLoseAndRepeatNoBlock) {
  auto demo = Demo("array");
  auto tasks = MakeTasks();
  tasks->StartRecording({demo->source}, Internal(), Recording::IncludePreBuffer::Yes);
  std::vector<BlockIdentifier> published = demo->PublishUntil(4.0);
  // Taken before the swap, while the file is open. It is compared later with the closed name to
  // show that closing renames the file.
  const std::string first = tasks->GetActiveRecordings().at(0).filePath;
  ASSERT_TRUE(tasks->SwapToNewFile("array"));
  // An unknown source gives false and no exception, for both kinds of swap.
  EXPECT_FALSE(tasks->SwapToNewFile("nobody"));
  EXPECT_FALSE(tasks->SwapToNewPartition("nobody", Usb()));
  auto more = demo->PublishUntil(8.0);
  published.insert(published.end(), more.begin(), more.end());
  // The old file may be closed only after SwapToNewFile has returned, so the test waits for the
  // signal before it reads the closed path.
  ASSERT_TRUE(ZqWaitUntil([&] { return mSignals.Closed().size() == 1; }));
  const std::string swapped = mSignals.Closed()[0].second.at(0);
  EXPECT_EQ(std::filesystem::path(swapped).parent_path(), mInternal);
  EXPECT_EQ(std::filesystem::path(swapped).extension(), ".vel");
  // The source already records on this partition, so there is nothing to swap and the result is
  // false. The current file goes on.
  EXPECT_FALSE(tasks->SwapToNewPartition("array", Internal()));
  ASSERT_TRUE(tasks->SwapToNewPartition("array", Usb()));
  // The active recording names the new partition as soon as the call returns, without waiting for
  // further blocks.
  EXPECT_EQ(std::filesystem::path(tasks->GetActiveRecordings().at(0).filePath).parent_path(), mUsb);
  more = demo->PublishUntil(12.0);
  published.insert(published.end(), more.begin(), more.end());
  const std::string last = tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, {}, std::nullopt);
  EXPECT_EQ(std::filesystem::path(last).parent_path(), mUsb);
  EXPECT_NE(first, swapped);

  std::vector<BlockIdentifier> read;
  std::vector<std::filesystem::path> files = FilesIn(mInternal);
  const auto onUsb = FilesIn(mUsb);
  files.insert(files.end(), onUsb.begin(), onUsb.end());
  // One file from before the first swap, one up to the change of partition, and one on the USB
  // partition.
  EXPECT_EQ(files.size(), 3u);
  for (const auto& file : files) {
    const auto blocks = ReadIdentifiers(file.string());
    EXPECT_FALSE(blocks.empty()) << file;
    read.insert(read.end(), blocks.begin(), blocks.end());
  }
  // The blocks of the three files together must equal the published ones. A gap at a swap would
  // make the list shorter, and a block written to both files would make it longer.
  EXPECT_EQ(Sorted(read), Sorted(published));
}

TEST_F(RecordingManagerTasksTest, ARestartStopsEveryRecordingAndStartsOnlyTheListedSources) {
  auto a = Demo("array-a");
  auto b = Demo("array-b");
  auto tasks = MakeTasks();
  tasks->StartRecording({a->source, b->source}, Internal(), Recording::IncludePreBuffer::Yes);
  // Both announcements of one call carry the same list of the open recordings.
  const auto announced = mSignals.Announced();
  // Two sources with two announcements each. The loop below checks entries 2 and 3, the
  // "Recording" ones, which come after "StartingRecording" has been announced for both sources.
  ASSERT_EQ(announced.size(), 4u);
  for (size_t index : {2u, 3u}) {
    EXPECT_EQ(announced[index].state.recordingState, StorageRecordingStatus::Recording());
    // Already the first "Recording" announcement lists both sources, so both recordings are open
    // before either is announced as recording.
    ASSERT_EQ(announced[index].active.size(), 2u);
    for (const auto& state : announced[index].active) {
      EXPECT_EQ(state.recordingState, StorageRecordingStatus::Recording());
    }
  }
  EXPECT_EQ(announced[2].active[0].sourceIdentifier, announced[3].active[0].sourceIdentifier);
  // Enough that the writers have written some before the restart discards their queues.
  a->PublishUntil(8.0);
  b->PublishUntil(8.0);
  mSignals.Clear();

  // Only array-a is listed. Its recording is closed and a new one opened, while array-b is stopped
  // and stays stopped.
  tasks->RestartRecording({a->source}, Internal());
  EXPECT_EQ(mSignals.StatesOf("array-a"), Join({kStop, kStart}));
  EXPECT_EQ(mSignals.StatesOf("array-b"), kStop);
  const auto active = tasks->GetActiveRecordings();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].sourceIdentifier, "array-a");
  EXPECT_EQ(tasks->GetRecordingState("array-b"), StorageRecordingStatus::NotRecording());
  // Two sources without identifiers in their names, begun and ended in the same second: two files.
  const auto closed = mSignals.Closed();
  ASSERT_EQ(closed.size(), 2u);
  // Both recordings cover the same time, so names made from the time alone would be equal. The
  // second file must get a different name instead of replacing the first.
  EXPECT_NE(closed[0].second.at(0), closed[1].second.at(0));
  EXPECT_EQ(FilesIn(mInternal).size(), 3u);  // with the file of the restarted recording
  for (const auto& entry : closed) EXPECT_FALSE(ReadIdentifiers(entry.second.at(0)).empty()) << entry.first;
  // The source that went away is stopped; nothing else was armed.
  tasks->StopRecordingExpiredSources({"array-b"});
  EXPECT_TRUE(tasks->GetActiveRecordings().empty());
  mSignals.Clear();
  EXPECT_TRUE(tasks->StopRecordingAllSources(Recording::DiscardFifo::No).empty());
  // With nothing open, stopping all sources announces nothing, unlike StopRecordingAndRearm, which
  // announces a stop even then.
  EXPECT_TRUE(mSignals.Announced().empty());
}

TEST_F(RecordingManagerTasksTest, StatesAreAnnouncedAgainWithoutChange) {
  auto demo = Demo("array");
  auto tasks = MakeTasks();
  // A source the tasks have not met is treated as not recording: it gets one announcement and no
  // error.
  tasks->FireRecordingChangedEvent("never-seen");
  EXPECT_EQ(mSignals.StatesOf("never-seen"), Strings{"Not recording"});
  EXPECT_EQ(tasks->GetRecordingState("never-seen"), StorageRecordingStatus::NotRecording());
  tasks->StartRecording({demo->source}, Internal(), Recording::IncludePreBuffer::Yes);
  demo->PublishUntil(2.0);
  mSignals.Clear();
  tasks->FireRecordingChangedEvent("array");
  const auto announced = mSignals.Announced();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].state.recordingState, StorageRecordingStatus::Recording());
  // The repeated announcement carries the length recorded so far, here from the 2 s published, and
  // not just the state.
  EXPECT_GT(announced[0].state.recordedLength.GetNanoSeconds(), 0);
  EXPECT_TRUE(announced[0].state.triggerStates.empty());
  // The content of the file is not checked, so the queued blocks may be discarded.
  tasks->StopRecordingAllSources(Recording::DiscardFifo::Yes);
}

TEST_F(RecordingManagerTasksTest, APreBufferLengthIsStoredAndReachesTheArmingItBelongsTo) {
  auto demo = Demo("array");
  auto tasks = MakeTasks();
  const RecordingSources sources{demo->source};
  StoreRecordingPreBufferForSource("array", ZqTimeInterval::Seconds(10.0));
  // Arms with the stored 10 s, so that the next call has an armed pre-buffer to shorten.
  tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, sources, Internal());
  // Armed on this partition: shortened in place to 2 s, so the start keeps only the last 2 s.
  tasks->SetPreBufferLength(ZqTimeInterval::Seconds(2.0), demo->source, Internal());
  EXPECT_EQ(tasks->GetPreBufferLength("array").GetNanoSeconds(), ZqTimeInterval::Seconds(2.0).GetNanoSeconds());
  const auto before = Sorted(demo->PublishUntil(8.0));
  tasks->StartRecording(sources, Internal(), Recording::IncludePreBuffer::Yes);
  // While recording: stored only.
  tasks->SetPreBufferLength(ZqTimeInterval::Seconds(5.0), demo->source, Internal());
  EXPECT_EQ(LoadRecordingPreBufferForSource("array").GetNanoSeconds(), ZqTimeInterval::Seconds(5.0).GetNanoSeconds());
  // The change to 5 s must not close or replace the running recording.
  EXPECT_EQ(tasks->GetActiveRecordings().size(), 1u);
  demo->PublishUntil(10.0);
  const std::string path = tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, sources, std::nullopt);
  const auto read = ReadIdentifiers(path);
  ASSERT_FALSE(read.empty());
  // The distance from the first recorded block to the last one published before the start. With 2
  // s kept and publishing up to 8 s, the file begins near 6 s and the span is about 2 s. With the
  // earlier 10 s it would be about 8 s. The bounds of 1 s and 2.5 s leave room because whole
  // blocks are kept.
  const long long span = before.back().sampleTimestamp.GetNanoSeconds() - read.front().sampleTimestamp.GetNanoSeconds();
  EXPECT_LE(span, ZqTimeInterval::Seconds(2.5).GetNanoSeconds());
  EXPECT_GE(span, ZqTimeInterval::Seconds(1.0).GetNanoSeconds());

  // Without a partition an armed source is disarmed: the next start has no pre-buffer.
  tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, sources, Internal());
  // The source was armed by the call above. The 4 s published after this line are under the new
  // length of 5 s, so they would all show up in the next file if the source were still armed.
  tasks->SetPreBufferLength(ZqTimeInterval::Seconds(5.0), demo->source, std::nullopt);
  demo->PublishUntil(14.0);
  tasks->StartRecording(sources, Internal(), Recording::IncludePreBuffer::Yes);
  const auto after = Sorted(demo->PublishUntil(16.0));
  const std::string unarmed = tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, {}, std::nullopt);
  EXPECT_EQ(ReadIdentifiers(unarmed), after);
}

// A platform that may lack large-array recording; everything else is the machine's own.
class LargeArrayPlatform : public ZqPlatform {
 public:
  // Keeps a reference to the real platform, which must outlive this object.
  LargeArrayPlatform(const ZqPlatform& real, bool largeArrays) : mReal(real), mLargeArrays(largeArrays) {}
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override { return mReal.GetDirectory(kind); }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mReal.GetProductExecutablePath(std::move(name));
  }
  bool GetCapabilitySupported(const Capability& capability) const override {
    // Only this one capability is answered from the flag; any other goes to the real platform.
    return capability == Capability::LargeArrayRecording ? mLargeArrays : mReal.GetCapabilitySupported(capability);
  }

 private:
  const ZqPlatform& mReal;
  bool mLargeArrays;
};

// Where the platform cannot record large arrays compressed, arming a source with an array of more
// than 127 microphones turns compression off for every later recording.
TEST_F(RecordingManagerTasksTest, AnArrayOfMoreThan127MicrophonesEndsCompressionWhereThePlatformCannotRecordIt) {
  // Fetched before the loop installs its first override, so that it is the machine's own platform
  // to which LargeArrayPlatform forwards.
  const ZqPlatform& real = *ZqPlatform::GetInstance();
  const struct {
    bool largeArrays;
    int microphones;
    bool compressed;
  } cases[] = {{false, 127, true}, {false, 128, false}, {true, 128, true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.microphones) + (row.largeArrays ? " with" : " without") + " large arrays");
    LargeArrayPlatform platform(real, row.largeArrays);
    ZqScopedPlatformOverride override(platform);
    auto large = std::make_shared<FakeStreamGroupSource>("large");
    large->SetArrayGroup(MakeArrayGroup({FakeElement{"L"}}));
    large->AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>("L", MakeArrayConfiguration(row.microphones, 1)));
    ASSERT_EQ(large->GetArrayConfigurations().size(), 1u);
    // The name differs in each row, as in array-128 and array-128-large, so each demo gets its own
    // folder.
    auto demo = Demo("array-" + std::to_string(row.microphones) + (row.largeArrays ? "-large" : ""));
    // New tasks for each row, because compression that was turned off would stay off for the rows
    // after it.
    auto tasks = MakeTasks();
    // The large source is only armed, never recorded. Its effect is looked for in the recording of
    // the small demo array that follows.
    tasks->StopRecordingAndRearm("large", Recording::DiscardFifo::No, {large}, Internal());
    tasks->StartRecording({demo->source}, Internal(), Recording::IncludePreBuffer::Yes);
    demo->PublishUntil(4.0);
    const std::string path =
        tasks->StopRecordingAndRearm(demo->source->GetUniqueIdentifier(), Recording::DiscardFifo::No, {}, std::nullopt);
    StreamsStorageReader_5_1 reader;
    reader.Open(path);
    const ZqKeyValueList attributes = reader.GetStreamAttributes({0, 0});
    // A missing attribute counts as not compressed, so HasKey is asked before the value is read.
    EXPECT_EQ(attributes.HasKey("ArrayAudioFormat") && attributes.Get("ArrayAudioFormat").GetString() == "Compressed",
              row.compressed);
  }
}

// ---- encryption

constexpr const char* kPassword = "correct horse battery";

// True only if openssl can decrypt the private key with this password. A missing tool or file
// gives false as well, so callers require openssl first and check the right password too, not just
// a wrong one.
bool OpensWithOpenssl(const std::filesystem::path& folder, const std::string& password) {
  return zqtest::Run("ZQ_KEY_PASSWORD=" + zqtest::Quoted(password) + " openssl pkey -noout -in " +
                     zqtest::Quoted((folder / "private.pem").string()) + " -passin env:ZQ_KEY_PASSWORD")
             .exitCode == 0;
}

TEST_F(RecordingManagerTasksTest, AnEncryptionPasswordMakesA4096BitKeyPairThatStaysAcrossARestart) {
  ZQ_REQUIRE_TOOL("openssl");
  ZQ_REQUIRE_RECORDING_CHECKER();
  auto demo = Demo("array");
  auto tasks = MakeTasks();
  EXPECT_FALSE(tasks->HasEncryptionEnabled());
  tasks->SetEncryptionPassword(kPassword, {}, std::nullopt);
  EXPECT_TRUE(tasks->HasEncryptionEnabled());
  const std::filesystem::path folder = tasks->GetKeyFolder();
  EXPECT_EQ(folder.filename(), "encryption");
  EXPECT_TRUE(std::filesystem::exists(folder / "config.json"));
  EXPECT_TRUE(OpensWithOpenssl(folder, kPassword));
  // Shows that the key is stored encrypted: a plain key file would open whatever the password.
  EXPECT_FALSE(OpensWithOpenssl(folder, "wrong password"));
  const auto text =
      zqtest::Run("openssl rsa -pubin -noout -text -in " + zqtest::Quoted((folder / "public.pem").string()));
  EXPECT_EQ(text.exitCode, 0) << text.output;
  EXPECT_NE(text.output.find("(4096 bit)"), std::string::npos) << text.output;

  tasks->StartRecording({demo->source}, Internal(), Recording::IncludePreBuffer::Yes);
  demo->PublishUntil(4.0);
  const std::string path = tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, {}, std::nullopt);
  EXPECT_FALSE(ReadIdentifiers(path, kPassword).empty());
  const auto result = RunChecker(path, kPassword);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(RunChecker(path, "wrong password").exitCode, 0);

  // The old object must be gone before the new one is made. Assignment alone would build the new
  // tasks while the old ones still exist.
  tasks.reset();
  tasks = MakeTasks();
  EXPECT_TRUE(tasks->HasEncryptionEnabled());
  tasks->RemoveEncryptionPassword({}, std::nullopt);
  EXPECT_FALSE(tasks->HasEncryptionEnabled());
  EXPECT_FALSE(std::filesystem::exists(folder));
  // A further new object finds no key pair, so the removal has reached the disk and not just the
  // memory of the first.
  EXPECT_FALSE(MakeTasks()->HasEncryptionEnabled());
}

// A new key pair that is not made, or cannot be read back, leaves the old pair in the folder
// and in use: recordings go on encrypted under the old password.
TEST_F(RecordingManagerTasksTest, AFailedKeyChangeKeepsTheOldKeyPairAndKey) {
  ZQ_REQUIRE_TOOL("openssl");
  auto demo = Demo("array");
  auto tasks = MakeTasks();
  {
    // The old pair from the build's copy: the test above makes a pair with the real generator.
    const RecordingManagerTasks::ScopedKeyPairGeneratorOverride cached(rectest::GenerateKeyPairFromCache);
    tasks->SetEncryptionPassword(kPassword, {}, std::nullopt);
  }
  const std::filesystem::path folder = tasks->GetKeyFolder();
  // Kept as text, to show after each failed change that the file is the same key and not merely
  // some valid one.
  const std::string oldPrivate = ZqIoUtils::GetFileContentAsString(folder / "private.pem");
  const struct {
    const char* what;
    RecordingManagerTasks::KeyPairGenerator generator;
  } cases[] = {
      {"not made",
       [](const ZqCryptoUtils::RsaKeyPairOptions&) {
         // Throws before anything is written, so this row covers a failure with no new files at
         // all.
         throw std::runtime_error(
             "static void ZqCryptoUtils::GenerateRsaPemKeyPair(const RsaKeyPairOptions &): Error "
             "generating RSA key pair");
       }},
      {"half made",
       [](const ZqCryptoUtils::RsaKeyPairOptions& options) {
         // This generator returns normally but leaves a configuration naming key files that do not
         // exist. The failure shows only when the new pair is read back, after files have been
         // written.
         std::filesystem::create_directories(options.folder);
         ZqIoUtils::WriteStringToFile(
             "{\"privateKeyPath\": \"/nonexistent/private.pem\", \"publicKeyPath\": "
             "\"/nonexistent/public.pem\"}",
             options.folder / "config.json");
       }},
  };
  for (const auto& row : cases) {
    RecordingManagerTasks::ScopedKeyPairGeneratorOverride generator(row.generator);
    // The caller must learn of the failure through the exception, while the checks below expect
    // the state from before the call.
    EXPECT_ANY_THROW(tasks->SetEncryptionPassword("another password", {}, Internal())) << row.what;
    EXPECT_TRUE(tasks->HasEncryptionEnabled()) << row.what;
    EXPECT_EQ(ZqIoUtils::GetFileContentAsString(folder / "private.pem"), oldPrivate) << row.what;
    // New tasks load the pair from the folder, so this checks that the disk is usable and not only
    // the key still held in memory.
    EXPECT_TRUE(MakeTasks()->HasEncryptionEnabled()) << row.what;
  }
  tasks->StartRecording({demo->source}, Internal(), Recording::IncludePreBuffer::Yes);
  demo->PublishUntil(3.0);
  const std::string path = tasks->StopRecordingAndRearm("array", Recording::DiscardFifo::No, {}, std::nullopt);
  // Readable with the old password, so the recording was encrypted with the old key and not with
  // "another password".
  EXPECT_FALSE(ReadIdentifiers(path, kPassword).empty());
  EXPECT_TRUE(OpensWithOpenssl(folder, kPassword));
}

// A key change that was cut short (the process ended) is rolled back when the tasks start.
TEST_F(RecordingManagerTasksTest, AnInterruptedKeyChangeIsRolledBackAtStart) {
  ZQ_REQUIRE_TOOL("openssl");
  std::filesystem::path folder;
  {
    // The block ends the override and destroys the tasks before the folder is moved, so no running
    // object holds the key pair.
    const RecordingManagerTasks::ScopedKeyPairGeneratorOverride cached(rectest::GenerateKeyPairFromCache);
    auto tasks = MakeTasks();
    tasks->SetEncryptionPassword(kPassword, {}, std::nullopt);
    folder = tasks->GetKeyFolder();
  }
  std::filesystem::path previous = folder;
  // Appends to the folder's name, giving "encryption.previous" beside it; the / operator would
  // make a folder inside it.
  previous += ".previous";
  // Together with the empty folder made next, this is the state in the middle of a change: the old
  // pair is set aside and the new one not yet written.
  std::filesystem::rename(folder, previous);
  std::filesystem::create_directories(folder);
  // Constructing the tasks must do the rollback by itself; no other call comes before the checks.
  auto tasks = MakeTasks();
  EXPECT_TRUE(tasks->HasEncryptionEnabled());
  EXPECT_FALSE(std::filesystem::exists(previous));
  // The restored folder must hold the old pair, not just exist: its private key opens with the old
  // password.
  EXPECT_TRUE(OpensWithOpenssl(folder, kPassword));
}

}  // namespace

}  // namespace recording_manager_tasks_test
