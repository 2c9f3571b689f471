#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/history/CandidateStore.h>

#include <zqf/signal/ZqConnection.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class InternalDetectionProvider;
class LmdbCandidateLog;

namespace Tracking {

struct CandidateTrackSample {
  std::string candidateId;
  DbCandidateTrackPoint point;
};

// The points of one detection configuration; labels name the entries of every confidence vector.
struct CandidateTrackSet {
  std::vector<std::string> labels;
  std::vector<CandidateTrackSample> points;
};

// Logs the candidates of one detector into the candidate store.
//
// Threads: any; the id map has its own lock.
class TrackingDataStoreInternal {
 public:
  class CandidateIdMap {
   public:
    struct DbIds {
      std::shared_ptr<LmdbCandidateLog> log;
      uint64_t candidateDbId = 0;
    };
    void AddMapping(const std::string& key, DbIds ids);
    // Throws "Cannot map string id to internal database id: <key>".
    DbIds GetMapping(const std::string& key) const;
    void RemoveMapping(const std::string& key);

   private:
    std::unordered_map<std::string, DbIds> mMap;
    mutable std::mutex mMutex;
  };

  TrackingDataStoreInternal(DetectorIdentifier detector, std::shared_ptr<CandidateStore> store);

  void AddCandidate(const CandidateIdentifier& id, std::vector<std::string> labels, DbCandidateDescription description);
  void UpdateCandidateTrack(const CandidateIdentifier& id, DbCandidateTrackPoint point);
  void RemoveCandidate(const CandidateIdentifier& id);

  // Added, updated and removed handlers on one detector's own provider, in that order. Errors are
  // logged, never passed to the provider.
  static std::vector<ZqConnection> ConnectToDetectionProvider(std::shared_ptr<TrackingDataStoreInternal> writer,
                                                              InternalDetectionProvider& provider);

 private:
  DetectorIdentifier mDetector;
  std::shared_ptr<CandidateStore> mStore;
  CandidateIdMap mIds;
};

// The persistent candidate history in the folder "CandidateStore_V8" under a root folder.
class TrackingDataStore {
 public:
  TrackingDataStore(const std::filesystem::path& root, const CandidateStore::Options& options);

  std::shared_ptr<TrackingDataStoreInternal> CreateLog(const DetectorIdentifier& detector);
  void Clear();
  // One set per configuration of the detector, by ascending id; points in [from, to).
  std::vector<CandidateTrackSet> GetLogs(const DetectorIdentifier& detector, const ZqTimestamp& from,
                                         const ZqTimestamp& to) const;
  std::vector<CandidateTrackSet> GetLogs(std::vector<std::pair<uint64_t, DbDetectionConfig>>&& configs,
                                         const ZqTimestamp& from, const ZqTimestamp& to) const;

 private:
  std::shared_ptr<CandidateStore> mStore;
};

}  // namespace Tracking
