#include <core/weightings/ZqWeightings.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <type_traits>

const char* ZqWeightings::SoundWeightingName(SoundWeighting weighting) {
  switch (weighting) {
    case AWeighting:
      return "A-weighting";
    case BWeighting:
      return "B-weighting";
    case CWeighting:
      return "C-weighting";
    case NoWeighting:
      return "No weighting";
    case NoWeightingPa:
      return "No weighting (Pa)";
  }
  return "";
}

template <typename FP>
FP ZqWeightings::GetWindowFunctionFactor(WindowFunction window, size_t n, size_t length,
                                         WindowFunctionSymmetry symmetry) {
  if (length <= 1) {
    const std::string signature =
        std::is_same_v<FP, float>
            ? "static FP ZqWeightings::GetWindowFunctionFactor(ZqWeightings::WindowFunction, size_t, size_t, "
              "WindowFunctionSymmetry) [FP = float]"
            : "static FP ZqWeightings::GetWindowFunctionFactor(ZqWeightings::WindowFunction, size_t, size_t, "
              "WindowFunctionSymmetry) [FP = double]";
    throw std::invalid_argument(signature + ": fftLenght must be larger than 1.");
  }
  const double span = static_cast<double>(symmetry == Symmetric ? length - 1 : length);
  // The single-precision form starts from 2 pi rounded to float.
  const double twoPi = std::is_same_v<FP, float> ? static_cast<double>(static_cast<float>(2.0 * std::numbers::pi))
                                                 : 2.0 * std::numbers::pi;
  const double theta = twoPi * static_cast<double>(n) / span;
  double factor = 1.0;
  switch (window) {
    case Hann:
      factor = 0.5 - 0.5 * std::cos(theta);
      break;
    case Hamming:
      factor = 0.54 - 0.46 * std::cos(theta);
      break;
    case BartlettHann:
      factor = 0.62 - 0.48 * std::fabs(static_cast<double>(n) / span - 0.5) - 0.38 * std::cos(theta);
      break;
    case FlatTop:
      factor = 0.21557895 - 0.41663158 * std::cos(theta) + 0.277263158 * std::cos(2.0 * theta) -
               0.083578947 * std::cos(3.0 * theta) + 0.006947368 * std::cos(4.0 * theta);
      break;
    default:
      break;
  }
  return static_cast<FP>(factor);
}

template float ZqWeightings::GetWindowFunctionFactor<float>(WindowFunction, size_t, size_t, WindowFunctionSymmetry);
template double ZqWeightings::GetWindowFunctionFactor<double>(WindowFunction, size_t, size_t, WindowFunctionSymmetry);
