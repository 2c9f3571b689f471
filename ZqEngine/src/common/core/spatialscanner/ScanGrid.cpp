#include <core/spatialscanner/ScanGrid.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

void Refuse(const std::string& reason) { throw std::invalid_argument("ScanGrid: " + reason); }

void CheckStep(float step, const char* axis) {
  // Also refuses not-a-number: the centre count would be undefined or endless.
  if (!(step > 0.0f) || !std::isfinite(step)) {
    Refuse(std::string("the ") + axis + " resolution must be a positive number of degrees, not " +
           std::to_string(ZqAngle<float>::Rad2Deg(step)));
  }
}

void CheckResolution(const ZqAzimuthElevation<float>& resolution) {
  CheckStep(resolution.Azimuth().Rad(), "azimuth");
  CheckStep(resolution.Elevation().Rad(), "elevation");
}

ZqPoint3<float> At(ZqAngle<float> azimuth, ZqAngle<float> elevation, float radius) {
  return ZqPoint3<float>::FromAzimuthElevationAndDistance(azimuth, elevation, radius);
}

}  // namespace

std::vector<AngularSegment> ScanGrid::CreateAngularSegments(ZqAngle<double> lower, ZqAngle<double> upper,
                                                            ZqAngle<double> step) {
  const ZqAngle<double> limit = ZqAngle<double>::Deg(90.0);
  if (lower < -limit) {  // also a lower end that is not a number
    lower = -limit;
  }
  if (upper > limit || std::isnan(upper.Rad())) {
    upper = limit;
  }
  const float lo = static_cast<float>(lower.Rad());
  const float hi = static_cast<float>(upper.Rad());
  const float st = static_cast<float>(step.Rad());
  CheckStep(st, "segment");
  if (lo > hi) {
    Refuse("the lower bound " + std::to_string(lower.Deg()) + " lies above the upper bound " +
           std::to_string(upper.Deg()));
  }

  // The ratio divides double-precision bounds by the single-precision step widened.
  const float count = static_cast<float>(std::ceil((upper.Rad() - lower.Rad()) / static_cast<double>(st)) + 1.0);
  const int centreCount = static_cast<int>(count);
  const float middle = 0.5f * (lo + hi);
  const float first = middle - (0.5f * count - 0.5f) * st;
  std::vector<float> centres;
  centres.reserve(static_cast<size_t>(centreCount) + 2);
  centres.push_back(first);
  for (int k = 1; k < centreCount; ++k) {
    centres.push_back(centres.back() + st);
  }
  if (centres.front() > lo) {
    centres.insert(centres.begin(), centres.front() - st);
  }
  if (centres.back() < hi) {
    centres.push_back(centres.back() + st);
  }

  std::vector<AngularSegment> segments;
  segments.reserve(centres.size());
  const size_t n = centres.size();
  for (size_t k = 0; k < n; ++k) {
    const float c = centres[k];
    // A single centre has no neighbour to take its cell width from: one step.
    const float lowerEdge = k > 0 ? 0.5f * (centres[k - 1] + c) : n > 1 ? c - 0.5f * (centres[1] - c) : c - 0.5f * st;
    const float upperEdge = k + 1 < n ? 0.5f * (c + centres[k + 1])
                            : n > 1   ? c + 0.5f * (c - centres[k - 1])
                                      : c + 0.5f * st;
    segments.push_back(
        AngularSegment{ZqAngle<float>::Rad(upperEdge), ZqAngle<float>::Rad(c), ZqAngle<float>::Rad(lowerEdge)});
  }
  return segments;
}

ScanGrid::ScanGrid(const ZqAzimuthElevation<float>& resolution, const GridRadius& radius, const GridBounds& bounds)
    : ScanGrid(radius, resolution, [&] {
        CheckResolution(resolution);
        return AngularSegments{CreateAngularSegments(bounds.minAzimuth, bounds.maxAzimuth, resolution.Azimuth()),
                               CreateAngularSegments(bounds.minElevation, bounds.maxElevation, resolution.Elevation())};
      }()) {}

ScanGrid::ScanGrid(const GridRadius& radius, const ZqAzimuthElevation<float>& resolution,
                   const AngularSegments& segments)
    : mRadius(radius), mResolution(resolution) {
  CheckResolution(resolution);
  if (segments.azimuth.empty() || segments.elevation.empty()) {
    Refuse("the azimuth and elevation segment lists must each hold at least one segment");
  }
  const std::vector<AngularSegment>& azimuth = segments.azimuth;
  const std::vector<AngularSegment>& elevation = segments.elevation;
  mBounds =
      GridBounds{azimuth.front().centre, elevation.front().centre, azimuth.back().centre, elevation.back().centre};
  const size_t columns = azimuth.size();
  const size_t rows = elevation.size();
  mDimensions = {columns, rows};

  const float distance = static_cast<float>(radius.radius);
  mScanGridPoints.reserve(columns * rows);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      const AngularSegment& az = azimuth[c];
      const AngularSegment& el = elevation[r];
      std::vector<ZqPoint3<float>> corners{At(az.lower, el.upper, distance), At(az.upper, el.upper, distance),
                                           At(az.upper, el.lower, distance), At(az.lower, el.lower, distance)};
      const bool edge = r == 0 || c == 0 || r + 1 == rows || c + 1 == columns;
      mScanGridPoints.push_back(std::make_shared<ScanGridPoint>(static_cast<int>(r * columns + c), static_cast<int>(c),
                                                                static_cast<int>(r), At(az.centre, el.centre, distance),
                                                                std::move(corners), edge));
    }
  }
  // Neither axis wraps around.
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      ScanGridPoint& point = *mScanGridPoints[r * columns + c];
      if (c > 0) {
        point.AddNeighbour(mScanGridPoints[r * columns + c - 1].get());
      }
      if (r > 0) {
        point.AddNeighbour(mScanGridPoints[(r - 1) * columns + c].get());
      }
      if (c + 1 < columns) {
        point.AddNeighbour(mScanGridPoints[r * columns + c + 1].get());
      }
      if (r + 1 < rows) {
        point.AddNeighbour(mScanGridPoints[(r + 1) * columns + c].get());
      }
    }
  }
}

int ScanGrid::GetScanGridPointIndex(size_t position) const {
  if (position >= mScanGridPoints.size()) {
    throw std::out_of_range("ScanGrid::GetScanGridPointIndex: position " + std::to_string(position) +
                            " is beyond the " + std::to_string(mScanGridPoints.size()) + " grid points");
  }
  return mScanGridPoints[position]->GetIndex();
}
