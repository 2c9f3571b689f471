#pragma once

#include <core/spatialscanner/ScanGridPoint.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqAzimuthElevation.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class ScanGridInterpolator;

// One segment of a scan grid axis: its upper cell edge, its centre and its lower cell edge.
struct AngularSegment {
  ZqAngle<float> upper;
  ZqAngle<float> centre;
  ZqAngle<float> lower;
};

// The directions in which the spatial scanner beamforms: a rectangle in azimuth and elevation
// cut into cells, one ScanGridPoint per cell, stored row by row (row 0 is the lowest elevation,
// column 0 the lowest azimuth; a point's index is row x azimuth count + column and its position
// in the list). Positions are cell centres at the grid radius; azimuth 0 and elevation 0 point
// along +z, positive azimuth towards +x and positive elevation towards +y.
//
// Built completely by its constructor and shared read-only (std::shared_ptr<const ScanGrid>) by
// the scanner and every result it makes; only the points' neighbourhood caches change later (see
// ScanGridPoint::GetNeighbours for their threading rule).
//
// Refused with std::invalid_argument "ScanGrid: <reason>": a resolution whose azimuth or
// elevation step is zero, negative or not a number, a segment list that is empty, and bounds
// whose lower end lies above the upper one.
class ScanGrid {
 public:
  struct GridRadius {
    double radius = 0.0;  // metres, the distance of every point from the array centre
  };
  struct GridBounds {
    ZqAngle<double> minAzimuth;
    ZqAngle<double> minElevation;
    ZqAngle<double> maxAzimuth;
    ZqAngle<double> maxElevation;
  };
  // Each list in ascending angle order.
  struct AngularSegments {
    std::vector<AngularSegment> azimuth;
    std::vector<AngularSegment> elevation;
  };

  // The segments from the bounds (clamped to +-90 degrees) at the resolution's steps.
  ScanGrid(const ZqAzimuthElevation<float>& resolution, const GridRadius& radius, const GridBounds& bounds);
  // The grid of explicit segments; keeps the resolution as given.
  ScanGrid(const GridRadius& radius, const ZqAzimuthElevation<float>& resolution, const AngularSegments& segments);

  ScanGrid(const ScanGrid&) = delete;
  ScanGrid& operator=(const ScanGrid&) = delete;

  // The segments whose centres run symmetrically about the middle of [lower, upper] (after
  // clamping to +-90 degrees, a lower end that is not a number counting as -90) in steps of
  // `step`, reaching at or beyond both ends; cell edges halfway between centres. A single centre
  // gets cells one step wide. Throws as the class comment says.
  static std::vector<AngularSegment> CreateAngularSegments(ZqAngle<double> lower, ZqAngle<double> upper,
                                                           ZqAngle<double> step);

  const std::vector<std::shared_ptr<ScanGridPoint>>& GetScanGridPoints() const { return mScanGridPoints; }
  // The index of the point at that list position; std::out_of_range beyond the last point.
  int GetScanGridPointIndex(size_t position) const;
  size_t GetNumberOfGridPoints() const { return static_cast<size_t>(mDimensions.first * mDimensions.second); }
  // The centres of the first and last azimuth and elevation segments.
  GridBounds GetGridBounds() const { return mBounds; }
  // (azimuth count, elevation count).
  std::pair<uint64_t, uint64_t> GetGridDimensions() const { return mDimensions; }
  ZqAzimuthElevation<float> GetGridResolution() const { return mResolution; }

 private:
  friend class ScanGridInterpolator;

  GridRadius mRadius;
  ZqAzimuthElevation<float> mResolution;
  GridBounds mBounds;
  std::pair<uint64_t, uint64_t> mDimensions;
  std::vector<std::shared_ptr<ScanGridPoint>> mScanGridPoints;
};
