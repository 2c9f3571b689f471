#pragma once

#include <core/detection/candidates/CandidateTrackPoint.h>
#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/candidates/TargetCandidateManagerClustering.h>
#include <core/detection/candidates/ZqTargetCandidate.h>
#include <core/spatialscanner/ScoreConfig.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct TargetPositionsMap;
class TrackingPlacementFilter;

// The target candidates of one detector, brought up to date once per scan result: the positions
// are grouped (clustering angle 10 degrees), the groups matched to the candidates by the gated
// assignment (a candidate's gate: 5 degrees plus 4 times the length of its angular velocity in
// degrees), matched candidates move there, the others lose score and leave once gone, and every
// group left over becomes a new candidate "<detector>-<scan time, ISO 8601 with 9 digits>-<n>",
// numbered from 1 per manager and never renumbered (not even by ResetCandidateMap).
//
// An update that throws leaves the candidates, the numbering and the last update time as they
// were. The list operations refuse an index beyond the list with std::out_of_range "vector".
//
// Movable, not copyable. No lock: one thread at a time, and nobody reads the candidates during an
// update.
class TargetCandidateManager {
 public:
  // What the detection list learns of a candidate.
  struct TargetCandidate {
    CandidateIdentifier identifier;
    CandidateTrackPoint trackPoint;
    bool isActive = false;

    static TargetCandidate From(const ZqTargetCandidate& candidate);
  };

  // Makes the placement filter of each new candidate.
  using PlacementFilterFactory = std::function<std::unique_ptr<TrackingPlacementFilter>()>;

  static const ZqAngle<float> kClusteringAngle;
  static const ZqAngle<float> kGateBase;
  static constexpr float kGateFactor = 4.0f;

  // New candidates get a KalmanTrackingPlacementFilter unless a factory is given.
  TargetCandidateManager(DetectorIdentifier detector, ScoreConfig config, PlacementFilterFactory filters = {});

  TargetCandidateManager(TargetCandidateManager&&) noexcept = default;
  TargetCandidateManager& operator=(TargetCandidateManager&&) noexcept = default;

  // One update with the positions of a scan result, in time order.
  void HungarianUpdateTargetCandidates(const TargetPositionsMap& map);

  // The steps of an update. Pairs are (group index, candidate index).
  void UpdateExistingCandidates(const std::vector<std::pair<size_t, size_t>>& assignments,
                                const TargetCandidateManagerClustering::DetectionGroups& groups);
  // Lowers the score of each listed candidate (indices into the list as it was before the call)
  // and removes those that are gone.
  void RemoveUnassignedCandidates(const std::set<size_t>& candidateIndices, const ZqTimestamp& time);
  // One new candidate per listed group, in ascending order.
  void AddNewCandidates(const std::set<size_t>& groupIndices,
                        const TargetCandidateManagerClustering::DetectionGroups& groups);
  // Ends every candidate; the numbering goes on.
  void ResetCandidateMap();

  // The gate angle of a candidate.
  static ZqAngle<float> GateOf(const ZqTargetCandidate& candidate);
  // "<detector>-<candidateId>".
  static CandidateIdentifier CalculateIdentifier(const DetectorIdentifier& detector, const std::string& candidateId);
  // "<time, ISO 8601 with 9 digits>-<number>".
  static std::string CreateCandidateId(int number, ZqTimestamp time);

  const std::vector<ZqTargetCandidate>& GetCandidates() const { return mCandidates; }
  const DetectorIdentifier& GetDetectorIdentifier() const { return mDetector; }
  const ScoreConfig& GetScoreConfig() const { return mConfig; }
  int32_t GetNextCandidateNumber() const { return mNextCandidateNumber; }
  // DistantPast before the first update and after ResetCandidateMap.
  ZqTimestamp GetLastUpdate() const { return mLastUpdate; }

 private:
  DetectorIdentifier mDetector;
  int32_t mNextCandidateNumber = 1;
  ScoreConfig mConfig;
  std::vector<ZqTargetCandidate> mCandidates;
  ZqTimestamp mLastUpdate = ZqTimestamp::DistantPast();
  PlacementFilterFactory mFilters;
  // The candidates' states before the update under way, reused from update to update.
  std::vector<ZqTargetCandidate::Snapshot> mSnapshots;
};
