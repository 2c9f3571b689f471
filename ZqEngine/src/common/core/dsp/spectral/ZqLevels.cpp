/*
 * Converts magnitudes or powers to decibels and supplies a fixed table of frequency weights.
 */
#include <core/dsp/spectral/ZqLevels.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ZqDsp {

float db(float value, bool power) {
  // Also refuses not-a-number, for which every comparison is false.
  if (!(value >= 0.0f)) {
    throw std::runtime_error("float ZqDsp::db(float, bool): negative value");
  }
  const float factor = power ? 10.0f : 20.0f;
  // The floor keeps the logarithm finite: zero gives about -758.6 as a magnitude and -379.3 as a
  // power.
  return factor * std::log10(std::max(value, std::numeric_limits<float>::min()));
}

std::pair<std::vector<double>, std::vector<float>> GetAiFrequencyWeights() {
  // Both lists pair up by index, and the weights add up to 1.
  return {{160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000},
          {0.0083f, 0.0095f, 0.0150f, 0.0289f, 0.0440f, 0.0578f, 0.0653f, 0.0711f, 0.0818f, 0.0844f, 0.0882f, 0.0898f,
           0.0868f, 0.0844f, 0.0771f, 0.0527f, 0.0364f, 0.0185f, 0.0f}};
}

}  // namespace ZqDsp
