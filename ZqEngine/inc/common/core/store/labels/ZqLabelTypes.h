#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The annotations of a recording: named labels over time ranges, and the paths of tracked sound
// sources. Plain copyable values without locks; one thread at a time per value.
namespace ZqLabelTypes {

// Label names (byte-wise order) and the time ranges in which each applies. Ranges are kept as
// given: nothing sorts, merges or checks them. A range contains t when start <= t <= end.
struct LabelsIntervals {
  std::map<std::string, std::vector<ZqTimeRange>> intervals;

  // The labels with a range containing t, in label order, each once.
  std::vector<std::string> GetActiveLabels(ZqTimestamp t) const;
  // The smallest start of all ranges; ZqTimestamp::DistantFuture() when there is none.
  ZqTimestamp GetOldestTimestamp() const;
  // The largest end of all ranges, never below ZqTimestamp::DistantPast() (0).
  ZqTimestamp GetNewestTimestamp() const;
  // Every range, label by label, each label's in stored order.
  std::vector<ZqTimeRange> GetAllTimeRanges() const;
  // Moves the parts of the ranges from t on into the result and keeps those up to t: a range
  // that holds t is cut into [start, t] here and [t, end] there. Every label stays here; the
  // result holds the labels that received a range.
  LabelsIntervals Split(ZqTimestamp t);

  bool operator==(const LabelsIntervals&) const = default;
};

// The path of one tracked sound source as columns of equal length, one row per timestamp
// (non-decreasing). Distances are in metres; an empty distance column means the track has none.
struct TrackPath {
  struct Position {
    ZqAngle<double> azimuth;
    ZqAngle<double> elevation;
    std::optional<double> distance;  // metres; absent when the track has no distances
  };

  std::vector<ZqTimestamp> timestamps;
  std::vector<ZqAngle<double>> relativeAzimuths;
  std::vector<ZqAngle<double>> relativeElevations;
  std::vector<double> relativeDistances;
  std::map<std::string, std::vector<double>> additionalColumns;
  // Where GetPosition found its last segment: a search hint only, never part of equality.
  mutable std::size_t lastSegmentIndex = 0;

  TrackPath() = default;
  // Throws std::invalid_argument "ZqLabelTypes::Track: Track data sizes are not equal" when the
  // azimuths, the elevations or an additional column differ in length from the timestamps, or
  // the distances are neither empty nor as many.
  TrackPath(std::vector<ZqTimestamp> timestamps, std::vector<ZqAngle<double>> relativeAzimuths,
            std::vector<ZqAngle<double>> relativeElevations, std::vector<double> relativeDistances,
            std::map<std::string, std::vector<double>> additionalColumns);

  bool HasDistances() const { return !relativeDistances.empty(); }

  // The position at t, interpolated between the neighbouring rows (angles as plain degree
  // values, no wrap-around). Throws std::invalid_argument "Timestamp is outside track
  // boundaries" for t outside [first, last] or a track without rows.
  Position GetPosition(ZqTimestamp t) const;
  // Drops the rows after t (rows at t stay).
  void RemoveElementsAfter(ZqTimestamp t);
  // Drops the rows at or before t.
  void RemoveElementsBefore(ZqTimestamp t);
  // Add a row before the first or after the last one; the order of t is the caller's business.
  // `values` must name exactly the track's additional columns, else std::invalid_argument
  // "ZqLabelTypes::TrackPath::InsertAtFront: Additional columns do not match the track's
  // additional columns" (InsertAtBack likewise); a track with distances needs a position with one
  // (std::bad_optional_access). On failure the track is unchanged.
  void InsertAtFront(ZqTimestamp t, const Position& position, const std::map<std::string, double>& values);
  void InsertAtBack(ZqTimestamp t, const Position& position, const std::map<std::string, double>& values);
  // Cuts the track at t: this keeps [start, t], the result runs [t, end]; both get an
  // interpolated row at t. Throws as GetPosition before anything changes.
  TrackPath Split(ZqTimestamp t);

  // Columns compared exactly, the search hint left out.
  bool operator==(const TrackPath& other) const;
};

}  // namespace ZqLabelTypes
