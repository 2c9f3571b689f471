#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/math/linear/ZqVector.h>

#include <atomic>
#include <complex>
#include <cstddef>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class ArrayGroup;

// The computation of generator 3.0 for one call: selects the microphones (position flag set, not
// disabled), thins them deterministically to the element budget, computes every subarray's
// weights (uniform, or linearly constrained minimum-variance weights raised in diagonal loading
// until the white-noise gain is reached) and designs each subarray's band filter at every
// supported sample rate. The referenced vectors must outlive GenerateElementWeights.
//
// Subarrays are computed in parallel on the processing thread pool; the result is the same as a
// computation one after the other. Progress goes to the callable on the calling thread, in
// rising order. A failure of any subarray reaches the caller (the first in subarray order).
struct ElementWeightGenerator {
  BeamformerConfigGenerator::Parameters parameters;
  const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors;
  std::shared_ptr<const ArrayGroup> arrayGroup;
  const std::vector<std::set<ArrayDescription::MicrophoneName>>& disabledMicrophones;

  // The selected microphones: group-frame positions and their (array, element) indices.
  struct Selection {
    std::vector<ZqPoint3<float>> positions;
    std::vector<std::pair<size_t, size_t>> indices;
  };

  // The optimal weights of one subarray before their real parts are taken.
  struct OptimalWeights {
    std::vector<std::complex<float>> weights;  // sum to 1; empty when stopped
    float whiteNoiseGain = 0.0f;               // 1 / |w^H w|, a power ratio
    int tries = 0;                             // loadings evaluated, 1 to 120
  };

  // Sample rate -> subarrays in rising frequency: the subarray map of the configuration. Empty
  // when the callable asked to stop (at 0.05 before anything is done, or after any subarray).
  // Throws std::invalid_argument for a constraintMode outside 0..2, and the failures of the
  // array group (element vectors that do not match it), the filter design and the solver.
  BeamformingConfiguration::SubarrayMap GenerateElementWeights(
      BeamformingConfiguration::ReportProgress reportProgress) const;

  // Selection before thinning.
  Selection SelectElements() const;
  // The indices of the rows to keep, in order, when the closest pairs are thinned to budget
  // elements; removes nothing when there are no more rows than the budget.
  Selection ThinToBudget(Selection selection, size_t budget) const;

  // The weights for elements at (x, y) (metres) for one subarray's frequency, white-noise gain
  // (linear amplitude ratio) and constraintMode (0, 1 or 2). Stops between steps and returns
  // empty weights when stop turns true.
  static OptimalWeights CalculateOptimalWeights(
      const std::vector<float>& x, const std::vector<float>& y,
      const BeamformerConfigGenerator::Parameters::SubarrayWeightParameters& subarray,
      const std::atomic<bool>* stop = nullptr);
};
