// One purge pass over an archive of 10,000 indexed fixture recordings (5.1 files of 1 s each, one
// minute apart, all older than the age limit), with the callbacks the storage manager binds to the
// archive and the disk-space provider: every recording is deleted, oldest first. Counter
// "us_per_deleted_recording" is the pass's wall time per deleted recording. Writing and indexing
// the fixtures is not timed.
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/DiskSpaceInfoProvider.h>
#include <core/storage/purge/PurgeStorage.h>
#include <modules/storage/StorageManager.h>

#include <zqf/log/ZqLog.h>

#include <benchmark/benchmark.h>

#include "storage/archive/ArchiveTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

constexpr int kRecordings = 10'000;

void BM_PurgePassOverTenThousandRecordings(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);
  ZqScopedXdgFolders folders;
  const auto description = ZqSpiral64Resources::MakeBinaryForm();
  if (!description) {
    state.SkipWithError(ZqSpiral64Resources::kNotWritten);
    return;
  }
  for (auto _ : state) {
    ZqTestTempFolder folder;
    for (int i = 0; i < kRecordings; ++i) {
      archive_test::WriteRecording(folder / ("recording-" + std::to_string(i) + ".vel"), description, 60.0 * i,
                                   60.0 * i + 1.0, false);
    }
    auto locations = std::make_shared<archive_test::FixedLocations>(
        std::vector<StoragePartition>{{folder.Path().string(), ZqStorageType::InternalDrive}});
    const std::shared_ptr<RecordingArchive> archive = RecordingArchive::Create(locations, {});
    archive_test::Rebuild(*archive);
    std::mutex mutex;
    std::condition_variable done;
    int deleted = 0;
    const ZqScopedConnection counting = archive->ConnectToSourceFileWillBeDeletedSignal([&](const ZqSourceFile&) {
      std::lock_guard<std::mutex> lock(mutex);
      ++deleted;
      done.notify_all();
    });
    PurgeStorageOptions options;
    options.onRecordingAge = 1;
    const auto start = std::chrono::steady_clock::now();
    {
      // The worker's first pass deletes them all.
      PurgeStorage purge(options, StorageManager::CreatePurgeStorageCallbacks(
                                      archive, std::make_shared<DiskSpaceInfoProvider>(locations)));
      std::unique_lock<std::mutex> lock(mutex);
      done.wait(lock, [&] { return deleted == kRecordings; });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["us_per_deleted_recording"] = seconds * 1e6 / kRecordings;
    archive->ShutdownRecordingArchive();
  }
}
BENCHMARK(BM_PurgePassOverTenThousandRecordings)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
