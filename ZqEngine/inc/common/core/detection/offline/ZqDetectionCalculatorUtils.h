#pragma once

#include <core/detection/offline/ZqDetectionCalculator.h>
#include <core/store/labels/ZqLabels.h>

namespace ZqDetectionCalculatorUtils {

// The track set of one offline detection: the label whose confidences sum highest over the track
// (the first of equal sums), with the intervals in which its confidence lay strictly above its
// threshold, and the track's directions as its path. Throws std::invalid_argument "Target
// candidate description has track with less than two entries." for fewer than two points, and
// std::out_of_range when the winning label, its threshold or a point's confidence is missing.
ZqLabels::Tracks GetZqLabelTracksFromDetection(const ZqDetectionCalculator::Detection& detection);

}  // namespace ZqDetectionCalculatorUtils
