#include <core/detection/candidates/TargetCandidateManager.h>

#include <core/detection/candidates/TrackingPlacementFilter.h>
#include <core/detection/targets/TargetPositionsMap.h>

#include "CheckedIndex.h"

#include <algorithm>
#include <cmath>

using detection_internal::CheckedAt;

const ZqAngle<float> TargetCandidateManager::kClusteringAngle = 10.0_degf;
const ZqAngle<float> TargetCandidateManager::kGateBase = 5.0_degf;

TargetCandidateManager::TargetCandidate TargetCandidateManager::TargetCandidate::From(
    const ZqTargetCandidate& candidate) {
  const ZqTargetCandidate::TrackEntry entry = candidate.GetTrackPoint();
  return {candidate.GetIdentifier(), CandidateTrackPoint{entry.timestamp, entry.position}, candidate.IsActive()};
}

TargetCandidateManager::TargetCandidateManager(DetectorIdentifier detector, ScoreConfig config,
                                               PlacementFilterFactory filters)
    : mDetector(std::move(detector)), mConfig(config), mFilters(std::move(filters)) {
  if (!mFilters) {
    mFilters = [] { return std::make_unique<KalmanTrackingPlacementFilter>(); };
  }
}

ZqAngle<float> TargetCandidateManager::GateOf(const ZqTargetCandidate& candidate) {
  const auto [azimuthRate, elevationRate] = candidate.GetAngularVelocity();
  const float a = azimuthRate.Deg();
  const float b = elevationRate.Deg();
  return ZqAngle<float>::Deg(std::sqrt(a * a + b * b)) * kGateFactor + kGateBase;
}

void TargetCandidateManager::HungarianUpdateTargetCandidates(const TargetPositionsMap& map) {
  std::vector<TargetCandidateManagerDetection> detections;
  detections.reserve(map.positions.size());
  for (const TargetPosition& position : map.positions) {
    detections.push_back({position.position, map.timestamp, static_cast<double>(position.strength)});
  }
  const TargetCandidateManagerClustering::DetectionGroups groups =
      TargetCandidateManagerClustering::GroupDetections(map.timestamp, detections, kClusteringAngle);

  std::vector<TargetCandidateManagerClustering::AssignmentCandidate> assignmentCandidates;
  assignmentCandidates.reserve(mCandidates.size());
  for (const ZqTargetCandidate& candidate : mCandidates) {
    assignmentCandidates.push_back({candidate.GetPosition(), candidate.IsActive(), GateOf(candidate)});
  }
  const TargetCandidateManagerClustering::DetectionToCandidateAssignment assignment =
      TargetCandidateManagerClustering::ComputeAssignment(assignmentCandidates, groups.positions);

  // The steps run on a copy of the candidates (filters included), which replaces the list only
  // when all of them succeeded.
  TargetCandidateManager working(mDetector, mConfig, mFilters);
  working.mNextCandidateNumber = mNextCandidateNumber;
  working.mCandidates.reserve(mCandidates.size() + assignment.unassignedDetections.size());
  for (const ZqTargetCandidate& candidate : mCandidates) {
    working.mCandidates.push_back(candidate.Clone());
  }
  working.mLastUpdate = map.timestamp;
  working.UpdateExistingCandidates(assignment.assignments, groups);
  working.RemoveUnassignedCandidates(assignment.unassignedCandidates, groups.timestamp);
  working.AddNewCandidates(assignment.unassignedDetections, groups);

  mCandidates = std::move(working.mCandidates);
  mNextCandidateNumber = working.mNextCandidateNumber;
  mLastUpdate = working.mLastUpdate;
}

void TargetCandidateManager::UpdateExistingCandidates(const std::vector<std::pair<size_t, size_t>>& assignments,
                                                      const TargetCandidateManagerClustering::DetectionGroups& groups) {
  for (const auto& [group, candidate] : assignments) {
    CheckedAt(mCandidates, candidate).Move(CheckedAt(groups.positions, group), groups.timestamp, 1.0f);
  }
}

void TargetCandidateManager::RemoveUnassignedCandidates(const std::set<size_t>& candidateIndices,
                                                        const ZqTimestamp& time) {
  size_t removed = 0;
  for (size_t index : candidateIndices) {
    ZqTargetCandidate& candidate = CheckedAt(mCandidates, index - removed);
    candidate.DecrementScore(time);
    if (candidate.IsGone()) {
      const CandidateIdentifier identifier = candidate.GetIdentifier();
      mCandidates.erase(std::find_if(mCandidates.begin(), mCandidates.end(),
                                     [&](const ZqTargetCandidate& c) { return c.GetIdentifier() == identifier; }));
      ++removed;
    }
  }
}

void TargetCandidateManager::AddNewCandidates(const std::set<size_t>& groupIndices,
                                              const TargetCandidateManagerClustering::DetectionGroups& groups) {
  for (size_t index : groupIndices) {
    const ZqPoint3<float> position = CheckedAt(groups.positions, index);
    const int number = mNextCandidateNumber++;
    mCandidates.emplace_back(CalculateIdentifier(mDetector, CreateCandidateId(number, groups.timestamp)), position,
                             groups.timestamp, mConfig, mFilters());
  }
}

void TargetCandidateManager::ResetCandidateMap() {
  mCandidates.clear();
  mLastUpdate = ZqTimestamp::DistantPast();
}

CandidateIdentifier TargetCandidateManager::CalculateIdentifier(const DetectorIdentifier& detector,
                                                                const std::string& candidateId) {
  return detector + "-" + candidateId;
}

std::string TargetCandidateManager::CreateCandidateId(int number, ZqTimestamp time) {
  return time.ToIso8601(9) + "-" + std::to_string(number);
}
