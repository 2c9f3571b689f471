// Recording schedules added in bulk.
//
// BM_ThousandAddsPostedAtOnce: 1,000 enabled one-off schedules of one source posted at once to a
// new scheduled recording manager, until a listing posted after them has its answer (they are
// then stored), beside one store of the document they end up in (the same 1,000 schedules,
// ScheduledRecording::Storing::StoreRecordingSchedulesForSource) in the same iteration. Both write
// to the key-value store in a folder of the system's temporary folder, each write synced to disk
// as in use, so both are timed by the wall clock. Counters: milliseconds of both, and the adds'
// cost in stores ("ratio"; goal: 3 at most).
#include <core/recordingschedule/ScheduledRecordingManager.h>
#include <core/recordingschedule/ScheduledRecordingStoring.h>
#include <core/storage/recording/RecordingTriggerManager.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimestamp.h>

#include <benchmark/benchmark.h>

#include "support/ZqScopedXdgFolders.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kSchedules = 1000;
constexpr long long kSecondNs = 1'000'000'000LL;

// The triggers log to the console; the figures stay readable without it.
const bool gQuietConsole = [] {
  ZqPrintSetConsoleLevel(0);
  return true;
}();

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Windows of 30 minutes a minute apart from tomorrow on, as a client would add them.
std::vector<RecordingScheduleForSource> Schedules() {
  const long long tomorrow = ZqTimestamp::Now().GetNanoSeconds() / kSecondNs * kSecondNs + 86'400 * kSecondNs;
  std::vector<RecordingScheduleForSource> schedules;
  for (int i = 0; i < kSchedules; ++i) {
    char identifier[9];
    std::snprintf(identifier, sizeof(identifier), "%08x", static_cast<unsigned>(i) * 2654435761u);
    const long long start = tomorrow + i * 60 * kSecondNs;
    schedules.push_back(
        {"bench-source", identifier,
         RecordingSchedule{
             true, "schedule " + std::to_string(i), ZqTimestamp(start), ZqTimestamp(start + 1800 * kSecondNs), {}}});
  }
  return schedules;
}

void BM_ThousandAddsPostedAtOnce(benchmark::State& state) {
  const ZqScopedXdgFolders xdg;
  const std::vector<RecordingScheduleForSource> schedules = Schedules();
  RecordingScheduleMap final;
  for (const RecordingScheduleForSource& schedule : schedules) final[schedule.scheduleIdentifier] = schedule.schedule;
  const auto triggers = std::make_shared<RecordingTriggerManager>([](StreamGroupSourceIdentifier, ShouldRecord) {});
  double addsSeconds = 0.0;
  double storeSeconds = 0.0;
  for (auto _ : state) {
    ZqKeyValueAtomicStore().Erase(ScheduledRecordingManager::kStoreKey);
    auto manager = std::make_unique<ScheduledRecordingManager>(triggers, nullptr);
    const auto began = std::chrono::steady_clock::now();
    for (const RecordingScheduleForSource& schedule : schedules) manager->AddRecordingSchedule(schedule);
    const size_t listed = manager->GetRecordingSchedulesForSource("bench-source").get().size();
    const double adds = SecondsSince(began);
    if (listed != final.size()) throw std::runtime_error("the listing lacks schedules");
    manager.reset();

    ZqKeyValueAtomicStore().Erase(ScheduledRecordingManager::kStoreKey);
    const auto storing = std::chrono::steady_clock::now();
    ScheduledRecording::Storing::StoreRecordingSchedulesForSource("bench-source", final,
                                                                  ScheduledRecordingManager::kStoreKey);
    const double store = SecondsSince(storing);
    state.SetIterationTime(adds);
    addsSeconds += adds;
    storeSeconds += store;
  }
  state.counters["adds_ms"] = 1e3 * addsSeconds / static_cast<double>(state.iterations());
  state.counters["store_ms"] = 1e3 * storeSeconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = addsSeconds / storeSeconds;
  state.SetItemsProcessed(state.iterations() * kSchedules);
}
BENCHMARK(BM_ThousandAddsPostedAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
