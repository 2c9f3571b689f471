// The candidate history: 100,000 position records through the buffered writer and the candidate
// log, in batches of 1,000, beside plain puts of the same bytes in one transaction per batch; and
// reading one hour of a detector with 50 candidates back, beside a bare cursor walk of the
// same series.
#include <core/detection/history/LmdbCandidateLog.h>
#include <core/detection/history/TrackingDataStore.h>
#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTxn.h>

#include "support/ZqTestTempFolder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Two pairs of benchmarks set the history classes against bare LMDB calls. The writing pair starts
// from an empty temporary folder in every iteration, so creating and closing the store is part of
// the time. The reading pair fills an Hour before the loop and times only the reads. The bare
// versions repeat the database names and the record struct of the log, so a change of its layout
// has to be followed here.
constexpr uint64_t kPoints = 100000;
constexpr uint64_t kBatch = 1000;

// The limit of track points equals the number written, and the buffer chunk equals the batch of
// the plain puts. BM_PlainPutsOfTheSameBytes also sizes its map from these options.
LmdbCandidateLog::Options LogOptions() {
  LmdbCandidateLog::Options options;
  options.maxCandidateDescriptions = 1000;
  options.descriptionTruncateChunk = 100;
  options.maxTrackPoints = kPoints;
  options.trackTruncateChunk = kBatch;
  options.trackBufferChunk = kBatch;
  return options;
}

void BM_CandidateLogAppend(benchmark::State& state) {
  for (auto _ : state) {
    ZqTestTempFolder folder;
    LmdbCandidateLog log(folder / "log", LogOptions(), 1);
    for (uint64_t i = 0; i < kPoints; ++i) {
      log.AddCandidateTrackPoint(DbCandidateTrackEntry{
          i % 50, DbCandidateTrackPoint{ZqTimestamp(static_cast<long long>(i)), {1, 2, 3}, {0.5}}});
    }
    // This read is timed with the appends. Point i has timestamp i, so the range 0 to 1 holds at
    // most two of the 100,000 points and the loading itself stays small.
    benchmark::DoNotOptimize(log.LoadCandidateTracks(CandidateTrackTimeFilter<LmdbCandidateTrackEntry>(0, 1)));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_CandidateLogAppend)->Unit(benchmark::kMillisecond);

void BM_PlainPutsOfTheSameBytes(benchmark::State& state) {
  for (auto _ : state) {
    ZqTestTempFolder folder;
    Lmdb::EnvBase::Options options;
    options.maxDbCount = 4;
    options.maxSize = LmdbCandidateLog::EstimateMapSize(LogOptions(), 1);
    Lmdb::Env env = Lmdb::Env::Create(folder / "raw", options);
    Lmdb::Db positions;
    Lmdb::Db confidences;
    {
      Lmdb::Txn txn = Lmdb::Txn::Create(env);
      positions = Lmdb::Db::Open(txn, "CandidatePositions", Lmdb::Db::Options{true});
      confidences = Lmdb::Db::Open(txn, "Confidence0", Lmdb::Db::Options{true});
      // LMDB keeps a newly opened database handle private to its transaction until the commit;
      // only then can the batches below use it.
      txn.Commit();
    }
    // Makes 100 transactions of 1,000 keys. kPoints has to stay a multiple of kBatch, or the last
    // batch would write keys beyond kPoints.
    for (uint64_t first = 0; first < kPoints; first += kBatch) {
      Lmdb::Txn txn = Lmdb::Txn::Create(env);
      for (uint64_t key = first; key < first + kBatch; ++key) {
        // Same candidate number, position and confidence as the points of BM_CandidateLogAppend,
        // split into two databases under one key.
        const LmdbCandidateTrackEntry record{static_cast<int64_t>(key), key % 50, 1, 2, 3};
        const double confidence = 0.5;
        positions.Set(txn, {&key, sizeof(key)}, {&record, sizeof(record)});
        confidences.Set(txn, {&key, sizeof(key)}, {&confidence, sizeof(confidence)});
      }
      txn.Commit();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_PlainPutsOfTheSameBytes)->Unit(benchmark::kMillisecond);

// One point per candidate every second for an hour.
struct Hour {
  // Declared before history, whose constructor takes its path; history is also destroyed first,
  // while the folder still exists.
  ZqTestTempFolder folder;
  Tracking::TrackingDataStore history;
  static constexpr long long kSecond = 1000000000LL;

  Hour() : history(folder.Path(), Options()) {
    auto writer = history.CreateLog("det");
    for (int c = 0; c < 50; ++c) {
      const std::string id = "cand-" + std::to_string(c);
      writer->AddCandidate(id, {"drone"}, {id, DbPositionType::Point});
      // Each candidate gets 72 points 50 seconds apart, shifted by its number: candidate 7 has
      // seconds 7, 57, 107 and so on to 3557. Together the 50 candidates fill seconds 0 to 3599
      // once each, 3,600 points. They are written candidate by candidate, so the timestamps do not
      // arrive in time order.
      for (long long s = 0; s < 3600; s += 50) {
        writer->UpdateCandidateTrack(id, DbCandidateTrackPoint{ZqTimestamp((s + c) * kSecond), {1, 2, 3}, {0.5}});
      }
    }
    // Puts the first read of the store here, outside the timed loops.
    history.GetLogs("det", ZqTimestamp(0LL), ZqTimestamp(1LL));
  }
  // Static, because the constructor calls it while history is still being built. The 3,600 points
  // stay far below maxTrackPoints.
  static Tracking::CandidateStore::Options Options() {
    Tracking::CandidateStore::Options options;
    options.maxDetectionConfigs = 10;
    options.detectionConfigTruncateChunk = 1;
    options.maxCandidateDescriptions = 1000;
    options.descriptionTruncateChunk = 100;
    options.maxTrackPoints = 100000;
    options.trackBufferChunk = 1000;
    options.trackTruncateChunk = 1000;
    return options;
  }
};

void BM_GetLogsOfAnHour(benchmark::State& state) {
  Hour hour;
  for (auto _ : state) {
    // Timestamps count nanoseconds, so this range spans the whole hour, up to the last point at
    // second 3599.
    benchmark::DoNotOptimize(hour.history.GetLogs("det", ZqTimestamp(0LL), ZqTimestamp(3600 * Hour::kSecond)));
  }
}
BENCHMARK(BM_GetLogsOfAnHour)->Unit(benchmark::kMillisecond);

void BM_BareCursorWalkOfAnHour(benchmark::State& state) {
  Hour hour;
  const std::filesystem::path log = hour.folder / "CandidateStore_V8" / "CandidateTracks" / "0";
  Lmdb::EnvBase::Options options;
  options.maxDbCount = 4;
  Lmdb::Env env = Lmdb::Env::Create(log, options);
  Lmdb::Db positions;
  {
    Lmdb::Txn txn = Lmdb::Txn::Create(env);
    positions = Lmdb::Db::Open(txn, "CandidatePositions", Lmdb::Db::Options{true});
    txn.Commit();
  }
  for (auto _ : state) {
    const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(env);
    Lmdb::Cursor cursor = positions.GetCursor(txn);
    std::vector<LmdbCandidateTrackEntry> records;
    for (cursor.SeekToFirst(); cursor.Valid(); cursor.Next()) {
      LmdbCandidateTrackEntry record;
      // LMDB hands out a pointer into its map that holds only while the transaction lives and may
      // not be aligned for the struct, hence the copy.
      std::memcpy(&record, cursor.Value().data, sizeof(record));
      records.push_back(record);
    }
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_BareCursorWalkOfAnHour)->Unit(benchmark::kMillisecond);

}  // namespace
