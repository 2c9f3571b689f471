#pragma once

#include <core/detection/targets/HeatMap.h>
#include <core/spatialscanner/TargetPosition.h>

#include <zqf/geometry/ZqAngle.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ScanGridPoint;

// Peak search directly on the points of a scan grid: the test a strict local maximum must pass,
// the rule for its reported position, their configuration names, and the search itself. Stateless;
// the search reads the grid's neighbourhood cache, whose threading rule applies.
namespace TargetPositionProviderUtil {

// A maximum with level v is accepted when: "global" v > threshold; "mean" v minus the mean of its
// neighbours > threshold; "max" v minus the highest neighbour > threshold; "min" v minus the lowest
// neighbour > threshold. Any other value compares 0 with the threshold.
enum PeakDetectionType : int32_t { global = 0, mean = 1, max = 2, min = 3 };

// "noInterp": the grid point's own position; "centerOfMassInterp": x and y the mean of the
// neighbours' x and y weighted by their levels, z the peak's own; "centerOfMassResdbSquared": the
// same with weights (10^(level / 10))^2. A peak whose weights sum to 0 keeps its own position.
enum PeakInterpolationType : int32_t { noInterp = 0, centerOfMassInterp = 1, centerOfMassResdbSquared = 2 };

// Exact, case-sensitive names. Unknown ones throw std::runtime_error "<signature>: Unknown
// peakDetectionSchemeStr '<name>'" (or peakInterpolationSchemeStr), unknown values "<signature>:
// Unknown PeakDetectionType '<n>'" (or PeakInterpolationType).
PeakDetectionType GetPeakDetectionTypeFromStr(std::string name);
std::string GetPeakDetectionTypeStrFromType(PeakDetectionType type);
PeakInterpolationType GetPeakInterpolationTypeFromStr(std::string name);
std::string GetPeakInterpolationTypeStrFromType(PeakInterpolationType type);

// The strict local maxima of the heat map on the points (the grid's points in index order; the
// i-th value is the i-th point's level), in point order, each with strength 1. Edge points and
// points below minimumLevel are skipped; a point's neighbourhood is
// ScanGridPoint::GetNeighbours(neighbourhood, false). Throws std::runtime_error
// "TargetPositionProviderUtil::LocalMaxima: the heat map holds <n> values for <m> grid points"
// when a point or a neighbour has no value.
std::vector<TargetPosition> LocalMaxima(float threshold, PeakDetectionType detection, const HeatMap& heatMap,
                                        ZqAngle<float> neighbourhood,
                                        const std::vector<std::shared_ptr<const ScanGridPoint>>& points,
                                        PeakInterpolationType interpolation, std::optional<float> minimumLevel);

}  // namespace TargetPositionProviderUtil
