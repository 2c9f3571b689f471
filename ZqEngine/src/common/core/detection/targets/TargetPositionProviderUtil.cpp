#include <core/detection/targets/TargetPositionProviderUtil.h>

#include <core/spatialscanner/ScanGridPoint.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace TargetPositionProviderUtil {

namespace {

struct DetectionName {
  PeakDetectionType type;
  const char* name;
};
constexpr DetectionName kDetectionNames[] = {{global, "global"}, {mean, "mean"}, {max, "max"}, {min, "min"}};

struct InterpolationName {
  PeakInterpolationType type;
  const char* name;
};
constexpr InterpolationName kInterpolationNames[] = {{noInterp, "noInterp"},
                                                     {centerOfMassInterp, "centerOfMassInterp"},
                                                     {centerOfMassResdbSquared, "centerOfMassResdbSquared"}};

[[noreturn]] void RefuseHeatMap(size_t values, size_t points) {
  throw std::runtime_error("TargetPositionProviderUtil::LocalMaxima: the heat map holds " + std::to_string(values) +
                           " values for " + std::to_string(points) + " grid points");
}

}  // namespace

PeakDetectionType GetPeakDetectionTypeFromStr(std::string name) {
  for (const DetectionName& entry : kDetectionNames) {
    if (name == entry.name) return entry.type;
  }
  throw std::runtime_error(
      "TargetPositionProviderUtil::PeakDetectionType "
      "TargetPositionProviderUtil::GetPeakDetectionTypeFromStr(std::string): Unknown peakDetectionSchemeStr '" +
      name + "'");
}

std::string GetPeakDetectionTypeStrFromType(PeakDetectionType type) {
  for (const DetectionName& entry : kDetectionNames) {
    if (type == entry.type) return entry.name;
  }
  throw std::runtime_error(
      "std::string "
      "TargetPositionProviderUtil::GetPeakDetectionTypeStrFromType(TargetPositionProviderUtil::PeakDetectionType): "
      "Unknown PeakDetectionType '" +
      std::to_string(static_cast<int32_t>(type)) + "'");
}

PeakInterpolationType GetPeakInterpolationTypeFromStr(std::string name) {
  for (const InterpolationName& entry : kInterpolationNames) {
    if (name == entry.name) return entry.type;
  }
  throw std::runtime_error(
      "TargetPositionProviderUtil::PeakInterpolationType "
      "TargetPositionProviderUtil::GetPeakInterpolationTypeFromStr(std::string): Unknown peakInterpolationSchemeStr '" +
      name + "'");
}

std::string GetPeakInterpolationTypeStrFromType(PeakInterpolationType type) {
  for (const InterpolationName& entry : kInterpolationNames) {
    if (type == entry.type) return entry.name;
  }
  throw std::runtime_error(
      "std::string TargetPositionProviderUtil::GetPeakInterpolationTypeStrFromType(PeakInterpolationType): Unknown "
      "PeakInterpolationType '" +
      std::to_string(static_cast<int32_t>(type)) + "'");
}

std::vector<TargetPosition> LocalMaxima(float threshold, PeakDetectionType detection, const HeatMap& heatMap,
                                        ZqAngle<float> neighbourhood,
                                        const std::vector<std::shared_ptr<const ScanGridPoint>>& points,
                                        PeakInterpolationType interpolation, std::optional<float> minimumLevel) {
  const std::vector<float>& values = heatMap.values;
  if (values.size() < points.size()) {
    RefuseHeatMap(values.size(), points.size());
  }
  std::vector<TargetPosition> result;
  for (size_t i = 0; i < points.size(); ++i) {
    const ScanGridPoint& point = *points[i];
    if (point.IsEdgePoint()) continue;
    const float v = values[i];
    if (minimumLevel && *minimumLevel > v) continue;

    const ScanGridPoint::PointSet neighbours = point.GetNeighbours(neighbourhood, false);
    bool isMaximum = true;
    float sum = 0.0f;
    float highest = -std::numeric_limits<float>::max();
    float lowest = std::numeric_limits<float>::max();
    for (const ScanGridPoint* neighbour : neighbours) {
      const auto index = static_cast<size_t>(neighbour->GetIndex());
      if (index >= values.size()) RefuseHeatMap(values.size(), index + 1);
      const float level = values[index];
      if (level >= v) {
        isMaximum = false;
        break;
      }
      sum += level;
      highest = std::max(highest, level);
      lowest = std::min(lowest, level);
    }
    if (!isMaximum) continue;

    float excess = 0.0f;
    switch (detection) {
      case global:
        excess = v;
        break;
      case mean:
        excess = v - sum / static_cast<float>(neighbours.size());
        break;
      case max:
        excess = v - highest;
        break;
      case min:
        excess = v - lowest;
        break;
    }
    if (!(excess > threshold)) continue;

    ZqPoint3<float> position = point.GetPosition();
    if (interpolation == centerOfMassInterp || interpolation == centerOfMassResdbSquared) {
      float x = 0.0f;
      float y = 0.0f;
      float total = 0.0f;
      for (const ScanGridPoint* neighbour : neighbours) {
        const float level = values[static_cast<size_t>(neighbour->GetIndex())];
        float weight = level;
        if (interpolation == centerOfMassResdbSquared) {
          const float power = std::pow(10.0f, 0.1f * level);
          weight = power * power;
        }
        const ZqPoint3<float> p = neighbour->GetPosition();
        x += weight * p.x;
        y += weight * p.y;
        total += weight;
      }
      // Without weight there is no centre to move to: the grid point stays.
      if (total != 0.0f) {
        const float inverse = 1.0f / total;
        position = ZqPoint3<float>(x * inverse, y * inverse, position.z);
      }
    }
    result.push_back(TargetPosition{position, 1.0f});
  }
  return result;
}

}  // namespace TargetPositionProviderUtil
