#include <core/features/ZqFilterBanks.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/math/linear/ZqMatrixGenerators.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace ZqFilterBanks {

namespace {

// 1000 Hz on the Slaney scale: 1000 / (200 / 3) in double, one unit in the last place below 15.
constexpr double kSlaneyBreakMel = 14.999999999999998;
// 27 / ln 6.4 and its reciprocal: the logarithmic part of the Slaney scale.
constexpr double kSlaneyLogStep = 14.54507850578556;
constexpr double kSlaneyLogStepInverse = 0.06875177742094912;
constexpr double kSlaneyLogOffset = 1.0312766613142368;

}  // namespace

void FilterBank::AddFilter(Filter filter) { filters.push_back(std::move(filter)); }

std::vector<float> FilterBank::Apply(std::vector<float> spectrum) const {
  for (const Filter& filter : filters) {
    if (filter.endBin > filter.startBin &&
        (filter.endBin > spectrum.size() || filter.weights.size() < filter.endBin - filter.startBin)) {
      throw std::out_of_range("vector");
    }
  }
  std::vector<float> result(filters.size(), 0.0f);
  for (size_t i = 0; i < filters.size(); ++i) {
    const Filter& filter = filters[i];
    if (filter.endBin <= filter.startBin) {
      continue;
    }
    float sum = 0.0f;
    for (uint64_t k = 0; k < filter.endBin - filter.startBin; ++k) {
      sum += filter.weights[k] * spectrum[filter.startBin + k];
    }
    result[i] = sum;
  }
  return result;
}

double HzToMel(double frequency, bool htk) {
  if (htk) {
    return 2595.0 * std::log10(frequency * 0.0014285714285714286 + 1.0);
  }
  if (frequency < 1000.0) {
    return frequency * 0.015;
  }
  return kSlaneyBreakMel + std::log(frequency * 0.001) * kSlaneyLogStep;
}

double MelToHz(double mel, bool htk) {
  if (htk) {
    return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
  }
  if (mel < kSlaneyBreakMel) {
    return mel * 66.66666666666667;
  }
  return 1000.0 * std::exp(mel * kSlaneyLogStepInverse - kSlaneyLogOffset);
}

ZqVector<double> GetMelFrequencies(int count, double minFrequency, double maxFrequency, bool htk) {
  const double low = HzToMel(minFrequency, htk);
  const double high = HzToMel(maxFrequency, htk);
  ZqVector<double> frequencies = Linspace<double>(low, high, count);
  for (int i = 0; i < count; ++i) {
    frequencies[i] = MelToHz(frequencies[i], htk);
  }
  return frequencies;
}

std::unique_ptr<FilterBank> MelFilterBank(double sampleRate, int fftLength, int bandCount, double minFrequency,
                                          double maxFrequency, bool htk, bool normalize) {
  auto bank = std::make_unique<FilterBank>();
  if (bandCount <= 0) {
    return bank;
  }
  const int binCount = fftLength / 2 + 1;
  const ZqVector<double> binFrequencies = Linspace<double>(0.0, sampleRate * 0.5, binCount);
  if (maxFrequency < 0.0 || std::isnan(maxFrequency) || maxFrequency == std::numeric_limits<double>::max()) {
    maxFrequency = sampleRate * 0.5;
  }
  const ZqVector<double> edges = GetMelFrequencies(bandCount + 2, minFrequency, maxFrequency, htk);
  for (int i = 0; i < bandCount; ++i) {
    const double risingWidth = edges[i + 1] - edges[i];
    const double fallingWidth = edges[i + 2] - edges[i + 1];
    const double scale = (1.0 / (edges[i + 2] - edges[i])) * 2.0;
    Filter filter;
    bool started = false;
    bool ended = false;
    for (int j = 0; j < binCount; ++j) {
      const double rising = -(edges[i] - binFrequencies[j]) / risingWidth;
      const double falling = (edges[i + 2] - binFrequencies[j]) / fallingWidth;
      double weight = std::min(rising, falling);
      if (weight > 0.0) {
        if (!started) {
          started = true;
          filter.startBin = static_cast<uint64_t>(j);
        }
        if (ended) {
          throw ZqException(ZqErrorKind::InvalidInput, "mel filter end allready found!");
        }
        if (normalize) {
          weight *= scale;
        }
        filter.weights.push_back(static_cast<float>(weight));
      } else if (started && !ended) {
        filter.endBin = static_cast<uint64_t>(j);
        ended = true;
      }
    }
    if (started && !ended) {
      filter.endBin = static_cast<uint64_t>(binCount);
    }
    if (!started) {
      ZqPrintMessage("For index %d, nothing to calculate", i);
    }
    bank->AddFilter(std::move(filter));
  }
  return bank;
}

}  // namespace ZqFilterBanks
