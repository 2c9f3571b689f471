#include <core/detection/history/TrackingDataStore.h>

#include <core/detection/detector/InternalDetectionProvider.h>
#include <core/detection/history/LmdbCandidateLog.h>

#include <zqf/log/ZqLog.h>

#include <map>
#include <set>
#include <stdexcept>

namespace Tracking {

namespace {

DbCandidateTrackPoint Convert(const TrackPoint& point) {
  DbCandidateTrackPoint converted;
  converted.timeStamp = point.point.timestamp;
  converted.pos = {static_cast<double>(point.point.position.x), static_cast<double>(point.point.position.y),
                   static_cast<double>(point.point.position.z)};
  converted.confidences = point.confidences;
  return converted;
}

}  // namespace

void TrackingDataStoreInternal::CandidateIdMap::AddMapping(const std::string& key, DbIds ids) {
  std::lock_guard<std::mutex> lock(mMutex);
  mMap[key] = std::move(ids);
}

TrackingDataStoreInternal::CandidateIdMap::DbIds TrackingDataStoreInternal::CandidateIdMap::GetMapping(
    const std::string& key) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mMap.find(key);
  if (found == mMap.end()) throw std::runtime_error("Cannot map string id to internal database id: " + key);
  return found->second;
}

void TrackingDataStoreInternal::CandidateIdMap::RemoveMapping(const std::string& key) {
  std::lock_guard<std::mutex> lock(mMutex);
  mMap.erase(key);
}

TrackingDataStoreInternal::TrackingDataStoreInternal(DetectorIdentifier detector, std::shared_ptr<CandidateStore> store)
    : mDetector(std::move(detector)), mStore(std::move(store)) {}

void TrackingDataStoreInternal::AddCandidate(const CandidateIdentifier& id, std::vector<std::string> labels,
                                             DbCandidateDescription description) {
  const uint64_t config = mStore->GetDetectionConfigId(DbDetectionConfig{mDetector, std::move(labels)});
  std::shared_ptr<LmdbCandidateLog> log = mStore->GetCandidateTrackLog(config);
  const uint64_t descriptionId = log->AddCandidateDescription(description);
  mIds.AddMapping(id, CandidateIdMap::DbIds{std::move(log), descriptionId});
}

void TrackingDataStoreInternal::UpdateCandidateTrack(const CandidateIdentifier& id, DbCandidateTrackPoint point) {
  const CandidateIdMap::DbIds ids = mIds.GetMapping(id);
  ids.log->AddCandidateTrackPoint(DbCandidateTrackEntry{ids.candidateDbId, std::move(point)});
}

void TrackingDataStoreInternal::RemoveCandidate(const CandidateIdentifier& id) { mIds.RemoveMapping(id); }

std::vector<ZqConnection> TrackingDataStoreInternal::ConnectToDetectionProvider(
    std::shared_ptr<TrackingDataStoreInternal> writer, InternalDetectionProvider& provider) {
  std::vector<ZqConnection> connections;
  connections.push_back(provider.ConnectToCandidateAdded(
      [writer](const CandidateIdentifier& id, const ClassifierSet& set, const TrackPoint& point) {
        try {
          writer->AddCandidate(id, set.classNames, DbCandidateDescription{id, DbPositionType::Point});
          writer->UpdateCandidateTrack(id, Convert(point));
        } catch (const std::exception& error) {
          ZqPrintError("Got error logging added candidate: %s", error.what());
        }
      }));
  connections.push_back(provider.ConnectToCandidateUpdated(
      [writer](const CandidateIdentifier& id, const ClassifierSet&, const TrackPoint& point) {
        try {
          writer->UpdateCandidateTrack(id, Convert(point));
        } catch (const std::exception& error) {
          ZqPrintError("Got error logging updated candidate: %s", error.what());
        }
      }));
  connections.push_back(
      provider.ConnectToCandidateRemoved([writer](const CandidateIdentifier& id, const TrackPoint& point) {
        try {
          writer->UpdateCandidateTrack(id, Convert(point));
          writer->RemoveCandidate(id);
        } catch (const std::exception& error) {
          ZqPrintError("Got error logging removed candidate: %s", error.what());
        }
      }));
  return connections;
}

TrackingDataStore::TrackingDataStore(const std::filesystem::path& root, const CandidateStore::Options& options)
    : mStore(std::make_shared<CandidateStore>(root / "CandidateStore_V8", options)) {}

std::shared_ptr<TrackingDataStoreInternal> TrackingDataStore::CreateLog(const DetectorIdentifier& detector) {
  return std::make_shared<TrackingDataStoreInternal>(detector, mStore);
}

void TrackingDataStore::Clear() { mStore->Clear(); }

std::vector<CandidateTrackSet> TrackingDataStore::GetLogs(const DetectorIdentifier& detector, const ZqTimestamp& from,
                                                          const ZqTimestamp& to) const {
  return GetLogs(mStore->LoadDetectionConfigs(
                     [&detector](const DbDetectionConfig& config) { return config.detectorIdentifier == detector; }),
                 from, to);
}

std::vector<CandidateTrackSet> TrackingDataStore::GetLogs(std::vector<std::pair<uint64_t, DbDetectionConfig>>&& configs,
                                                          const ZqTimestamp& from, const ZqTimestamp& to) const {
  std::vector<CandidateTrackSet> sets;
  for (auto& [id, config] : configs) {
    const std::shared_ptr<LmdbCandidateLog> log = mStore->GetCandidateTrackLog(id);
    const std::vector<DbCandidateTrackEntry> entries = log->LoadCandidateTracks(
        CandidateTrackTimeFilter<LmdbCandidateTrackEntry>(from.GetNanoSeconds(), to.GetNanoSeconds()));
    std::set<uint64_t> ids;
    for (const DbCandidateTrackEntry& entry : entries) ids.insert(entry.candidate);
    std::map<uint64_t, std::string> names;
    for (uint64_t candidate : ids) {
      try {
        names.emplace(candidate, log->LoadCandidateDescription(candidate).candidateId);
      } catch (const KeyError&) {
      }
    }
    CandidateTrackSet set;
    set.labels = config.labels;
    for (const DbCandidateTrackEntry& entry : entries) {
      const auto name = names.find(entry.candidate);
      if (name == names.end()) {
        ZqPrintWarning("Skipping track for candidate %zu. Candidate no longer in database.",
                       static_cast<size_t>(entry.candidate));
        continue;
      }
      set.points.push_back(CandidateTrackSample{name->second, entry.value});
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace Tracking
