// The unit's QA recording test: a manual recording of the demo array, inspected and removed; what
// it may delete, and callbacks that come too late.
#include <modules/diagnostics/EngineLevelDiagnostics.h>

#include <core/recordingmanager/RecordingManager.h>
#include <zqf/platform/ZqStorageManager.h>

#include <gtest/gtest.h>

#include "modules/storage/DemoRecordingManagerFixture.h"
#include "storage/location/FakeStorageManager.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using MeasurementList = std::vector<ZqDiagnosticsPhaseInfo::TestMeasurement>;

// Copies the measurements out of the info, so that a test can count and index them in a vector of
// its own.
MeasurementList Measurements(const ZqDiagnosticsPhaseInfo& info) { return MeasurementList(info.begin(), info.end()); }

// The parent folders come first, because an ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the file is complete when this returns.
void Touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// Shares one running recording manager between the task under test and the test body. A test
// either goes through RunTest, which feeds the demo while the task records, or builds the task
// itself when it needs other callbacks or another manager.
class RecordingTestTaskTest : public apitest::DemoRecordingManagerFixture {
 protected:
  void SetUp() override {
    DemoRecordingManagerFixture::SetUp();
    // A skip in the base SetUp returns from that function only. Without this check the lines below
    // would go on with a fixture that was not fully set up.
    if (IsSkipped()) return;
    // The partition is there before discovery and the manager start, so that neither begins
    // without a storage.
    mStorage->Add("internal", ZqStorageManager::Partition(mInternal.string()));
    mStorage->StartDiscovering();
    mManager->Start(mLive);
  }
  // Runs the test while the demo publishes up to `until` seconds.
  ZqDiagnosticsPhaseInfo RunTest(double until) {
    // The last callback supplies the data for the task's recording. It publishes only once a
    // source is really recording, since samples sent earlier would be missing from the measured
    // length.
    ZqDiagnosticsPhase phase = EngineLevelDiagnostics::MakeRecordingTestTask(
        mManager, [this](ZqDiagnosticsPhaseInfo&, double) { ++mProgressReports; }, mKept,
        [this, until] {
          // ASSERT_TRUE returns from this lambda only. On a timeout nothing is published, the
          // failure is noted and the task still runs to its end.
          ASSERT_TRUE(
              ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }));
          mDemo->PublishUntil(until);
        });
    EXPECT_EQ(phase.GetIdentifier(), "test_recording");
    phase();
    // Returned by value, because the phase itself is destroyed when this function ends.
    return phase.GetPhaseStatus();
  }

  // Declared before the override, which is initialised from it. Members are destroyed in reverse
  // order, so the override ends first.
  std::shared_ptr<FakeStorageManager> mStorage = std::make_shared<FakeStorageManager>();
  ZqScopedStorageManagerOverride mStorageOverride{mStorage};
  // Lives in the fixture rather than in RunTest, so that a test can still look at the list after
  // the phase is gone.
  std::shared_ptr<EngineLevelDiagnostics::QATestRecordings> mKept =
      std::make_shared<EngineLevelDiagnostics::QATestRecordings>();
  // Atomic, so that the progress callback can count from whichever thread calls it.
  std::atomic<int> mProgressReports{0};
};

TEST_F(RecordingTestTaskTest, RecordsTheArrayInspectsItAttachesTheSummaryAndRemovesTheRecording) {
  struct Case {
    // A position on the demo's timeline, not a length. The first run goes from 0 to 12 and
    // measures 12s, which meets the 10 second minimum; the second goes from 12 to 21 and measures
    // 9s, which does not.
    double until;
    std::string duration;
    MeasurementResult result;
  };
  // The demo is published from where the previous recording stopped.
  for (const Case& item : {Case{12.0, "12s", MeasurementResult::Passed}, Case{21.0, "9s", MeasurementResult::Failed}}) {
    // Paths() goes on counting a recording whose file is gone: the second run starts from one
    // entry although the first file was removed. Hence the comparison with the count before the
    // run.
    const size_t before = Paths().size();
    const ZqDiagnosticsPhaseInfo info = RunTest(item.until);
    EXPECT_EQ(info.GetName(), "Check recording from the array");
    ASSERT_EQ(Paths().size(), before + 1);
    const std::string recording = Paths().back();
    ASSERT_EQ(info.GetAttachments().size(), 1u);
    const ZqPlatformTest::TestAttachment attachment = info.GetAttachments().front();
    EXPECT_EQ(attachment.filename, "recording_diagnostics.txt");
    EXPECT_EQ(attachment.key, "File diagnostics summary");
    // The summary spells the unit out, so the trailing "s" is cut off: "12s" becomes "Total file
    // length 12 seconds".
    EXPECT_NE(
        attachment.value.find("Total file length " + item.duration.substr(0, item.duration.size() - 1) + " seconds"),
        std::string::npos)
        << attachment.value;
    const MeasurementList measurements = Measurements(info);
    ASSERT_EQ(measurements.size(), 1u) << measurements.front().measurement;
    EXPECT_EQ(measurements[0].name, "Duration");
    EXPECT_EQ(measurements[0].measurement, item.duration);
    EXPECT_EQ(measurements[0].validator, ">=10s");
    EXPECT_EQ(measurements[0].result, item.result);
    // Holds for the failed case too: a recording that was inspected is removed whatever the
    // verdict on its length, and nothing is left on the list for a later cleanup.
    EXPECT_FALSE(std::filesystem::exists(recording));
    EXPECT_TRUE(mKept->List().empty());
  }
}

TEST_F(RecordingTestTaskTest, ARecordingAlreadyGoingStartsNothing) {
  mManager->GetManualRecordingManager()->StartManualRecording("");
  // The recording state may follow the start call with a delay. Running the task before the state
  // is reached would not exercise the refusal.
  ASSERT_TRUE(ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }));
  // The last callback must not be reached: the task has to give up before its recording step, and
  // a call would add a failure. No progress callback is given here.
  ZqDiagnosticsPhase phase = EngineLevelDiagnostics::MakeRecordingTestTask(
      mManager, nullptr, mKept, [] { ADD_FAILURE() << "recorded while a recording was going"; });
  phase();
  const MeasurementList measurements = Measurements(phase.GetPhaseStatus());
  ASSERT_EQ(measurements.size(), 1u);
  EXPECT_EQ(measurements[0].name, "Error");
  EXPECT_EQ(measurements[0].measurement,
            "A recording is already ongoing. Please stop any ongoing recording before QA.");
  // This recording belongs to the test and not to the task, so the test ends it.
  mManager->GetManualRecordingManager()->StopManualRecording("");
}

TEST_F(RecordingTestTaskTest, ARecordingWithoutALengthInSecondsStaysUntilTheCleanupWhichErasesNothingElse) {
  // A recording of the user's, made before the test.
  mManager->GetManualRecordingManager()->StartManualRecording("");
  ASSERT_TRUE(ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }));
  mDemo->PublishUntil(5.0);
  mManager->GetManualRecordingManager()->StopManualRecording("");
  // The path turns up only when the recording has been closed, which can be after the stop call
  // returns.
  ASSERT_TRUE(ZqWaitUntil([&] { return Paths().size() == 1; }));
  const std::string users = Paths().front();

  // Below two seconds the summary gives milliseconds.
  const ZqDiagnosticsPhaseInfo info = RunTest(6.5);
  ASSERT_EQ(Paths().size(), 2u);
  // New paths are added at the end, so front() is the user's recording and back() the one the task
  // made.
  const std::string tests = Paths().back();
  const MeasurementList measurements = Measurements(info);
  ASSERT_EQ(measurements.size(), 1u);
  EXPECT_EQ(measurements[0].name, "Error");
  EXPECT_EQ(measurements[0].measurement, "Could not diagnostics recording length");
  // The summary is attached even though no length could be read from it, so the reason for the
  // error can be looked up.
  EXPECT_EQ(info.GetAttachments().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(tests));
  // The list holds the task's own path and nothing else. EraseAll works from this list, which is
  // what spares the user's file in the same storage.
  EXPECT_EQ(mKept->List(), (std::vector<std::filesystem::path>{tests}));

  mKept->EraseAll();
  EXPECT_FALSE(std::filesystem::exists(tests));
  EXPECT_TRUE(std::filesystem::exists(users));
  EXPECT_TRUE(mKept->List().empty());
}

// A recording manager whose stop closes the files the test names, and which keeps the handler so
// that it can call it again after the wait, as a notification still under way would.
class ScriptedRecordings final : public RecordingManagerInterface, public ManualRecordingManagerInterface {
 public:
  std::shared_ptr<ManualRecordingManagerInterface> GetManualRecordingManager() const override {
    // The aliasing constructor with an empty owner gives a pointer that owns nothing: it neither
    // deletes this object nor keeps it alive, so the caller must hold the object itself. The cast
    // is needed because the method is const and the interface pointer is not.
    return std::shared_ptr<ManualRecordingManagerInterface>(std::shared_ptr<void>(),
                                                            const_cast<ScriptedRecordings*>(this));
  }
  std::shared_ptr<RecordingTriggerManager> GetRecordingTriggerManager() const override { return nullptr; }
  std::vector<RecordingSourceState> GetRecordingSourceStates() const override { return {}; }
  bool IsAnySourceInRecordingState(const StorageRecordingStatus& status) const override {
    return recording && status == StorageRecordingStatus::Recording();
  }
  void SetRecordingPreBufferLength(const StreamGroupSourceIdentifier&, ZqTimeInterval) override {}
  ZqConnection ConnectToRecordingSourceStateChanged(const SourceStateSlot&) override { return {}; }
  ZqConnection ConnectToRecordingsClosed(const RecordingsClosedSlot& slot) override {
    // A copy apart from the connection, so it can still be called after the task has disconnected
    // from the signal.
    handler = slot;
    return mClosed.connect(slot);
  }
  ZqConnection ConnectToStorageStatusChanged(const ZqSlot<void(const StorageStatus&)>&) override { return {}; }
  StorageStatus GetStorageStatus() const override { return {}; }
  void StartManualRecording(const StreamGroupSourceIdentifier&) override { recording = true; }
  void StopManualRecording(const StreamGroupSourceIdentifier&) override {
    // Cleared before the signal, so a handler that asks for the state already sees the recording
    // as stopped.
    recording = false;
    mClosed("demo-array", closed);
  }

  bool recording = false;
  std::vector<std::string> closed;
  // Empty until something connects, so a test must check it before calling it.
  std::optional<RecordingsClosedSlot> handler;

 private:
  ZqSignal<void(const StreamGroupSourceIdentifier&, const std::vector<std::string>&)> mClosed;
};

TEST_F(RecordingTestTaskTest, AnInspectionAfterTheWaitHasEndedTouchesNothing) {
  // A real recording for the late notification to inspect.
  mManager->GetManualRecordingManager()->StartManualRecording("");
  ASSERT_TRUE(ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }));
  mDemo->PublishUntil(12.0);
  mManager->GetManualRecordingManager()->StopManualRecording("");
  ASSERT_TRUE(ZqWaitUntil([&] { return Paths().size() == 1; }));
  const std::string recording = Paths().front();

  auto scripted = std::make_shared<ScriptedRecordings>();
  // Two files closed at once are what makes the task refuse. The second path is never created; the
  // refusal needs only the count.
  scripted->closed = {recording, recording + ".other"};
  // Held in an optional so that the test can destroy the phase before its own end. The list of
  // kept recordings is null here, and the last callback does nothing because the files are
  // scripted.
  std::optional<ZqDiagnosticsPhase> phase = EngineLevelDiagnostics::MakeRecordingTestTask(
      scripted, [this](ZqDiagnosticsPhaseInfo&, double) { ++mProgressReports; }, nullptr, [] {});
  (*phase)();
  const ZqDiagnosticsPhaseInfo info = phase->GetPhaseStatus();
  const MeasurementList measurements = Measurements(info);
  ASSERT_EQ(measurements.size(), 1u);
  EXPECT_EQ(measurements[0].measurement, "Got recordings from more than one source, this is unsupported in this test.");
  // The phase and its info are gone when the late notification inspects a whole recording.
  phase.reset();
  ASSERT_TRUE(scripted->handler.has_value());
  (*scripted->handler)("demo-array", std::vector<std::string>{recording});
  // Zero covers both the refused run and the late call. The late call names a single valid
  // recording, so it is the ended wait, and not the input, that has to stop it.
  EXPECT_EQ(mProgressReports.load(), 0);
  EXPECT_TRUE(std::filesystem::exists(recording));
}

TEST(RecordingTestDeletionTest, OnlyWhatLiesInsideTheRecordingFolderByWholeComponentsIsRemoved) {
  ZqTestTempFolder root;
  const std::filesystem::path folder = root.Path() / "recordings";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(root.Path() / "outside");
  // The file that the escaping paths below aim at. It must survive every case.
  Touch(root.Path() / "outside" / "keep.zqr");
  // A link inside the folder that leads out of it: its path looks contained while its target is
  // not.
  std::filesystem::create_directory_symlink(root.Path() / "outside", folder / "link");
  struct Case {
    std::filesystem::path path;
    std::filesystem::path created;  // what the case makes first; empty: nothing
    bool removed;
  };
  // "recordings2" begins with the same text as "recordings" but is a different component. The ".."
  // and link paths start inside the folder and end outside, and the folder does not lie inside
  // itself, with or without a trailing slash. In the second case the created "part" makes b.zqld a
  // folder, so a recording that is a whole directory is removed too.
  const std::vector<Case> cases{
      {folder / "a.zqr", folder / "a.zqr", true},
      {folder / "sub" / "b.zqld", folder / "sub" / "b.zqld" / "part", true},
      {folder / "." / "c.zqr", folder / "c.zqr", true},
      {root.Path() / "recordings2" / "d.zqr", root.Path() / "recordings2" / "d.zqr", false},
      {folder / ".." / "outside" / "keep.zqr", "", false},
      {folder / "link" / "keep.zqr", "", false},
      {folder / "link", "", false},
      {folder, "", false},
      {std::filesystem::path(folder.string() + "/"), "", false},
  };
  for (const Case& item : cases) {
    if (!item.created.empty()) Touch(item.created);
    // Asked before the removal, while the path still exists, and expected to agree with what
    // RemoveRecording then does.
    const bool inside = EngineLevelDiagnostics::LiesInsideFolders(item.path, {folder});
    EXPECT_EQ(inside, item.removed) << item.path;
    // A new capture for each case, so the count below covers this path alone: one line for a
    // refusal, none for a removal.
    ZqLogCapture log;
    EXPECT_EQ(EngineLevelDiagnostics::RemoveRecording(item.path, {folder}), item.removed) << item.path;
    EXPECT_EQ(log.Count("Left the test recording " + item.path.string()), item.removed ? 0u : 1u) << item.path;
    if (item.removed) {
      EXPECT_FALSE(std::filesystem::exists(item.path)) << item.path;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(root.Path() / "recordings2" / "d.zqr"));
  EXPECT_TRUE(std::filesystem::exists(root.Path() / "outside" / "keep.zqr"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "link"));
  // The folder given with a trailing separator holds the same.
  Touch(folder / "e.zqr");
  EXPECT_TRUE(EngineLevelDiagnostics::RemoveRecording(folder / "e.zqr", {folder.string() + "/"}));
  // With no folders given nothing counts as inside, so an empty list permits no removal.
  EXPECT_FALSE(EngineLevelDiagnostics::LiesInsideFolders(folder / "x", {}));
}

}  // namespace
