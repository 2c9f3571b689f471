#pragma once

#include <core/detection/history/BufferedWriteWrapper.h>
#include <core/detection/history/CandidateRecords.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

// The persistent candidates of one detection configuration in one LMDB environment: their
// descriptions (written at once) and their track points (queued, written in batches). Every
// database is bounded and drops its oldest entries in chunks. Reading back first waits for the
// queued points.
//
// Threads: every operation from any thread.
class LmdbCandidateLog {
 public:
  struct Options {
    uint64_t maxCandidateDescriptions = 0;
    uint64_t descriptionTruncateChunk = 0;
    uint64_t descriptionBufferChunk = 0;
    uint64_t maxTrackPoints = 0;
    uint64_t trackTruncateChunk = 0;
    uint64_t trackBufferChunk = 0;
  };
  using QueuedPoint = std::pair<LmdbCandidateTrackEntry, std::vector<double>>;

  LmdbCandidateLog(const std::filesystem::path& path, const Options& options, uint64_t classCount);
  ~LmdbCandidateLog();
  LmdbCandidateLog(const LmdbCandidateLog&) = delete;
  LmdbCandidateLog& operator=(const LmdbCandidateLog&) = delete;

  static Lmdb::Env CreateEnvironment(const std::filesystem::path& path, const Options& options, uint64_t classCount);
  static uint64_t EstimateMapSize(const Options& options, uint64_t classCount);
  static uint64_t GetNextKey(const Lmdb::RdOnlyTxn& txn, const Lmdb::Db& descriptions);

  // Throws "Mismatch in detector labels and track point confidence" for a wrong confidence count.
  void AddCandidateTrackPoint(const DbCandidateTrackEntry& entry);
  // Oldest first; points with a damaged record are skipped with one warning.
  std::vector<DbCandidateTrackEntry> LoadCandidateTracks(
      const Tracking::CandidateStoreFilter<LmdbCandidateTrackEntry>& filter) const;
  // Written and committed before it returns.
  uint64_t AddCandidateDescription(const DbCandidateDescription& description);
  // Tracking::KeyError for an id without a description.
  DbCandidateDescription LoadCandidateDescription(uint64_t id) const;

  uint64_t GetClassCount() const { return mClassCount; }

 private:
  void WriteBatch(BufferedWriteWrapper<QueuedPoint>::Iterator first, BufferedWriteWrapper<QueuedPoint>::Iterator last);

  Lmdb::Env mEnv;
  Options mOptions;
  uint64_t mClassCount = 0;
  Lmdb::TimeseriesDatabase mPositions;
  std::vector<Lmdb::TimeseriesDatabase> mConfidences;
  std::unique_ptr<BufferedWriteWrapper<QueuedPoint>> mWriter;
  Lmdb::Db mMetadata;
  Lmdb::Db mDescriptions;
  std::atomic<uint64_t> mNextDescriptionId{0};
};
