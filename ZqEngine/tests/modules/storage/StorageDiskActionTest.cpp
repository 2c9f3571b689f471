// Disk actions through the storage module: benchmarking a scripted drive pauses recording, reports
// its progress to 1.0, stores the result beside the data and enables recording again.
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/location/StorageLocationManager.h>
#include <modules/storage/StorageManager.h>
#include <modules/storage/StorageModule.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "session/HeadlessDemoSession.h"
#include "storage/location/LocationTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace storage_disk_action_test {

namespace {

using Type = ZqStorageType;
using Status = ZqStorageManager::DriveStatus;

// The drive is named by its device path, such as "/dev/stick", not by the folder its partition is
// mounted on.
ZqKeyValueList Benchmark(const std::string& disk) {
  return ZqKeyValueList{{"action", "BenchmarkDrive"}, {"diskPath", disk}};
}

// The reports of the platform's disk actions; at the first report of half way it holds the
// action's thread until released.
class Progress {
 public:
  // The callback captures this and runs on the thread that reports the progress, so the object
  // must stay at its address while it is connected. A report is stored and announced before the
  // hold is considered, so a waiter sees the half-way report even while the action stands still.
  explicit Progress(ZqStorageManager& storage)
      : mConnection(storage.ConnectToDiskActionProgress([this](const ZqStorageManager::DiskActionProgress& p) {
          std::unique_lock<std::mutex> lock(mMutex);
          mReports.push_back(p);
          mChanged.notify_all();
          // Clearing the flag first lets later reports, say 0.6 or 1.0, pass without waiting. It
          // also keeps the promise from being fulfilled twice, which would throw
          // std::future_error.
          if (mHold && p.progress >= 0.5) {
            mHold = false;
            mHalfway.set_value();
            // The wait gives up the mutex, so Release and Count can take it from the test's thread
            // while the action is held. The predicate covers a Release that comes before the wait
            // and wake-ups without cause.
            mChanged.wait(lock, [this] { return mReleased; });
          }
        })) {}
  // Arms one hold and makes a new promise. Call it before Halfway, since a future taken earlier
  // belongs to the promise replaced here, and before the action starts, or the half-way report may
  // already have passed.
  void HoldAtHalfway() {
    std::lock_guard<std::mutex> lock(mMutex);
    mHold = true;
    mReleased = false;
    mHalfway = std::promise<void>();
  }
  // A promise gives out its future once; a second call without another HoldAtHalfway in between
  // throws std::future_error.
  std::future<void> Halfway() { return mHalfway.get_future(); }
  void Release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = true;
    mChanged.notify_all();
  }
  // The last report once an end ("Done" or "Failed") came after `after` reports.
  ZqStorageManager::DiskActionProgress WaitForEnd(size_t after) {
    std::unique_lock<std::mutex> lock(mMutex);
    // Passing the earlier report count keeps an old end from matching. If the list ends with
    // "Done" at 7 reports and `after` is 7, the wait goes on until report 8 or later is an end.
    // The time limit turns a stuck action into a failed expectation instead of a hanging test.
    EXPECT_TRUE(mChanged.wait_for(lock, std::chrono::seconds(120), [&] {
      return mReports.size() > after && (mReports.back().message == "Done" || mReports.back().message == "Failed");
    }));
    // After a timeout this is whatever report came last, or a default one when none came, so the
    // caller's own checks still run.
    return mReports.empty() ? ZqStorageManager::DiskActionProgress{} : mReports.back();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReports.size();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<ZqStorageManager::DiskActionProgress> mReports;
  bool mHold = false;
  bool mReleased = true;
  std::promise<void> mHalfway;
  // Declared last, so it is connected after the mutex, list and flags its callback uses have been
  // made, and disconnected before they are destroyed.
  ZqScopedConnection mConnection;
};

TEST(StorageDiskActionTest, BenchmarkingADrivePausesRecordingStoresTheResultAndEnablesRecordingAgain) {
  // The body runs inside a helper that may decline to run it and then returns the reason. The skip
  // itself has to be raised in the test's own function, after the helper has returned.
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_TOOL("jq");
    ZqTestTempFolder folder;
    std::filesystem::create_directories(folder / "internal");
    std::filesystem::create_directories(folder / "stick");
    // A partition where the test recording's name is taken: the benchmark cannot begin there.
    std::filesystem::create_directories(folder / "gone");
    ZqTestTempFolder::WriteFile(folder / "gone" / "benchmark_write.tmp", "taken");
    const ScopedFakeStorage platform(1ULL << 30);
    platform.storage->SetInternalDriveDirectory(folder / "internal");
    // Attach makes the drive known and Mount gives it a partition. Commands name the device path,
    // while the benchmark's files appear in the mounted folder.
    platform.storage->Attach("/dev/stick", Type::RemovableUSBStorage);
    platform.storage->Mount("/dev/stick", {(folder / "stick").string(), Type::RemovableUSBStorage});
    platform.storage->Attach("/dev/gone", Type::RemovableUSBStorage);
    platform.storage->Mount("/dev/gone", {(folder / "gone").string(), Type::RemovableUSBStorage});
    session_test::HeadlessDemoSession demo;
    // The drive's benchmark pauses the recording; its pictures play no part here: small ones.
    demo.demoConfig = session_test::HeadlessDemoSession::DemoWithASmallCamera();
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      return std::vector<std::string>{StorageModule::kModuleId};
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    auto* module = FindModule<StorageModule>(*demo.engine);
    const std::shared_ptr<RecordingManager> recordings = module->GetRecordingManager();
    const std::string source = demo.ArraySourceIdentifier();
    demo.SelectArray();
    // The array turns up as a source some time after the session opens, so the test polls for it
    // before it asks for a recording.
    ASSERT_TRUE(ZqWaitUntil([&] { return recordings->GetStreamGroupSources().size() == 1; }));
    EXPECT_TRUE(module->HandleCommand("GetDiskActionsProgress", {}).IsEmpty());

    // Refused while a recording runs; the recording goes on.
    recordings->StartRecording(source, true, false);
    // The refusal below depends on a recording that is really active, not just asked for.
    ASSERT_TRUE(ZqWaitUntil([&] { return recordings->GetActiveRecordings().size() == 1; }));
    EXPECT_EQ(ZqValue(module->HandleCommand("RunDiskAction", Benchmark("/dev/stick"))).ToJson(false),
              "{\"status\":\"failure\",\"error\":{\"title\":\"Cannot start benchmarking\",\"description\":"
              "\"Benchmarking is not possible while recording in progress or another disk action is running.\"}}");
    EXPECT_EQ(recordings->GetActiveRecordings().size(), 1u);
    // The recording has to end before the next benchmark command, which would otherwise be refused
    // for the same reason.
    recordings->StopRecording(source, Recording::DiscardFifo::No);

    // Started: recording pauses until the action ends.
    Progress progress(*platform.storage);
    // The order matters: arm the hold, take the future, then start the action. Started first, the
    // benchmark could run past half way before there is anything to stop it.
    progress.HoldAtHalfway();
    std::future<void> halfway = progress.Halfway();
    EXPECT_EQ(ZqValue(module->HandleCommand("RunDiskAction", Benchmark("/dev/stick"))).ToJson(false),
              "{\"status\":\"success\"}");
    ASSERT_EQ(halfway.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    // The action's thread is held at this point, so the pause is certain to be in force when
    // recording is asked for.
    recordings->StartRecording(source, false, false);
    EXPECT_TRUE(recordings->GetActiveRecordings().empty()) << "recording is paused";
    const ZqKeyValueList during = module->HandleCommand("GetDiskActionsProgress", {});
    const ZqKeyValueList action = during.Get("actionProgress").GetKeyValueList();
    EXPECT_EQ(action.Get("action").GetString(), "BenchmarkDrive");
    EXPECT_EQ(action.Get("diskPath").GetString(), "/dev/stick");
    // An exact comparison works because the held thread sends no further report while the values
    // are read, and 0.5 has an exact binary form.
    EXPECT_EQ(action.Get("progress").GetDouble(), 0.5);
    // One action at a time.
    EXPECT_EQ(module->HandleCommand("RunDiskAction", Benchmark("/dev/stick")).Get("status").GetString(), "failure");
    progress.Release();
    // Zero earlier reports are passed because the first action is the first thing this Progress
    // has listened to.
    const ZqStorageManager::DiskActionProgress end = progress.WaitForEnd(0);
    EXPECT_EQ(end.message, "Done");
    EXPECT_EQ(end.progress, 1.0);
    EXPECT_TRUE(std::filesystem::exists(folder / "stick" / ".zqBenchmark"));
    EXPECT_FALSE(std::filesystem::exists(folder / "stick" / "benchmark_write.tmp"));
    // With -e, jq turns its last result into the exit code: 0 for true, non-zero for false or
    // null. The exit code therefore tells whether both speeds are above zero.
    const auto checked = zqtest::Run("jq -e '.writeBenchmark > 0 and .readBenchmark > 0' " +
                                     zqtest::Quoted((folder / "stick" / ".zqBenchmark").string()));
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_TRUE(module->HandleCommand("GetDiskActionsProgress", {}).IsEmpty()) << "no action runs";
    recordings->StartRecording(source, false, false);
    ASSERT_TRUE(ZqWaitUntil([&] { return recordings->GetActiveRecordings().size() == 1; })) << "enabled again";
    recordings->StopRecording(source, Recording::DiscardFifo::No);

    // A benchmark that fails ends at 0.0, leaves nothing and enables recording.
    const size_t before = progress.Count();
    // The command answers success once the action is accepted. The failure shows up later, in the
    // progress reports.
    EXPECT_EQ(module->HandleCommand("RunDiskAction", Benchmark("/dev/gone")).Get("status").GetString(), "success");
    const ZqStorageManager::DiskActionProgress failed = progress.WaitForEnd(before);
    EXPECT_EQ(failed.message, "Failed");
    EXPECT_EQ(failed.progress, 0.0);
    EXPECT_TRUE(module->HandleCommand("GetDiskActionsProgress", {}).IsEmpty());
    // The file written here during set-up is expected to be gone too, although it was what kept
    // the benchmark from beginning.
    EXPECT_FALSE(std::filesystem::exists(folder / "gone" / "benchmark_write.tmp"));
    EXPECT_FALSE(std::filesystem::exists(folder / "gone" / ".zqBenchmark"));
    recordings->StartRecording(source, false, false);
    ASSERT_TRUE(ZqWaitUntil([&] { return recordings->GetActiveRecordings().size() == 1; })) << "enabled again";
    recordings->StopRecording(source, Recording::DiscardFifo::No);
    demo.engine->UnloadModule(StorageModule::kModuleId);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(StorageDiskActionTest, RefusesActionsThatCannotRun) {
  // Declared before the engine, as is the platform, so both outlive the modules that use them.
  ZqScopedXdgFolders folders;
  const ScopedFakeStorage platform(1ULL << 30);
  platform.storage->Attach("/dev/bare", Type::RemovableUSBStorage);
  platform.storage->Attach("/dev/twice", Type::RemovableUSBStorage);
  platform.storage->Mount("/dev/twice", {"/media/a", Type::RemovableUSBStorage});
  platform.storage->Mount("/dev/twice", {"/media/b", Type::RemovableUSBStorage});
  platform.storage->Attach("/dev/logs", Type::RemovableUSBStorage);
  // The partition is mounted but marked for logging, and the table below expects a benchmark to
  // treat the drive as if it had no partition.
  platform.storage->Mount("/dev/logs",
                          {"/media/logs", Type::RemovableUSBStorage, ZqStorageManager::PartitionUsageType::Logging});
  ZqEngine engine(nullptr, false);
  // The storage module depends on source discovery, so both are registered before loading; at the
  // end they are unloaded in the opposite order.
  engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
  engine.RegisterModule(std::make_unique<StorageModule>());
  engine.LoadModule(StorageModule::kModuleId);
  StorageModule* module = FindModule<StorageModule>(engine);
  // The rows also fix the order of the checks. An unknown action on an unknown disk complains
  // about the disk, so the disk is looked up first. A missing action is reported as an
  // unrecognized one with an empty name.
  const struct {
    ZqKeyValueList arguments;
    const char* error;
  } cases[] = {
      {{{"action", "BenchmarkDrive"}, {"diskPath", "/dev/none"}},
       "runtime_error: Unit has no removable disk with path: /dev/none"},
      {{{"action", "Dance"}, {"diskPath", "/dev/none"}},
       "runtime_error: Unit has no removable disk with path: /dev/none"},
      {{{"action", "Dance"}, {"diskPath", "/dev/bare"}}, "runtime_error: Unrecognized disk action: Dance"},
      {{{"diskPath", "/dev/bare"}}, "runtime_error: Unrecognized disk action: "},
      {{{"action", "FormatDrive"}, {"diskPath", "/dev/bare"}},
       "runtime_error: StorageManager does not support formatting."},
      {{{"action", "BenchmarkDrive"}, {"diskPath", "/dev/bare"}},
       "runtime_error: Cannot benchmark drive without mounted partition."},
      {{{"action", "BenchmarkDrive"}, {"diskPath", "/dev/logs"}},
       "runtime_error: Cannot benchmark drive without mounted partition."},
      {{{"action", "BenchmarkDrive"}, {"diskPath", "/dev/twice"}},
       "runtime_error: Multiple recording partitions on the same drive."},
  };
  for (const auto& row : cases) {
    // The expected text holds the kind of exception as well as its message, so a change of either
    // fails the row. The arguments are printed to tell which row it was.
    EXPECT_EQ(ZqThrownText([&] { module->HandleCommand("RunDiskAction", row.arguments); }), row.error)
        << ZqValue(row.arguments).ToJson(false);
  }
  // Formatting where the platform can.
  platform.storage->SetFormattingSupported(true);
  // The same request was refused in the table above. Unlike a benchmark, formatting is accepted
  // for a drive that has no mounted partition.
  EXPECT_EQ(module->HandleCommand("RunDiskAction", {{"action", "FormatDrive"}, {"diskPath", "/dev/bare"}})
                .Get("status")
                .GetString(),
            "success");
  engine.UnloadModule(StorageModule::kModuleId);
  engine.UnloadModule(SourceDiscoveryModule::kModuleId);
}

}  // namespace

}  // namespace storage_disk_action_test
