#pragma once

#include <zqf/math/linear/ZqVector.h>

#include <random>
#include <vector>

// Conversions and signals shared by the filter tests.
namespace filtertest {

inline std::vector<float> ToStd(const ZqVector<float>& v) { return std::vector<float>(v.Begin(), v.End()); }

inline ZqVector<float> V(const std::vector<float>& v) { return ZqVector<float>(v.data(), v.data() + v.size()); }

// n values uniform in [-1, 1), the same for the same seed.
inline std::vector<float> RandomSignal(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = dist(rng);
  return v;
}

}  // namespace filtertest
