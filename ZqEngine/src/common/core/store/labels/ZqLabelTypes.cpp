/*
 * Holds labels as named time ranges and a track as parallel columns, one row per timestamp, and
 * cuts both at a point in time. Lookups and cuts on a track rest on a binary search over its
 * timestamps, which therefore must be in ascending order; the code here does not check that order.
 * Between two rows, values are interpolated linearly by elapsed time. Each change to a track has
 * to touch every column alike, so that one index means the same row everywhere.
 */
#include <core/store/labels/ZqLabelTypes.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace ZqLabelTypes {

namespace {

// Between a and b by f; never past b for 0 <= f < 1, exact at the ends.
double LerpLabelValue(double a, double b, double f) {
  if ((a <= 0 && 0 <= b) || (b <= 0 && 0 <= a)) return a + f * (b - a);
  if (f == 1) return b;
  const double x = a + f * (b - a);
  // Rounding can push x slightly past b, so it is cut off at b on the side f lies on. For a = 2, b
  // = 4, f = 0.25, x is 2.5 and min(4, 2.5) keeps it; for a = 4, b = 2 the direction turns and
  // max(2, 3.5) keeps 3.5.
  return (f > 1) == (b > a) ? std::max(b, x) : std::min(b, x);
}

ZqAngle<double> LerpAngle(ZqAngle<double> a, ZqAngle<double> b, double f) {
  return ZqAngle<double>::Deg(LerpLabelValue(a.Deg(), b.Deg(), f));
}

// later - earlier in nanoseconds for later >= earlier, also across the whole 64-bit range.
double ElapsedNanoseconds(ZqTimestamp earlier, ZqTimestamp later) {
  // The subtraction is unsigned because a signed one could overflow for instants far apart.
  // Wrapping gives the right distance across zero too: from -5 to 3 it is 8.
  return static_cast<double>(static_cast<uint64_t>(later.GetNanoSeconds()) -
                             static_cast<uint64_t>(earlier.GetNanoSeconds()));
}

// The fraction of t between two row instants (from <= t < to), each difference taken in whole
// nanoseconds.
double TimeFraction(ZqTimestamp t, ZqTimestamp from, ZqTimestamp to) {
  // Needs from < to, or it divides by zero. Callers get this from UpperBound, whose row is
  // strictly later than t while the row before it is not. For t = 150 between 100 and 300 the
  // result is a quarter.
  return (ElapsedNanoseconds(from, t) * 1e-9) / (ElapsedNanoseconds(from, to) * 1e-9);
}

// Index of the first timestamp later than t, counted from the start of the vector even when the
// search begins at from; the size if there is none. Rows at t itself fall before it: for 10, 20,
// 20, 30 and t = 20 it is 3.
std::size_t UpperBound(const std::vector<ZqTimestamp>& timestamps, std::size_t from, ZqTimestamp t) {
  return static_cast<std::size_t>(
      std::upper_bound(timestamps.begin() + static_cast<std::ptrdiff_t>(from), timestamps.end(), t) -
      timestamps.begin());
}

template <typename T>
void KeepFirst(std::vector<T>& column, std::size_t count) {
  // The size check keeps an empty distance column empty, where a bare resize would fill it with
  // zeros.
  if (column.size() > count) column.resize(count);
}

template <typename T>
void DropFirst(std::vector<T>& column, std::size_t count) {
  // The count is capped at the column's size because the distance column may be empty while the
  // others have rows.
  column.erase(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(std::min(count, column.size())));
}

[[noreturn]] void ThrowOutsideTrack() { throw std::invalid_argument("Timestamp is outside track boundaries"); }

}  // namespace

std::vector<std::string> LabelsIntervals::GetActiveLabels(ZqTimestamp t) const {
  std::vector<std::string> active;
  for (const auto& [name, ranges] : intervals) {
    if (std::any_of(ranges.begin(), ranges.end(), [t](const ZqTimeRange& r) { return r.TimestampWithinRange(t); })) {
      active.push_back(name);
    }
  }
  return active;
}

// Without a single range this returns DistantFuture, and GetNewestTimestamp returns DistantPast,
// so the oldest then lies after the newest.
ZqTimestamp LabelsIntervals::GetOldestTimestamp() const {
  ZqTimestamp oldest = ZqTimestamp::DistantFuture();
  for (const auto& entry : intervals) {
    for (const ZqTimeRange& range : entry.second) oldest = std::min(oldest, range.GetStart());
  }
  return oldest;
}

ZqTimestamp LabelsIntervals::GetNewestTimestamp() const {
  ZqTimestamp newest = ZqTimestamp::DistantPast();
  for (const auto& entry : intervals) {
    for (const ZqTimeRange& range : entry.second) newest = std::max(newest, range.GetEnd());
  }
  return newest;
}

// Ranges come grouped by label, neither sorted by time across labels nor merged where they
// overlap.
std::vector<ZqTimeRange> LabelsIntervals::GetAllTimeRanges() const {
  std::vector<ZqTimeRange> all;
  for (const auto& entry : intervals) all.insert(all.end(), entry.second.begin(), entry.second.end());
  return all;
}

// Keeps the part up to t here and returns the part from t on. A range that touches t, even with
// just an end, goes to both sides: 10 to 20 cut at 20 stays whole here and adds 20 to 20 to the
// result.
LabelsIntervals LabelsIntervals::Split(ZqTimestamp t) {
  LabelsIntervals later;
  for (auto& [name, ranges] : intervals) {
    std::vector<ZqTimeRange> kept;
    for (const ZqTimeRange& range : ranges) {
      if (range.GetEnd() < t) {
        kept.push_back(range);
      } else if (t < range.GetStart()) {
        later.intervals[name].push_back(range);
      } else {
        kept.emplace_back(range.GetStart(), t);
        later.intervals[name].emplace_back(t, range.GetEnd());
      }
    }
    // A label whose ranges all moved stays here with an empty list, while the result has entries
    // only for labels that received a range.
    ranges = std::move(kept);
  }
  return later;
}

TrackPath::TrackPath(std::vector<ZqTimestamp> timestamps_, std::vector<ZqAngle<double>> relativeAzimuths_,
                     std::vector<ZqAngle<double>> relativeElevations_, std::vector<double> relativeDistances_,
                     std::map<std::string, std::vector<double>> additionalColumns_)
    : timestamps(std::move(timestamps_)),
      relativeAzimuths(std::move(relativeAzimuths_)),
      relativeElevations(std::move(relativeElevations_)),
      relativeDistances(std::move(relativeDistances_)),
      additionalColumns(std::move(additionalColumns_)) {
  // The checks read the members, since the parameters have been moved from. An empty distance
  // column is accepted and means the track has no distances.
  const std::size_t rows = timestamps.size();
  const bool columnsMatch = std::all_of(additionalColumns.begin(), additionalColumns.end(),
                                        [rows](const auto& column) { return column.second.size() == rows; });
  if (relativeAzimuths.size() != rows || relativeElevations.size() != rows ||
      (!relativeDistances.empty() && relativeDistances.size() != rows) || !columnsMatch) {
    throw std::invalid_argument("ZqLabelTypes::Track: Track data sizes are not equal");
  }
}

TrackPath::Position TrackPath::GetPosition(ZqTimestamp t) const {
  const std::size_t n = timestamps.size();
  if (n == 0 || t < timestamps.front() || timestamps.back() < t) ThrowOutsideTrack();
  std::size_t u = n;
  bool found = false;
  if (lastSegmentIndex < n) {
    // Lookups often move forward, so the search starts at the last segment found. If t went back,
    // the row before u is later than t and the whole track is searched: with rows 10, 20, 30, 40,
    // a last index of 2 and t = 15, u is 2, but row 1 is 20, so the second search gives 1. The
    // same test catches an index left over from before rows were changed.
    u = UpperBound(timestamps, lastSegmentIndex, t);
    found = u > 0 && !(t < timestamps[u - 1]);
  }
  if (!found) u = UpperBound(timestamps, 0, t);
  // Cannot wrap below zero: t is not before the first row, so u is at least 1.
  lastSegmentIndex = u - 1;
  Position position;
  // Here t equals the last timestamp, and there is no next row to interpolate towards.
  if (u == n) {
    position.azimuth = relativeAzimuths[n - 1];
    position.elevation = relativeElevations[n - 1];
    if (HasDistances()) position.distance = relativeDistances[n - 1];
    return position;
  }
  const std::size_t i = u - 1;
  const double f = TimeFraction(t, timestamps[i], timestamps[u]);
  position.azimuth = LerpAngle(relativeAzimuths[i], relativeAzimuths[u], f);
  position.elevation = LerpAngle(relativeElevations[i], relativeElevations[u], f);
  if (HasDistances()) position.distance = LerpLabelValue(relativeDistances[i], relativeDistances[u], f);
  return position;
}

void TrackPath::RemoveElementsAfter(ZqTimestamp t) {
  const std::size_t u = UpperBound(timestamps, 0, t);
  KeepFirst(timestamps, u);
  KeepFirst(relativeAzimuths, u);
  KeepFirst(relativeElevations, u);
  KeepFirst(relativeDistances, u);
  for (auto& column : additionalColumns) KeepFirst(column.second, u);
}

// Drops rows at t as well as earlier ones. Split relies on this, as it then puts its own row for t
// at the front.
void TrackPath::RemoveElementsBefore(ZqTimestamp t) {
  const std::size_t u = UpperBound(timestamps, 0, t);
  if (u == 0) return;
  DropFirst(timestamps, u);
  DropFirst(relativeAzimuths, u);
  DropFirst(relativeElevations, u);
  DropFirst(relativeDistances, u);
  for (auto& column : additionalColumns) DropFirst(column.second, u);
}

namespace {

// Checks a row before it is inserted; the distance to store, if the track keeps distances.
std::optional<double> CheckedInsertion(const TrackPath& track, const TrackPath::Position& position,
                                       const std::map<std::string, double>& values, const char* operation) {
  // Equal counts plus every column name found in values mean that both hold exactly the same
  // names.
  bool matches = values.size() == track.additionalColumns.size();
  for (const auto& column : track.additionalColumns) matches = matches && values.count(column.first) == 1;
  if (!matches) {
    throw std::invalid_argument(std::string("ZqLabelTypes::TrackPath::") + operation +
                                ": Additional columns do not match the track's additional columns");
  }
  if (!track.HasDistances()) return std::nullopt;
  return position.distance.value();
}

}  // namespace

void TrackPath::InsertAtFront(ZqTimestamp t, const Position& position, const std::map<std::string, double>& values) {
  // Runs before the first column is touched, so a rejected row leaves the columns equally long.
  // The time is not checked: t must not be later than the first row, or the searches stop working.
  const std::optional<double> distance = CheckedInsertion(*this, position, values, "InsertAtFront");
  timestamps.insert(timestamps.begin(), t);
  relativeAzimuths.insert(relativeAzimuths.begin(), position.azimuth);
  relativeElevations.insert(relativeElevations.begin(), position.elevation);
  if (distance) relativeDistances.insert(relativeDistances.begin(), *distance);
  for (auto& [name, column] : additionalColumns) column.insert(column.begin(), values.at(name));
}

void TrackPath::InsertAtBack(ZqTimestamp t, const Position& position, const std::map<std::string, double>& values) {
  const std::optional<double> distance = CheckedInsertion(*this, position, values, "InsertAtBack");
  timestamps.push_back(t);
  relativeAzimuths.push_back(position.azimuth);
  relativeElevations.push_back(position.elevation);
  if (distance) relativeDistances.push_back(*distance);
  for (auto& [name, column] : additionalColumns) column.push_back(values.at(name));
}

TrackPath TrackPath::Split(ZqTimestamp t) {
  const std::size_t n = timestamps.size();
  if (n == 0 || t < timestamps.front() || timestamps.back() < t) ThrowOutsideTrack();
  const std::size_t u = UpperBound(timestamps, 0, t);
  // The row at t is worked out while all rows are still present, because the cuts below remove its
  // neighbours. Rows 10, 20, 30 cut at 25 become 10, 20, 25 here and 25, 30 in the result.
  const Position position = GetPosition(t);
  std::map<std::string, double> values;
  for (const auto& [name, column] : additionalColumns) {
    values[name] = u == n ? column[n - 1]
                          : LerpLabelValue(column[u - 1], column[u], TimeFraction(t, timestamps[u - 1], timestamps[u]));
  }
  TrackPath later(timestamps, relativeAzimuths, relativeElevations, relativeDistances, additionalColumns);
  later.RemoveElementsBefore(t);
  later.InsertAtFront(t, position, values);
  RemoveElementsAfter(t);
  InsertAtBack(t, position, values);
  return later;
}

// Leaves out lastSegmentIndex, so a mere lookup does not make two equal tracks differ.
bool TrackPath::operator==(const TrackPath& other) const {
  return timestamps == other.timestamps && relativeAzimuths == other.relativeAzimuths &&
         relativeElevations == other.relativeElevations && relativeDistances == other.relativeDistances &&
         additionalColumns == other.additionalColumns;
}

}  // namespace ZqLabelTypes
