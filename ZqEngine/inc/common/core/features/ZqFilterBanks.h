#pragma once

#include <zqf/math/linear/ZqVector.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Mel-band energies from a one-sided power spectrum of fftLength / 2 + 1 bins: the mel scale in
// its HTK (htk true) and Slaney (htk false) forms, band edges equally spaced in mel, and a bank
// of triangular filters. Plain functions and values; a bank may be applied from several threads
// at once.
namespace ZqFilterBanks {

// One triangular filter, stored sparsely: the weights of bins startBin .. endBin - 1, each
// above 0. A filter without weights has startBin = endBin = 0.
struct Filter {
  std::vector<float> weights;
  uint64_t startBin = 0;
  uint64_t endBin = 0;
};

// Filters in band order, the lowest first.
class FilterBank {
 public:
  std::vector<Filter> filters;

  void AddFilter(Filter filter);
  // One value per filter: the weighted sum of its bins, in float. Throws std::out_of_range
  // "vector" for a spectrum shorter than a filter's endBin (or a filter with fewer weights than
  // bins), before anything is computed.
  std::vector<float> Apply(std::vector<float> spectrum) const;
};

// HTK: 2595 log10(1 + f / 700). Slaney: f x 3 / 200 below 1000 Hz, logarithmic above.
double HzToMel(double frequency, bool htk);
double MelToHz(double mel, bool htk);
// count frequencies (Hz) equally spaced in mel from minFrequency to maxFrequency, both included.
ZqVector<double> GetMelFrequencies(int count, double minFrequency, double maxFrequency, bool htk);

// bandCount triangles over the fftLength / 2 + 1 bins of a spectrum at sampleRate, between
// minFrequency and maxFrequency (a negative, NaN or largest-double maximum means sampleRate / 2).
// normalize gives every triangle unit area over hertz (Slaney); otherwise the peaks are 1. A band
// narrower than the bin spacing is empty (logged "For index <i>, nothing to calculate"). Throws
// std::runtime_error "mel filter end allready found!" when a triangle is not contiguous (edges
// not increasing). A bandCount of 0 or less gives an empty bank.
std::unique_ptr<FilterBank> MelFilterBank(double sampleRate, int fftLength, int bandCount, double minFrequency,
                                          double maxFrequency, bool htk, bool normalize);

}  // namespace ZqFilterBanks
