#pragma once

#include <core/detection/history/CandidateRecords.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class LmdbCandidateLog;

namespace Tracking {

class LmdbCandidateStorePimpl;

// The detection configurations (detector and class labels) that produced candidates, each under
// an integer id, with one candidate log per configuration, in one folder.
//
// Threads: every operation from any thread.
class CandidateStore {
 public:
  struct Options {
    uint64_t maxDetectionConfigs = 0;
    uint64_t detectionConfigBufferChunk = 0;
    uint64_t detectionConfigTruncateChunk = 0;
    uint64_t maxCandidateDescriptions = 0;
    uint64_t descriptionBufferChunk = 0;
    uint64_t descriptionTruncateChunk = 0;
    uint64_t maxTrackPoints = 0;
    uint64_t trackBufferChunk = 0;
    uint64_t trackTruncateChunk = 0;
  };

  CandidateStore(const std::filesystem::path& path, const Options& options);
  ~CandidateStore();
  CandidateStore(const CandidateStore&) = delete;
  CandidateStore& operator=(const CandidateStore&) = delete;

  // The id of an equal stored configuration, or of the newly added one.
  uint64_t AddDetectionConfig(const DbDetectionConfig& config);
  uint64_t GetDetectionConfigId(const DbDetectionConfig& config) const;
  DbDetectionConfig LoadDetectionConfig(uint64_t id) const;
  std::vector<uint64_t> LoadConfigIds() const;
  std::vector<std::pair<uint64_t, DbDetectionConfig>> LoadDetectionConfigs(
      const std::function<bool(const DbDetectionConfig&)>& predicate) const;
  std::shared_ptr<LmdbCandidateLog> GetCandidateTrackLog(uint64_t configId) const;
  std::vector<DbCandidateTrackEntry> LoadCandidateTracks(uint64_t configId, const ZqTimestamp& from,
                                                         const ZqTimestamp& to) const;
  DbCandidateDescription LoadCandidateDescription(uint64_t configId, uint64_t descriptionId) const;
  void Clear();

 private:
  std::unique_ptr<LmdbCandidateStorePimpl> mImpl;
};

}  // namespace Tracking
