#pragma once

#include <core/spatialscanner/TargetPosition.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ScanGrid;

// Finds sound sources in a map of one value per scan-grid point: the map is resampled (Lanczos)
// onto a finer grid of about the given resolutions covering the grid's cells, and a fine cell is
// a maximum when it is above every cell of its elliptic neighbourhood (the neighbourhood angle
// across, centre left out) and above the neighbourhood's mean by more than a threshold. Maxima
// are ranked by value and refined (bicubic) to about half a degree.
//
// Everything that depends on the grid and the angles is prepared by the constructor; each call
// reuses it, so one interpolator serves one thread at a time. Movable, not copyable.
//
// Refused with std::invalid_argument "ScanGridInterpolator: <reason>": a grid with a single row
// or column, resolutions or a neighbourhood angle that are zero, negative or not a number, and a
// neighbourhood that holds no cell but the centre; in a call a value list of another length
// than the grid's points, and a threshold of 0 or not a number.
class ScanGridInterpolator {
 public:
  // Position on the grid's sphere, and as strength the prominence over the threshold (prominence
  // divided by the threshold); strongest first.
  using Maxima = std::vector<TargetPosition>;

  ScanGridInterpolator(const ScanGrid& grid, ZqAngle<float> azimuthResolution, ZqAngle<float> elevationResolution,
                       ZqAngle<float> neighbourhood);
  ScanGridInterpolator(ScanGridInterpolator&& other) noexcept;
  ScanGridInterpolator& operator=(ScanGridInterpolator&& other) noexcept;
  ~ScanGridInterpolator();

  // values: one per grid point in grid-index order. A maximum qualifies when its prominence
  // exceeds threshold; the candidates are sorted by value, cut to maxCount (when given and not
  // 0) and kept while they lie less than `range` below the first and below the map's largest
  // value, and above 5.
  Maxima LocalMaximaInterpolated(float threshold, const std::vector<float>& values, float range,
                                 std::optional<uint64_t> maxCount);

  // The fine map's size (columns, rows) and the kernel's (width, height).
  std::pair<uint64_t, uint64_t> GetFineDimensions() const;
  std::pair<uint64_t, uint64_t> GetKernelSize() const;
  // The neighbourhood mask as rows of 0 and 1 (centre 0).
  std::vector<std::vector<uint8_t>> GetKernelMask() const;
  // The centres of the fine columns and rows.
  std::vector<ZqAngle<float>> GetFineAzimuths() const;
  std::vector<ZqAngle<float>> GetFineElevations() const;
  // The fine map of the last call, rows of columns.
  std::vector<std::vector<float>> GetFineMap() const;

 private:
  struct State;
  std::unique_ptr<State> mState;
};
