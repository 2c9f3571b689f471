#include <core/detection/candidates/TargetCandidateManagerClustering.h>

#include "CheckedIndex.h"
#include "ClusteringAngleKernels.h"

#include <zqf/math/geometry/ZqClustering.h>
#include <zqf/math/geometry/ZqHungarian.h>
#include <zqf/math/linear/ZqMatrix.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

using detection_internal::CheckedAt;

namespace {

constexpr double kForbidden = std::numeric_limits<double>::max();
constexpr double kMinimumWeight = 1e-6;

std::vector<size_t> Iota(size_t count) {
  std::vector<size_t> indices(count);
  for (size_t k = 0; k < count; ++k) indices[k] = k;
  return indices;
}

// A direction as a unit vector in double (NaN for the zero vector and for non-finite positions).
struct Direction {
  double x;
  double y;
  double z;
};

Direction DirectionOf(ZqPoint3<float> p) {
  const double x = p.x;
  const double y = p.y;
  const double z = p.z;
  const double length = std::sqrt(x * x + y * y + z * z);
  return {x / length, y / length, z / length};
}

double Cosine(const Direction& a, const Direction& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A pair whose cosine is below this lies farther apart than the angle (in radians) by more than
// the float angle's error: 1 - x^2 / 2 lies at or below cos x for every x (below -1, never, for
// angles that reach pi; NaN, never, for NaN).
double CosineBeyond(double radians) {
  const double margin = radians * (1.0 + 1e-4) + 1e-6;
  return 1.0 - 0.5 * margin * margin;
}

// A pair whose cosine is above this lies closer than the angle (in radians) by more than the float
// angle's error: 1 - x^2 / 2 + x^4 / 24 lies at or above cos x for every x, and cos falls from 0
// to pi. Above every cosine (2) for angles too small or too large for that.
double CosineWithin(double radians) {
  const double margin = radians * (1.0 - 1e-3) - 1e-5;
  if (!(margin > 0.0 && margin <= 3.0)) return 2.0;
  const double square = margin * margin;
  return 1.0 - 0.5 * square + square * square / 24.0;
}

// Whether ZqPoint3<float>::Angle with the point keeps its float error small: a length whose
// products and squares stay far from the float range's ends (false for NaN).
bool ModerateLength(ZqPoint3<float> p) {
  const double x = p.x;
  const double y = p.y;
  const double z = p.z;
  const double square = x * x + y * y + z * z;
  return square >= 1e-6 && square <= 1e12;
}

// Any cost below kForbidden: a pair known to lie within its gate whose angle was not taken.
constexpr double kWithinGate = 0.0;
// A pair whose angle decides, until it is taken.
constexpr double kUndecided = -1.0;

// The pairs whose cost is `marked` take their angle, or kForbidden beyond their gate.
void TakeAngles(ZqMatrix<double>& costs, const TargetCandidateManagerClustering::GatedCandidates& candidates,
                const std::vector<ZqPoint3<float>>& detections, double marked) {
  for (size_t i = 0; i < detections.size(); ++i) {
    double* row = &costs.At(static_cast<int>(i), 0);
    for (size_t j = 0; j < candidates.size(); ++j) {
      if (row[j] != marked) continue;
      const ZqAngle<float> angle = detections[i].Angle(candidates[j].first);
      row[j] = angle < candidates[j].second ? static_cast<double>(angle.Rad()) : kForbidden;
    }
  }
}

// The gated costs, or with `angles` false the same matrix with kWithinGate for the pairs that lie
// clearly within their gates: the same pairs forbidden, and no angle taken for those.
ZqMatrix<double> GatedMatrix(const TargetCandidateManagerClustering::GatedCandidates& candidates,
                             const std::vector<ZqPoint3<float>>& detections, bool angles) {
  ZqMatrix<double> costs(static_cast<int>(detections.size()), static_cast<int>(candidates.size()));
  const size_t count = candidates.size();
  if (count == 0) return costs;
  // Per candidate, apart: its direction, and the cosines below which a pair lies clearly beyond
  // its gate and above which clearly within it (never with `angles`).
  std::vector<double> values(5 * count);
  double* const xs = values.data();
  double* const ys = xs + count;
  double* const zs = ys + count;
  double* const beyondGate = zs + count;
  double* const withinGate = beyondGate + count;
  for (size_t j = 0; j < count; ++j) {
    const auto& [position, gate] = candidates[j];
    const Direction d = DirectionOf(position);
    xs[j] = d.x;
    ys[j] = d.y;
    zs[j] = d.z;
    beyondGate[j] = CosineBeyond(static_cast<double>(gate.Rad()));
    withinGate[j] = angles || !ModerateLength(position) ? 2.0 : CosineWithin(static_cast<double>(gate.Rad()));
  }
  // The cosines decide most pairs at once; the others take their angles after.
  bool undecided = false;
  for (size_t i = 0; i < detections.size(); ++i) {
    double* row = &costs.At(static_cast<int>(i), 0);
    const Direction detection = DirectionOf(detections[i]);
    const bool moderate = ModerateLength(detections[i]);
    bool rowUndecided = false;
    for (size_t j = 0; j < count; ++j) {
      const double cosine = Cosine(detection, Direction{xs[j], ys[j], zs[j]});
      const double cost = cosine < beyondGate[j]                ? kForbidden
                          : moderate & (cosine > withinGate[j]) ? kWithinGate
                                                                : kUndecided;
      row[j] = cost;
      rowUndecided |= cost == kUndecided;
    }
    undecided |= rowUndecided;
  }
  if (undecided) TakeAngles(costs, candidates, detections, kUndecided);
  return costs;
}

}  // namespace

TargetCandidateManagerClustering::DetectionGroups TargetCandidateManagerClustering::GroupDetections(
    const ZqTimestamp& time, const std::vector<TargetCandidateManagerDetection>& detections, ZqAngle<float> angle) {
  DetectionGroups groups;
  if (detections.empty()) {
    groups.timestamp = time;
    return groups;
  }
  if (detections.size() == 1) {
    groups.timestamp = detections.front().timestamp;
    groups.positions.push_back(detections.front().position);
    groups.strengths.push_back(detections.front().strength);
    return groups;
  }
  groups.timestamp = GetLatestStamp(detections);
  // ComputeCentroid and ComputeAverage of every cluster, summed member by member in input order
  // as they sum them, without the clusters' lists.
  const std::vector<int> labels = ClusterLabels(detections, angle);
  int highest = 0;
  for (int label : labels) highest = std::max(highest, label);
  struct Sums {
    size_t count = 0;
    double weight = 0.0;
    ZqPoint3<float> weighted;
    ZqPoint3<float> plain;
  };
  std::vector<Sums> sums(static_cast<size_t>(highest));
  for (size_t k = 0; k < labels.size(); ++k) {
    Sums& cluster = sums.at(static_cast<size_t>(labels[k] - 1));
    const TargetCandidateManagerDetection& member = detections.at(k);
    ++cluster.count;
    cluster.weight += member.strength;
    cluster.weighted += member.position * static_cast<float>(member.strength);
    cluster.plain += member.position;
  }
  groups.positions.reserve(sums.size());
  groups.strengths.reserve(sums.size());
  for (const Sums& cluster : sums) {
    if (cluster.count == 0) continue;
    groups.positions.push_back(cluster.weight > kMinimumWeight ? cluster.weighted / static_cast<float>(cluster.weight)
                                                               : cluster.plain / static_cast<float>(cluster.count));
    groups.strengths.push_back(cluster.weight / static_cast<double>(cluster.count));
  }
  return groups;
}

std::vector<int> TargetCandidateManagerClustering::ClusterLabels(
    const std::vector<TargetCandidateManagerDetection>& detections, ZqAngle<float> angle) {
  const auto n = static_cast<int>(detections.size());
  ZqMatrix<double> distances(n, n, -1, std::nullopt);
  // The directions' coordinates apart, for the angle kernel.
  std::vector<double> coordinates(3 * detections.size());
  double* const xs = coordinates.data();
  double* const ys = xs + n;
  double* const zs = ys + n;
  // Between finite unit vectors the kernel's angles are numbers from 0 to pi.
  bool numbers = true;
  for (int i = 0; i < n; ++i) {
    const Direction d = DirectionOf(detections[static_cast<size_t>(i)].position);
    xs[i] = d.x;
    ys[i] = d.y;
    zs[i] = d.z;
    numbers &= std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z);
  }
  const detection_internal::AngleKernel angles = detection_internal::SelectAngleKernel();
  // Pairs that may lie within one and a half cut angles take ZqPoint3::Angle itself; those
  // farther apart enter the cut only through averages with closer pairs, and take the angle in
  // double rounded to float, which is within a float step or two of it.
  const double exactBelow = 1.5 * static_cast<double>(angle.Rad());
  const double cut = static_cast<double>(angle.Rad());
  // The pairs closer than the cut, and whether every angle is a number (at most pi).
  std::vector<std::pair<int, int>> linked;
  linked.reserve(detections.size());
  std::vector<double*> rows(detections.size());
  for (int i = 0; i < n; ++i) rows[static_cast<size_t>(i)] = &distances.At(i, 0);
  for (int i = 0; i < n; ++i) {
    double* row = rows[static_cast<size_t>(i)];
    row[i] = 0.0;
    const int next = i + 1;
    angles({xs[i], ys[i], zs[i], xs + next, ys + next, zs + next, static_cast<size_t>(n - next), row + next});
    for (int j = next; j < n; ++j) {
      if (!(row[j] >= exactBelow)) {
        row[j] = static_cast<double>(
            detections[static_cast<size_t>(i)].position.Angle(detections[static_cast<size_t>(j)].position).Rad());
        if (row[j] < cut) linked.emplace_back(i, j);
        numbers &= row[j] >= 0.0 && row[j] <= 4.0;
      }
      rows[static_cast<size_t>(j)][i] = row[j];
    }
  }
  // The merges up to the cut stay within the detections linked by distances below it; without any
  // such pair there is nothing to keep apart. The matrix is symmetric as made; a NaN angle takes
  // the linkage that checks the matrix itself.
  const std::vector<ZqClustering::LinkageEntry> linkage =
      linked.empty() ? ZqClustering::UPGMA<double>(distances)
      : numbers      ? ZqClustering::UPGMA<double>(std::move(distances), cut, linked)
                     : ZqClustering::UPGMA<double>(std::move(distances), cut);
  return ZqClustering::Cluster(linkage, cut, ZqClustering::Distance);
}

std::vector<std::vector<TargetCandidateManagerDetection>> TargetCandidateManagerClustering::ComputeClusters(
    const std::vector<TargetCandidateManagerDetection>& detections, ZqAngle<float> angle) {
  const std::vector<int> labels = ClusterLabels(detections, angle);
  int highest = 0;
  for (int label : labels) highest = std::max(highest, label);
  std::vector<std::vector<TargetCandidateManagerDetection>> clusters(static_cast<size_t>(highest));
  for (size_t k = 0; k < labels.size(); ++k) {
    clusters.at(static_cast<size_t>(labels[k] - 1)).push_back(detections.at(k));
  }
  return clusters;
}

ZqPoint3<float> TargetCandidateManagerClustering::ComputeCentroid(const std::vector<ZqPoint3<float>>& positions,
                                                                  const std::vector<double>& weights) {
  if (positions.empty() || weights.size() < positions.size()) {
    throw std::out_of_range("vector");
  }
  double total = 0.0;
  for (size_t k = 0; k < positions.size(); ++k) total += weights[k];
  ZqPoint3<float> sum;
  if (total > kMinimumWeight) {
    for (size_t k = 0; k < positions.size(); ++k) sum += positions[k] * static_cast<float>(weights[k]);
    return sum / static_cast<float>(total);
  }
  for (const ZqPoint3<float>& position : positions) sum += position;
  return sum / static_cast<float>(positions.size());
}

double TargetCandidateManagerClustering::ComputeAverage(const std::vector<double>& values) {
  if (values.empty()) throw std::out_of_range("vector");
  double sum = 0.0;
  for (double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

ZqTimestamp TargetCandidateManagerClustering::GetLatestStamp(
    const std::vector<TargetCandidateManagerDetection>& detections) {
  if (detections.empty()) throw std::out_of_range("vector");
  ZqTimestamp latest = detections.front().timestamp;
  for (const TargetCandidateManagerDetection& detection : detections) {
    if (latest < detection.timestamp) latest = detection.timestamp;
  }
  return latest;
}

TargetCandidateManagerClustering::DetectionToCandidateAssignment TargetCandidateManagerClustering::ComputeAssignment(
    const std::vector<AssignmentCandidate>& candidates, const std::vector<ZqPoint3<float>>& detections) {
  // The two passes of ComputeAssignmentInternal with their indices translated, written straight
  // into one result.
  GatedCandidates active;
  GatedCandidates inactive;
  std::vector<size_t> activeIndices;
  std::vector<size_t> inactiveIndices;
  const auto activeCount = static_cast<size_t>(
      std::count_if(candidates.begin(), candidates.end(), [](const AssignmentCandidate& c) { return c.isActive; }));
  active.reserve(activeCount);
  activeIndices.reserve(activeCount);
  inactive.reserve(candidates.size() - activeCount);
  inactiveIndices.reserve(candidates.size() - activeCount);
  for (size_t k = 0; k < candidates.size(); ++k) {
    const AssignmentCandidate& candidate = candidates[k];
    (candidate.isActive ? active : inactive).emplace_back(candidate.position, candidate.maxAngle);
    (candidate.isActive ? activeIndices : inactiveIndices).push_back(k);
  }
  DetectionToCandidateAssignment result;
  result.assignments.reserve(std::min(candidates.size(), detections.size()));
  // One pass over the candidates of a list and the detections left: the pairs, and the list's
  // candidates left over; the detections taken are marked.
  std::vector<char> taken(std::max(active.size(), inactive.size()));
  std::vector<char> detectionTaken(detections.size(), 0);
  const auto pass = [&](const GatedCandidates& list, const std::vector<size_t>& indices,
                        const std::vector<size_t>& detectionIndices, const std::vector<ZqPoint3<float>>& positions) {
    std::fill(taken.begin(), taken.end(), 0);
    if (!list.empty() && !positions.empty()) {
      for (const auto& [detection, candidate] : ThresholdAssignment(list, positions)) {
        const size_t d = CheckedAt(detectionIndices, detection);
        result.assignments.emplace_back(d, CheckedAt(indices, candidate));
        detectionTaken[d] = 1;
        taken[candidate] = 1;
      }
    }
    for (size_t k = 0; k < list.size(); ++k) {
      if (!taken[k]) result.unassignedCandidates.insert(indices[k]);
    }
  };
  pass(active, activeIndices, Iota(detections.size()), detections);
  std::vector<size_t> remaining;
  std::vector<ZqPoint3<float>> remainingPositions;
  for (size_t k = 0; k < detections.size(); ++k) {
    if (!detectionTaken[k]) {
      remaining.push_back(k);
      remainingPositions.push_back(detections[k]);
    }
  }
  pass(inactive, inactiveIndices, remaining, remainingPositions);
  for (size_t k : remaining) {
    if (!detectionTaken[k]) result.unassignedDetections.insert(result.unassignedDetections.end(), k);
  }
  return result;
}

TargetCandidateManagerClustering::DetectionToCandidateAssignment
TargetCandidateManagerClustering::ComputeAssignmentInternal(const GatedCandidates& candidates,
                                                            const std::vector<ZqPoint3<float>>& detections) {
  DetectionToCandidateAssignment result;
  if (candidates.empty()) {
    for (size_t k = 0; k < detections.size(); ++k) result.unassignedDetections.insert(k);
    return result;
  }
  if (detections.empty()) {
    for (size_t k = 0; k < candidates.size(); ++k) result.unassignedCandidates.insert(k);
    return result;
  }
  result.assignments = ThresholdAssignment(candidates, detections);
  std::vector<bool> detectionTaken(detections.size(), false);
  std::vector<bool> candidateTaken(candidates.size(), false);
  for (const auto& [detection, candidate] : result.assignments) {
    detectionTaken[detection] = true;
    candidateTaken[candidate] = true;
  }
  for (size_t k = 0; k < detections.size(); ++k) {
    if (!detectionTaken[k]) result.unassignedDetections.insert(k);
  }
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (!candidateTaken[k]) result.unassignedCandidates.insert(k);
  }
  return result;
}

ZqMatrix<double> TargetCandidateManagerClustering::GatedCosts(const GatedCandidates& candidates,
                                                              const std::vector<ZqPoint3<float>>& detections) {
  return GatedMatrix(candidates, detections, true);
}

std::vector<std::pair<size_t, size_t>> TargetCandidateManagerClustering::ThresholdAssignment(
    const GatedCandidates& candidates, const std::vector<ZqPoint3<float>>& detections) {
  // Which pairs the gates allow decides a single choice; the angles matter only to the solver.
  std::vector<std::pair<size_t, size_t>> single;
  ZqMatrix<double> costs = GatedMatrix(candidates, detections, false);
  if (SingleChoices(costs, single)) return single;
  // The gated costs: the pairs known to lie within their gates take their angles (a pair whose
  // angle is 0 takes it again).
  TakeAngles(costs, candidates, detections, kWithinGate);
  ZqHungarian<double> solver(costs);
  const ZqHungarian<double>::Assignment solution = solver.MinimalCostAssignment();
  std::vector<std::pair<int, int>> pairs(solution.begin(), solution.end());
  return FilterMinimalCostAssignment(costs, std::move(pairs));
}

bool TargetCandidateManagerClustering::SingleChoices(const ZqMatrix<double>& costs,
                                                     std::vector<std::pair<size_t, size_t>>& pairs) {
  // ZqHungarian works on the side with fewer lines (the detections unless there are more of them
  // than candidates). When each of its lines holds one allowed cost, each in a line of its own
  // across, its row reduction leaves that cost's zero alone in its line (the largest double less
  // an angle is the largest double), every zero is starred at once and each line is covered: it
  // gives exactly those pairs, by line, with nothing for the filter to drop.
  const int rows = costs.GetNumberOfRows();
  const int columns = costs.GetNumberOfColumns();
  const bool byCandidate = rows > columns;
  const int lines = byCandidate ? columns : rows;
  const int across = byCandidate ? rows : columns;
  pairs.clear();
  if (lines == 0) return true;
  std::vector<char> taken(static_cast<size_t>(across), 0);
  pairs.reserve(static_cast<size_t>(lines));
  const double* const first = &costs.At(0, 0);
  const auto stride = static_cast<size_t>(costs.GetRowStride()) / sizeof(double);
  const size_t lineStep = byCandidate ? 1 : stride;
  const size_t acrossStep = byCandidate ? stride : 1;
  for (int line = 0; line < lines; ++line) {
    int chosen = -1;
    const double* values = first + static_cast<size_t>(line) * lineStep;
    for (int k = 0; k < across; ++k) {
      const double cost = values[static_cast<size_t>(k) * acrossStep];
      if (cost < kForbidden) {
        if (chosen >= 0) return false;
        chosen = k;
      }
    }
    if (chosen < 0 || taken[static_cast<size_t>(chosen)]) return false;
    taken[static_cast<size_t>(chosen)] = 1;
    if (byCandidate) {
      pairs.emplace_back(static_cast<size_t>(chosen), static_cast<size_t>(line));
    } else {
      pairs.emplace_back(static_cast<size_t>(line), static_cast<size_t>(chosen));
    }
  }
  return true;
}

std::vector<std::pair<size_t, size_t>> TargetCandidateManagerClustering::ThresholdAssignment2(
    const GatedCandidates& candidates, const std::vector<ZqPoint3<float>>& detections) {
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < detections.size(); ++i) {
    for (size_t j = 0; j < candidates.size(); ++j) {
      if (detections[i].Angle(candidates[j].first).Rad() < candidates[j].second.Rad()) pairs.emplace_back(i, j);
    }
  }
  return pairs;
}

std::vector<std::pair<size_t, size_t>> TargetCandidateManagerClustering::FilterMinimalCostAssignment(
    const ZqMatrix<double>& costs, std::vector<std::pair<int, int>> assignment) {
  std::vector<std::pair<size_t, size_t>> kept;
  kept.reserve(assignment.size());
  for (const auto& [row, column] : assignment) {
    if (costs.At(row, column) < kForbidden) kept.emplace_back(static_cast<size_t>(row), static_cast<size_t>(column));
  }
  return kept;
}

TargetCandidateManagerClustering::DetectionToCandidateAssignment
TargetCandidateManagerClustering::TranslateAssignmentIndices(const DetectionToCandidateAssignment& assignment,
                                                             const std::vector<size_t>& candidateIndices,
                                                             const std::vector<size_t>& detectionIndices) {
  DetectionToCandidateAssignment translated;
  for (const auto& [detection, candidate] : assignment.assignments) {
    translated.assignments.emplace_back(CheckedAt(detectionIndices, detection), CheckedAt(candidateIndices, candidate));
  }
  for (size_t detection : assignment.unassignedDetections) {
    translated.unassignedDetections.insert(CheckedAt(detectionIndices, detection));
  }
  for (size_t candidate : assignment.unassignedCandidates) {
    translated.unassignedCandidates.insert(CheckedAt(candidateIndices, candidate));
  }
  return translated;
}
