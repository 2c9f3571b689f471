#pragma once

#include <zqf/memory/ZqPowerOf2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class ScanGridPoint;

namespace ZqFft {
class ZqRealFourierTransform;
}

// What the scanner's grid beamforming precomputes for one grid and one set of arrays: the
// elements that take part with their weights, where each delayed element segment starts in the
// buffer, and one FFT per grid point. Built whole before any calculation reads it, then only
// read (each FFT object by the one calculation of its point at a time).
struct DelayAndProcessingData {
  using PointPtr = std::shared_ptr<const ScanGridPoint>;

  // Per grid point and array, one buffer position (in floats) per entry of that array's
  // elementWeights, in the same order.
  std::map<PointPtr, std::vector<std::vector<int32_t>>> sampleOffsets;
  // Per array, (element index, weight) of the elements that take part.
  std::vector<std::vector<std::pair<int32_t, float>>> elementWeights;
  // One transform of length fftSize per grid point.
  std::map<PointPtr, std::shared_ptr<ZqFft::ZqRealFourierTransform>> fourierTransforms;
  // N, the FFT length.
  ZqPowerOf2 fftSize{0};
};
