// Appends to the event log and the metrics log (one entry per transaction, and batches of 100
// in one transaction), and range queries over an event log of 10,000 events. Stores live in the
// system's temporary folder; every commit is synced to disk as in use, so appends are timed by
// the wall clock.
#include "support/ZqTestTempFolder.h"

#include <core/store/events/LmdbEventLogger.h>
#include <core/store/events/ZqEventLogger.h>
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>
#include <core/store/lmdb/LmdbTxn.h>
#include <core/store/metrics/LmdbMetricsLog.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/time/ZqWallClock.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The stores log to the console; the figures stay readable without it.
const bool gQuietConsole = [] {
  ZqPrintSetConsoleLevel(0);
  return true;
}();

SystemEvent SampleEvent() {
  return SystemEvent("System", "SystemWarningRaised", SystemEventSeverity::Warning,
                     "Array connected with USB2: the array needs a USB3 port",
                     ZqKeyValueList{{"key", "com.brellix.arrayconnection.USB3RequiredArray.1234"}});
}

void BM_EventAppend(benchmark::State& state) {
  ZqTestTempFolder folder;
  ZqEventLogger logger("events", folder.Path());
  const SystemEvent event = SampleEvent();
  for (auto _ : state) logger.AddEntry(event);
  state.SetItemsProcessed(state.iterations());
}

// The event log has no batch operation: 100 stored events of the log's form in one transaction
// through the series the log keeps them in.
void BM_EventAppendBatch100(benchmark::State& state) {
  ZqTestTempFolder folder;
  Lmdb::Env env = LmdbEventLogger::CreateEnvironment(folder.Path() / "events.lmdb", 10000);
  Lmdb::TimeseriesDatabase events = [&] {
    Lmdb::Txn txn = Lmdb::Txn::Create(env);
    Lmdb::TimeseriesDatabase series = Lmdb::TimeseriesDatabase::Open(txn, "events", {10000});
    txn.Commit();
    return series;
  }();
  const ZqHeapDataBlock body = ZqBinaryWriter::WriteKeyValueList(SampleEvent().AsList());
  std::vector<uint8_t> value(12 + body.Size());
  std::memcpy(value.data() + 12, body.Data(), body.Size());
  for (auto _ : state) {
    Lmdb::Txn txn = Lmdb::Txn::Create(env);
    if (events.GetCount(txn) + 100 > events.GetMaxCount()) events.Truncate(txn, 1000);
    for (int i = 0; i < 100; ++i) {
      const int64_t stamp = ZqTimestamp::Now().GetNanoSeconds();
      std::memcpy(value.data(), &stamp, 8);
      events.Append(txn, Lmdb::Entry{value.data(), value.size()});
    }
    txn.Commit();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

const ZqMetric::MetricSet kMetrics{{"cpu", ZqMetric::Performance::UtilizationInPercent},
                                   {"temperature", ZqMetric::Environmental::TemperatureInCelsius}};
const LmdbMetricsLog::EnvironmentOptions kOptions{5000, 0, true, 500, 1};

void BM_MetricAppend(benchmark::State& state) {
  ZqTestTempFolder folder;
  LmdbMetricsLog log(folder.Path());
  LmdbMetricsLoggerDatabase& database = log.AddEnvironment("ProductMainModule", kMetrics, kOptions);
  double value = 0;
  for (auto _ : state) database.LogPoint("cpu", {ZqTimestamp::Now(), value += 1.0});
  state.SetItemsProcessed(state.iterations());
}

void BM_MetricAppendBatch100(benchmark::State& state) {
  ZqTestTempFolder folder;
  LmdbMetricsLog log(folder.Path());
  LmdbMetricsLoggerDatabase& database = log.AddEnvironment("ProductMainModule", kMetrics, kOptions);
  std::vector<std::pair<std::string, double>> values;
  for (int i = 0; i < 100; ++i) values.emplace_back(i % 2 == 0 ? "cpu" : "temperature", i * 0.5);
  for (auto _ : state) database.LogPoints(ZqTimestamp::Now(), values);
  state.SetItemsProcessed(state.iterations() * 100);
}

// 10,000 events one millisecond apart; the range covers state.range(0) of them.
void BM_EventRangeQuery(benchmark::State& state) {
  ZqTestTempFolder folder;
  std::atomic<int64_t> nowMs{1714564800000};
  ZqWallClock::SetSourceForTesting([&] {
    const int64_t ms = nowMs.load();
    return ZqWallClock::Reading{ms / 1000, (ms % 1000) * 1000};
  });
  ZqEventLogger logger("query", folder.Path());
  const SystemEvent event = SampleEvent();
  for (int i = 0; i < 10000; ++i) {
    logger.AddEntry(event);
    ++nowMs;
  }
  ZqWallClock::SetSourceForTesting({});
  const ZqTimestamp first(1714564800000LL * 1000000);
  const int64_t covered = state.range(0);
  const ZqTimeRange range(first + ZqTimeInterval((10000 - covered) / 2 * 1000000LL),
                          first + ZqTimeInterval((10000 + covered) / 2 * 1000000LL));
  size_t found = 0;
  for (auto _ : state) found = logger.ListLogEntries(range, {SystemEventSeverity::Debug, -1, true}).size();
  state.counters["events"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(found));
}

}  // namespace

BENCHMARK(BM_EventAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EventAppendBatch100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MetricAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MetricAppendBatch100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EventRangeQuery)->Arg(10000)->Arg(100)->Unit(benchmark::kMillisecond);
