/*
 * Keeps a detector's list of tracked candidates in step with each new map of detected positions.
 * An update groups the detections, assigns the groups to candidates within their gates, moves the
 * matched candidates, lowers the score of the unmatched ones and starts new candidates from the
 * groups left over. The assignment speaks in indices into mCandidates, so the list must keep its
 * order until the last of them is used. The number counter and the time of the last update change
 * only after the steps that can fail.
 */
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
  // An empty factory would throw std::bad_function_call when the first candidate is made, so it is
  // replaced here once.
  if (!mFilters) {
    mFilters = [] { return std::make_unique<KalmanTrackingPlacementFilter>(); };
  }
}

ZqAngle<float> TargetCandidateManager::GateOf(const ZqTargetCandidate& candidate) {
  const auto [azimuthRate, elevationRate] = candidate.GetAngularVelocity();
  const float a = azimuthRate.Deg();
  const float b = elevationRate.Deg();
  // The gate widens with the length of the combined rate: 3 and 4 degrees give 5 * kGateFactor + 5
  // degrees, and a candidate at rest gets the base of 5.
  return ZqAngle<float>::Deg(std::sqrt(a * a + b * b)) * kGateFactor + kGateBase;
}

void TargetCandidateManager::HungarianUpdateTargetCandidates(const TargetPositionsMap& map) {
  std::vector<TargetCandidateManagerDetection> detections;
  detections.reserve(map.positions.size());
  for (const TargetPosition& position : map.positions) {
    // Every detection carries the map's time, so the groups' timestamp, the latest of their
    // members', equals it too.
    detections.push_back({position.position, map.timestamp, static_cast<double>(position.strength)});
  }
  // A map without positions still runs through: there are no groups, every candidate ends up
  // unassigned and loses score.
  const TargetCandidateManagerClustering::DetectionGroups groups =
      TargetCandidateManagerClustering::GroupDetections(map.timestamp, detections, kClusteringAngle);

  std::vector<TargetCandidateManagerClustering::AssignmentCandidate> assignmentCandidates;
  assignmentCandidates.reserve(mCandidates.size());
  // Built in the order of mCandidates and without skipping any, so that an index in the assignment
  // is also an index into that list.
  for (const ZqTargetCandidate& candidate : mCandidates) {
    assignmentCandidates.push_back({candidate.GetPosition(), candidate.IsActive(), GateOf(candidate)});
  }
  const TargetCandidateManagerClustering::DetectionToCandidateAssignment assignment =
      TargetCandidateManagerClustering::ComputeAssignment(assignmentCandidates, groups.positions);

  // The new candidates are made beside the list (their making touches no existing candidate), the
  // existing ones are saved before they change and restored when a step fails, and gone ones are
  // erased only at the end, when nothing can fail any more.
  std::vector<ZqTargetCandidate> added;
  added.reserve(assignment.unassignedDetections.size());
  // Numbers are drawn from a copy, so a throw while candidates are being made uses none up.
  int32_t next = mNextCandidateNumber;
  for (size_t index : assignment.unassignedDetections) {
    const int number = next++;
    added.emplace_back(CalculateIdentifier(mDetector, CreateCandidateId(number, groups.timestamp)),
                       CheckedAt(groups.positions, index), groups.timestamp, mConfig, mFilters());
  }
  // The list grows here, while a failed allocation still leaves the candidates unchanged; the
  // appends at the end then need no new memory.
  mCandidates.reserve(mCandidates.size() + added.size());
  // The snapshots never shrink, so their storage serves later updates; entries past the current
  // candidates are stale and not read.
  mSnapshots.resize(std::max(mSnapshots.size(), mCandidates.size()));
  for (size_t k = 0; k < mCandidates.size(); ++k) mCandidates[k].Save(mSnapshots[k]);
  std::vector<bool> gone(mCandidates.size(), false);
  try {
    UpdateExistingCandidates(assignment.assignments, groups);
    for (size_t index : assignment.unassignedCandidates) {
      ZqTargetCandidate& candidate = CheckedAt(mCandidates, index);
      candidate.DecrementScore(groups.timestamp);
      // Only marked for now: erasing here would shift the indices still to come and the pairing
      // with the snapshots.
      gone[index] = candidate.IsGone();
    }
  } catch (...) {
    for (size_t k = 0; k < mCandidates.size(); ++k) mCandidates[k].Restore(mSnapshots[k]);
    throw;
  }
  // Closes the gaps in one pass and keeps the order. With the middle one of three gone, the third
  // moves to slot 1, kept ends at 2 and the last slot is erased. The test of kept against k avoids
  // moving a candidate onto itself.
  size_t kept = 0;
  for (size_t k = 0; k < mCandidates.size(); ++k) {
    if (!gone[k]) {
      if (kept != k) mCandidates[kept] = std::move(mCandidates[k]);
      ++kept;
    }
  }
  mCandidates.erase(mCandidates.begin() + static_cast<std::ptrdiff_t>(kept), mCandidates.end());
  for (ZqTargetCandidate& candidate : added) mCandidates.push_back(std::move(candidate));
  mNextCandidateNumber = next;
  mLastUpdate = map.timestamp;
}

void TargetCandidateManager::UpdateExistingCandidates(const std::vector<std::pair<size_t, size_t>>& assignments,
                                                      const TargetCandidateManagerClustering::DetectionGroups& groups) {
  // The detection group comes first in each pair and the candidate second; both are size_t, so a
  // swap would compile unnoticed.
  for (const auto& [group, candidate] : assignments) {
    CheckedAt(mCandidates, candidate).Move(CheckedAt(groups.positions, group), groups.timestamp, 1.0f);
  }
}

void TargetCandidateManager::RemoveUnassignedCandidates(const std::set<size_t>& candidateIndices,
                                                        const ZqTimestamp& time) {
  size_t removed = 0;
  for (size_t index : candidateIndices) {
    // The set yields its indices in ascending order, so each erased candidate lay before the next
    // index. For {1, 3} with 1 erased, the candidate once at 3 is now found at 2.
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
    // Fetched before a number is drawn, so an index out of range throws without using one up.
    const ZqPoint3<float> position = CheckedAt(groups.positions, index);
    const int number = mNextCandidateNumber++;
    mCandidates.emplace_back(CalculateIdentifier(mDetector, CreateCandidateId(number, groups.timestamp)), position,
                             groups.timestamp, mConfig, mFilters());
  }
}

// The number counter runs on across a reset, so later candidates do not start again from the first
// number.
void TargetCandidateManager::ResetCandidateMap() {
  mCandidates.clear();
  mLastUpdate = ZqTimestamp::DistantPast();
}

CandidateIdentifier TargetCandidateManager::CalculateIdentifier(const DetectorIdentifier& detector,
                                                                const std::string& candidateId) {
  return detector + "-" + candidateId;
}

// The number tells apart candidates started at the same time, which would otherwise share an
// identifier.
std::string TargetCandidateManager::CreateCandidateId(int number, ZqTimestamp time) {
  return time.ToIso8601(9) + "-" + std::to_string(number);
}
