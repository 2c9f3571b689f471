#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqAzimuthElevation.h>
#include <zqf/geometry/ZqPoint2.h>

#include <vector>

class ZqValue;

// The smallest and largest azimuth and elevation of an area's vertices.
struct CoverageAreaBounds {
  ZqAngle<double> minAzimuth;
  ZqAngle<double> minElevation;
  ZqAngle<double> maxAzimuth;
  ZqAngle<double> maxElevation;
};

// The part of an array's field of view in which a detector looks for targets: a closed polygon of
// directions relative to the array, azimuth and elevation used as they are (no wrap-around at
// +-180 degrees). The vertex list is always closed (its last vertex equals its first); an area
// built from vertices has at least three distinct ones and no crossing edges. The default area has
// no vertices and contains nothing.
//
// Refusals (std::runtime_error): "Error: Coverage area polygon needs to have at least three
// vertices." and "Error: Coverage area polygon has intersecting edges."; a failed construction
// yields no area.
//
// A plain value: copyable, comparable, and its const operations may run on any thread at once.
//
// Value form (ZqValue): a value list with one {"az", "el"} key-value list per vertex, closing
// vertex included, in the angle value form.
class ZqCoverageArea {
 public:
  ZqCoverageArea() = default;
  explicit ZqCoverageArea(std::vector<ZqAzimuthElevation<double>> points);
  // Reads the value form; entries that are not directions fail as the direction reader does.
  explicit ZqCoverageArea(const ZqValue& value);

  // Closes the list when it holds more than two vertices and its last differs from its first,
  // then appends the vertices. Throws as the class comment says, leaving the area unchanged.
  void AddPoints(std::vector<ZqAzimuthElevation<double>> points);

  std::vector<ZqAzimuthElevation<double>> GetPoints() const { return mPoints; }
  // Four zero angles for an empty area.
  CoverageAreaBounds GetBoundingBox() const;
  // The even-odd crossing rule on (azimuth, elevation) in radians; a direction on the left edge
  // of a rectangle counts as inside, one on its right edge as outside.
  bool AnglePairInside(const ZqAzimuthElevation<double>& direction) const;

  operator ZqValue() const;  // NOLINT(google-explicit-constructor)

  // Same number of vertices, each equal to its counterpart.
  bool operator==(const ZqCoverageArea& other) const;

  // Whether a closed polygon (first entry repeated at the end) has at least three distinct
  // vertices' worth of entries and no two non-adjacent edges that touch or cross.
  static bool IsSimplePolygon(const std::vector<ZqPoint2<double>>& polygon);

 private:
  std::vector<ZqAzimuthElevation<double>> mPoints;
  // The same vertices in radians, x = azimuth, y = elevation.
  std::vector<ZqPoint2<double>> mPolygon;
};
