/*
 * Accumulates the correlation matrix over blocks of polar angles: element projections are computed
 * once, scaled into phasors for each angle, and added to the result by a rank update. The block
 * buffer is reused, so memory does not grow with the number of polar angles. y must hold as many
 * values as x, and sinPhi as many as cosPhi.
 */
#include "SteeringCorrelation.h"

#include "SteeringPhasors.h"

#include <zqf/math/linear/ZqMatrixProducts.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// Also sets how often stop is polled; a larger value costs more buffer memory and delays
// cancellation.
constexpr size_t kAnglesPerBlock = 10;  // polar angles per rank update

}  // namespace

std::optional<ZqMatrix<std::complex<float>>> SteeringCorrelation(std::span<const float> x, std::span<const float> y,
                                                                 std::span<const float> scales,
                                                                 std::span<const float> cosPhi,
                                                                 std::span<const float> sinPhi,
                                                                 const std::atomic<bool>* stop) {
  const size_t n = x.size();
  const size_t azimuths = cosPhi.size();
  ZqMatrix<std::complex<float>> r(static_cast<int>(n), static_cast<int>(n));
  // The updates add to r, so it has to start from zero. With no scales this zero matrix is the
  // result.
  std::fill(r.FlatView().begin(), r.FlatView().end(), std::complex<float>(0.0f, 0.0f));
  // Projection of every element on every azimuth, shared by all polar angles.
  std::vector<float> projection(n * azimuths);
  for (size_t j = 0; j < n; ++j) {
    for (size_t p = 0; p < azimuths; ++p) {
      projection[j * azimuths + p] = x[j] * cosPhi[p] + y[j] * sinPhi[p];
    }
  }
  const SteeringPhasors::Kernel phasors = SteeringPhasors::Select();
  const size_t columns = kAnglesPerBlock * azimuths;
  std::vector<std::complex<float>> block(n * columns);
  for (size_t t0 = 0; t0 < scales.size(); t0 += kAnglesPerBlock) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      return std::nullopt;
    }
    // The last block may be shorter: 25 scales give blocks of 10, 10 and 5.
    const size_t angles = std::min(kAnglesPerBlock, scales.size() - t0);
    for (size_t j = 0; j < n; ++j) {
      std::complex<float>* row = block.data() + j * columns;
      const float* u = projection.data() + j * azimuths;
      for (size_t t = 0; t < angles; ++t) {
        phasors(scales[t0 + t], u, azimuths, row + t * azimuths);
      }
    }
    // The row stride stays at columns even for a short block, so what the previous block left at
    // the row ends is not read.
    HermitianRankUpdate(r, block.data(), static_cast<int>(angles * azimuths), static_cast<long>(columns), 1.0f, 1.0f);
  }
  MirrorHermitianUpper(r);
  return r;
}
