/*
 * Holds one point of a scan grid and finds the points around it, up to a given angle, by walking
 * the links between neighbours. GetNeighbours answers from a cache kept in the point and starts
 * the recursive walk only for a new combination of angle and boundary flag. The walk hands its
 * origin and the previous point along, so each step can tell whether it still moves outwards.
 */
#include <core/spatialscanner/ScanGridPoint.h>

#include <utility>

ScanGridPoint::ScanGridPoint(int index, int horizontalIndex, int verticalIndex, ZqPoint3<float> position,
                             std::vector<ZqPoint3<float>> coverageArea, bool isEdgePoint)
    : mIndex(index),
      mHorizontalIndex(horizontalIndex),
      mVerticalIndex(verticalIndex),
      mPosition(position),
      mCoverageArea(std::move(coverageArea)),
      mIsEdgePoint(isEdgePoint) {}

std::string ScanGridPoint::NeighbourCacheKey(ZqAngle<float> maxAngle, bool boundaryOnly) {
  // Hundredths of a degree in single precision, truncated: angles closer than 0.01 degrees
  // may share a key.
  const float hundredths = maxAngle.Deg() * 100.0f;
  // The suffix keeps the two kinds of result apart: 2.5 degrees gives "250_0" for the full set and
  // "250_1" for the boundary.
  return std::to_string(static_cast<long long>(hundredths)) + (boundaryOnly ? "_1" : "_0");
}

ScanGridPoint::PointSet ScanGridPoint::GetNeighbours(ZqAngle<float> maxAngle, bool boundaryOnly) const {
  const std::string key = NeighbourCacheKey(maxAngle, boundaryOnly);
  if (const auto cached = mNeighbourCache.find(key); cached != mNeighbourCache.end()) {
    return cached->second;
  }
  PointSet result = GetNeighboursRecursively(maxAngle, this, this, boundaryOnly);
  mNeighbourCache.emplace(key, result);
  return result;
}

ScanGridPoint::PointSet ScanGridPoint::GetNeighboursRecursively(ZqAngle<float> maxAngle, const ScanGridPoint* origin,
                                                                const ScanGridPoint* previous,
                                                                bool boundaryOnly) const {
  const ZqPoint3<float> centre = origin->GetPosition();
  const ZqAngle<float> reference = centre.Angle(previous->GetPosition());
  PointSet result;
  for (const ScanGridPoint* neighbour : mNeighbours) {
    const ZqAngle<float> angle = centre.Angle(neighbour->GetPosition());
    // A point past maxAngle is kept but not walked from, so it closes the search. With
    // boundaryOnly set, the points inside only lead the walk to this outer ring.
    if (angle > maxAngle) {
      result.insert(neighbour);
    } else if (angle > reference) {
      if (!boundaryOnly) {
        result.insert(neighbour);
      }
      // Each step of a path lies farther from the origin than the point two steps before it,
      // so the walk ends.
      const PointSet further = neighbour->GetNeighboursRecursively(maxAngle, origin, this, boundaryOnly);
      result.insert(further.begin(), further.end());
    }
  }
  return result;
}
