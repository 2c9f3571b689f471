#include <core/detection/coverage/ZqCoverageArea.h>

#include <zqf/geometry/ZqLine2.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

ZqCoverageArea::ZqCoverageArea(std::vector<ZqAzimuthElevation<double>> points) { AddPoints(std::move(points)); }

ZqCoverageArea::ZqCoverageArea(const ZqValue& value) {
  std::vector<ZqAzimuthElevation<double>> points;
  const ZqValueList& list = value.GetValueList();
  points.reserve(list.Size());
  for (auto entry = list.Begin(); entry != list.End(); ++entry) {
    points.emplace_back(*entry);
  }
  AddPoints(std::move(points));
}

void ZqCoverageArea::AddPoints(std::vector<ZqAzimuthElevation<double>> points) {
  if (points.size() > 2 && !(points.front() == points.back())) {
    points.push_back(points.front());
  }
  if (points.size() <= 3) {
    throw std::runtime_error("Error: Coverage area polygon needs to have at least three vertices.");
  }
  std::vector<ZqAzimuthElevation<double>> allPoints = mPoints;
  std::vector<ZqPoint2<double>> polygon = mPolygon;
  for (const ZqAzimuthElevation<double>& point : points) {
    allPoints.push_back(point);
    polygon.emplace_back(point.Azimuth().Rad(), point.Elevation().Rad());
  }
  if (!IsSimplePolygon(polygon)) {
    throw std::runtime_error("Error: Coverage area polygon has intersecting edges.");
  }
  mPoints = std::move(allPoints);
  mPolygon = std::move(polygon);
}

bool ZqCoverageArea::IsSimplePolygon(const std::vector<ZqPoint2<double>>& polygon) {
  const size_t n = polygon.size();
  if (n < 4 || polygon.front() != polygon.back()) {
    return false;
  }
  std::vector<ZqLine2<double>> edges;
  edges.reserve(n - 1);
  for (size_t k = 0; k + 1 < n; ++k) {
    edges.emplace_back(polygon[k], polygon[k + 1]);
  }
  // Adjacent edges share a vertex and are never tested; nor are the first and the last edge,
  // which share the closing vertex.
  for (size_t i = 0; i + 4 <= n; ++i) {
    for (size_t j = i + 2; j + 2 <= n; ++j) {
      if (i == 0 && j == n - 2) {
        continue;
      }
      if (edges[i].Intersects(edges[j])) {
        return false;
      }
    }
  }
  return true;
}

CoverageAreaBounds ZqCoverageArea::GetBoundingBox() const {
  if (mPolygon.empty()) {
    return {};
  }
  double minX = mPolygon.front().x;
  double maxX = minX;
  double minY = mPolygon.front().y;
  double maxY = minY;
  for (const ZqPoint2<double>& p : mPolygon) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  return {ZqAngle<double>::Rad(minX), ZqAngle<double>::Rad(minY), ZqAngle<double>::Rad(maxX),
          ZqAngle<double>::Rad(maxY)};
}

bool ZqCoverageArea::AnglePairInside(const ZqAzimuthElevation<double>& direction) const {
  const double x = direction.Azimuth().Rad();
  const double y = direction.Elevation().Rad();
  bool inside = false;
  const size_t n = mPolygon.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const ZqPoint2<double>& pi = mPolygon[i];
    const ZqPoint2<double>& pj = mPolygon[j];
    if ((pi.y > y) != (pj.y > y)) {
      const double crossing = (y - pi.y) * (pj.x - pi.x) / (pj.y - pi.y) + pi.x;
      if (x < crossing) {
        inside = !inside;
      }
    }
  }
  return inside;
}

ZqCoverageArea::operator ZqValue() const {
  ZqValueList list;
  for (const ZqAzimuthElevation<double>& point : mPoints) {
    list.Add(static_cast<ZqValue>(point));
  }
  return ZqValue(std::move(list));
}

bool ZqCoverageArea::operator==(const ZqCoverageArea& other) const {
  if (mPoints.size() != other.mPoints.size()) {
    return false;
  }
  for (size_t k = 0; k < mPoints.size(); ++k) {
    if (!(mPoints[k] == other.mPoints[k])) {
      return false;
    }
  }
  return true;
}
