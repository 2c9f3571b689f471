#pragma once

#include <map>

// A piecewise-linear lookup table over at least two (x, y) pairs of strictly increasing x.
// Below the first key it gives the first value (also for NaN), at or above the last key the
// last value, in between the straight line through the neighbouring pairs. A plain value.
class ZqLookupTable {
 public:
  // Throws std::invalid_argument "ZqLookupTable: Must provide at least two LUT value pairs".
  explicit ZqLookupTable(std::map<float, float> values);

  float Lookup(float x) const;
  const std::map<float, float>& GetValues() const { return mValues; }

 private:
  std::map<float, float> mValues;
};
