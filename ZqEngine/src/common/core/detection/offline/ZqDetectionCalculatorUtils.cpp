#include <core/detection/offline/ZqDetectionCalculatorUtils.h>

#include <algorithm>
#include <stdexcept>

namespace ZqDetectionCalculatorUtils {

ZqLabels::Tracks GetZqLabelTracksFromDetection(const ZqDetectionCalculator::Detection& detection) {
  const std::vector<TrackPoint>& track = detection.track;
  if (track.size() < 2)
    throw std::invalid_argument("Target candidate description has track with less than two entries.");

  std::vector<double> sums(track.front().confidences.size(), 0.0);
  for (const TrackPoint& point : track) {
    const size_t n = std::min(sums.size(), point.confidences.size());
    for (size_t i = 0; i < n; ++i) sums[i] += point.confidences[i];
  }
  size_t winner = 0;
  for (size_t i = 1; i < sums.size(); ++i) {
    if (sums[i] > sums[winner]) winner = i;
  }
  const std::string& label = detection.classifiers.classNames.at(winner);
  const double threshold = detection.classifiers.thresholds.at(winner);

  std::vector<ZqTimeRange> intervals;
  bool inRun = false;
  ZqTimestamp runStart = track.front().point.timestamp;
  for (const TrackPoint& point : track) {
    const bool above = point.confidences.at(winner) > threshold;
    if (above && !inRun) runStart = point.point.timestamp;
    if (!above && inRun) intervals.emplace_back(runStart, point.point.timestamp);
    inRun = above;
  }
  if (inRun) intervals.emplace_back(runStart, track.back().point.timestamp);

  std::vector<ZqTimestamp> timestamps;
  std::vector<ZqAngle<double>> azimuths;
  std::vector<ZqAngle<double>> elevations;
  for (const TrackPoint& point : track) {
    timestamps.push_back(point.point.timestamp);
    azimuths.push_back(ZqAngle<double>::Rad(double(point.point.position.Azimuth().Rad())));
    elevations.push_back(ZqAngle<double>::Rad(double(point.point.position.Elevation().Rad())));
  }

  ZqLabels::Tracks result;
  result.labels.intervals[label] = std::move(intervals);
  result.trackPath = ZqLabelTypes::TrackPath(std::move(timestamps), std::move(azimuths), std::move(elevations), {}, {});
  return result;
}

}  // namespace ZqDetectionCalculatorUtils
