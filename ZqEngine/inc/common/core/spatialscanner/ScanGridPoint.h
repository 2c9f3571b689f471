#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// One direction of a scan grid: the centre of an azimuth-elevation cell placed at the grid
// radius, the four corners of its cell, its direct neighbours in the grid and whether it lies on
// the grid's edge. Made and linked by its ScanGrid; read-only afterwards except for the cache of
// neighbourhood queries. Neighbour pointers never own and point into the same grid.
class ScanGridPoint {
 public:
  // Points of a neighbourhood; their order carries no meaning.
  using PointSet = std::set<const ScanGridPoint*>;

  ScanGridPoint(int index, int horizontalIndex, int verticalIndex, ZqPoint3<float> position,
                std::vector<ZqPoint3<float>> coverageArea, bool isEdgePoint);

  // row x azimuth count + column.
  int GetIndex() const { return mIndex; }
  // The column (azimuth segment) and the row (elevation segment).
  int GetHorizontalIndex() const { return mHorizontalIndex; }
  int GetVerticalIndex() const { return mVerticalIndex; }
  ZqPoint3<float> GetPosition() const { return mPosition; }
  bool IsEdgePoint() const { return mIsEdgePoint; }
  // The corners (lower azimuth, upper elevation), (upper, upper), (upper, lower), (lower, lower).
  std::vector<ZqPoint3<float>> GetCoverageArea() const { return mCoverageArea; }
  // In link order: left, below, right, above, where they exist.
  std::vector<const ScanGridPoint*> GetNeighbours() const { return mNeighbours; }
  void AddNeighbour(const ScanGridPoint* neighbour) { mNeighbours.push_back(neighbour); }

  // The points reached by walking outward from this point through direct neighbours while the
  // angle to this point grows: a neighbour beyond maxAngle joins the set and ends the walk there;
  // one within it and farther than the point the walk came from joins the set unless
  // boundaryOnly is true, and the walk goes on from it. This point is never in the set. Cached
  // per (maxAngle in hundredths of a degree, truncated; flag): writes the cache without a lock,
  // so no two threads may query points of one grid at once.
  PointSet GetNeighbours(ZqAngle<float> maxAngle, bool boundaryOnly) const;
  // The uncached walk from this point, reached from `previous`, around `origin`.
  PointSet GetNeighboursRecursively(ZqAngle<float> maxAngle, const ScanGridPoint* origin, const ScanGridPoint* previous,
                                    bool boundaryOnly) const;

  // The cache key of a query: "<truncated hundredths of a degree>_<1 or 0>".
  static std::string NeighbourCacheKey(ZqAngle<float> maxAngle, bool boundaryOnly);

 private:
  int mIndex;
  int mHorizontalIndex;
  int mVerticalIndex;
  ZqPoint3<float> mPosition;
  std::vector<ZqPoint3<float>> mCoverageArea;
  std::vector<const ScanGridPoint*> mNeighbours;
  bool mIsEdgePoint;
  mutable std::map<std::string, PointSet> mNeighbourCache;
};
