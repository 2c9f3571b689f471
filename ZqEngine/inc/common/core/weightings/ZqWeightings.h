#pragma once

#include <cstddef>
#include <cstdint>

// Whether a window is symmetric (1) or periodic (any other value).
enum WindowFunctionSymmetry : int32_t { Periodic = 0, Symmetric = 1 };

// Analysis windows and the selectors of frequency and time weighting shared by the spectral code.
class ZqWeightings {
 public:
  enum WindowFunction : int32_t { Rectangular = 0, Hann = 1, Hamming = 2, BartlettHann = 3, FlatTop = 4 };

  // Frequency weighting of a level; shown as "A-weighting", "B-weighting", "C-weighting",
  // "No weighting" and "No weighting (Pa)".
  enum SoundWeighting : int32_t { AWeighting = 0, BWeighting = 1, CWeighting = 2, NoWeighting = 3, NoWeightingPa = 4 };

  // Time weighting of a level.
  enum SoundPowerAverage : int32_t { Impulse = 0, Fast = 1, Slow = 2, Sum = 3 };

  // The combine function of exponential time weighting, called as (new value, average): average +
  // (new - average) x k, with k the rising coefficient when the new value is at least the
  // average, else (also for NaN) the falling one. Coefficients lie between 0 and 1.
  struct TimeWeightingBlender {
    double risingCoefficient;
    double fallingCoefficient;

    double operator()(double newValue, double average) const {
      const double k = newValue >= average ? risingCoefficient : fallingCoefficient;
      return average + (newValue - average) * k;
    }
  };

  // The display name of a frequency weighting; "" for a value outside 0 to 4.
  static const char* SoundWeightingName(SoundWeighting weighting);

  // The factor of sample n of a window of length samples. With D = length - 1 (symmetric) or
  // length (periodic) and theta = 2 pi n / D: Hann 0.5 - 0.5 cos theta, Hamming 0.54 - 0.46
  // cos theta, Bartlett-Hann and flat top as their textbook sums; rectangular and unknown
  // windows 1. FP is float or double; the float form takes 2 pi at float precision and computes
  // in double. Throws std::invalid_argument "... fftLenght must be larger than 1." for a length
  // of 1 or less.
  template <typename FP>
  static FP GetWindowFunctionFactor(WindowFunction window, size_t n, size_t length, WindowFunctionSymmetry symmetry);
};

extern template float ZqWeightings::GetWindowFunctionFactor<float>(WindowFunction, size_t, size_t,
                                                                   WindowFunctionSymmetry);
extern template double ZqWeightings::GetWindowFunctionFactor<double>(WindowFunction, size_t, size_t,
                                                                     WindowFunctionSymmetry);
