#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

template <typename T>
class ZqMatrix;

// One detected position of a scan result, with its strength (its weight in a centroid).
struct TargetCandidateManagerDetection {
  ZqPoint3<float> position;
  ZqTimestamp timestamp;
  double strength = 0.0;
};

// The two computations behind each candidate update, without state:
// - grouping: the detections of one scan result are clustered by the angle between their
//   positions (average linkage, cut at a given angle); a group is the strength-weighted centroid
//   of its members (the plain mean when the strengths add up to 1e-6 or less; not scaled back to
//   unit length) with their mean strength;
// - assignment: groups are matched one-to-one to candidates with minimal summed angle
//   (ZqHungarian), a pair allowed only at less than the candidate's gate angle; active candidates
//   choose first, inactive ones share what is left.
//
// Index lookups outside a list throw std::out_of_range "vector"; errors of the matrix, clustering
// and assignment code pass through. Every call allocates its matrices anew; any thread.
class TargetCandidateManagerClustering {
 public:
  struct DetectionGroups {
    ZqTimestamp timestamp;
    std::vector<ZqPoint3<float>> positions;
    std::vector<double> strengths;
  };

  struct AssignmentCandidate {
    ZqPoint3<float> position;
    bool isActive = false;
    // A group at this angle from the candidate or more is never assigned to it.
    ZqAngle<float> maxAngle;
  };

  // (detection index, candidate index) pairs, and the indices left over on either side. Every
  // index occurs in at most one pair, and never both in a pair and among the unassigned.
  struct DetectionToCandidateAssignment {
    std::vector<std::pair<size_t, size_t>> assignments;
    std::set<size_t> unassignedDetections;
    std::set<size_t> unassignedCandidates;
  };

  using GatedCandidates = std::vector<std::pair<ZqPoint3<float>, ZqAngle<float>>>;

  // No detection: `time` and no groups; one: its own position, strength and time; more: the
  // clusters in label order, timed at the latest detection.
  static DetectionGroups GroupDetections(const ZqTimestamp& time,
                                         const std::vector<TargetCandidateManagerDetection>& detections,
                                         ZqAngle<float> angle);
  // The clusters of at least two detections, in the labels' order, members in input order.
  static std::vector<std::vector<TargetCandidateManagerDetection>> ComputeClusters(
      const std::vector<TargetCandidateManagerDetection>& detections, ZqAngle<float> angle);
  // The cluster label of each detection (from 1, in ZqClustering::Cluster's order) that
  // ComputeClusters groups by. Pairs closer than 1.5 cut angles are apart by ZqPoint3::Angle;
  // farther pairs by the angle computed in double and rounded to float, within a float step or
  // two of ZqPoint3::Angle.
  static std::vector<int> ClusterLabels(const std::vector<TargetCandidateManagerDetection>& detections,
                                        ZqAngle<float> angle);
  // Needs a non-empty list of positions and at least as many weights.
  static ZqPoint3<float> ComputeCentroid(const std::vector<ZqPoint3<float>>& positions,
                                         const std::vector<double>& weights);
  // Needs a non-empty list.
  static double ComputeAverage(const std::vector<double>& values);
  // The greatest timestamp, the first of equal ones; needs a non-empty list.
  static ZqTimestamp GetLatestStamp(const std::vector<TargetCandidateManagerDetection>& detections);

  static DetectionToCandidateAssignment ComputeAssignment(const std::vector<AssignmentCandidate>& candidates,
                                                          const std::vector<ZqPoint3<float>>& detections);
  static DetectionToCandidateAssignment ComputeAssignmentInternal(const GatedCandidates& candidates,
                                                                  const std::vector<ZqPoint3<float>>& detections);
  // The minimal-cost one-to-one pairs that lie within the gates.
  static std::vector<std::pair<size_t, size_t>> ThresholdAssignment(const GatedCandidates& candidates,
                                                                    const std::vector<ZqPoint3<float>>& detections);
  // True, with the pairs ZqHungarian and the filter would give, when the finite gated costs leave a single
  // choice: each line of the shorter side (detections, or candidates when there are more
  // detections) holds exactly one allowed cost, no two of them across from the same line. False
  // (the pairs undefined) otherwise.
  static bool SingleChoices(const ZqMatrix<double>& costs, std::vector<std::pair<size_t, size_t>>& pairs);
  // Every pair within the gates, by detection and then candidate, not one-to-one.
  static std::vector<std::pair<size_t, size_t>> ThresholdAssignment2(const GatedCandidates& candidates,
                                                                     const std::vector<ZqPoint3<float>>& detections);
  // The pairs whose cost is finite below the largest double (the mark of a forbidden pair).
  static std::vector<std::pair<size_t, size_t>> FilterMinimalCostAssignment(
      const ZqMatrix<double>& costs, std::vector<std::pair<int, int>> assignment);
  // Maps (d, c) to (detectionIndices[d], candidateIndices[c]), and the unassigned alike.
  static DetectionToCandidateAssignment TranslateAssignmentIndices(const DetectionToCandidateAssignment& assignment,
                                                                   const std::vector<size_t>& candidateIndices,
                                                                   const std::vector<size_t>& detectionIndices);
  // The gated cost matrix of ThresholdAssignment: rows detections, columns candidates, the angle
  // in radians or the largest double for a pair outside the gate.
  static ZqMatrix<double> GatedCosts(const GatedCandidates& candidates, const std::vector<ZqPoint3<float>>& detections);
};
