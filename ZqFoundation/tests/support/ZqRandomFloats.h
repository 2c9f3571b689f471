#pragma once

// Test inputs: floats drawn evenly from [-1, 1), the same on every run for one seed.
#include <cstddef>
#include <random>
#include <vector>

// `count` floats from a generator of its own, seeded with `seed`.
inline std::vector<float> ZqRandomFloats(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
  std::vector<float> values(count);
  for (float& value : values) value = distribution(generator);
  return values;
}

// `count` floats drawn from `generator`, which goes on from where they end.
inline std::vector<float> ZqRandomFloats(std::mt19937& generator, size_t count) {
  std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
  std::vector<float> values(count);
  for (float& value : values) value = distribution(generator);
  return values;
}
