#pragma once

#include <core/detection/candidates/CandidateTrackPoint.h>

#include <cstdint>
#include <string>
#include <vector>

// A detector's alert level. Only the pipeline factories know which levels exist.
enum class DetectorAlertLevel : int32_t {};

// The classification of a detector's detections: one confidence threshold and one label per
// class, in the same order.
struct ClassifierSet {
  std::vector<double> thresholds;
  std::vector<std::string> classNames;

  bool operator==(const ClassifierSet&) const = default;
};

// Where a detection is, and its current confidence per class of its classifier set.
struct TrackPoint {
  CandidateTrackPoint point;
  std::vector<double> confidences;

  bool operator==(const TrackPoint&) const = default;
};
