#include <core/features/ZqLookupTable.h>

#include <iterator>
#include <stdexcept>
#include <utility>

ZqLookupTable::ZqLookupTable(std::map<float, float> values) : mValues(std::move(values)) {
  if (mValues.size() < 2) {
    throw std::invalid_argument("ZqLookupTable: Must provide at least two LUT value pairs");
  }
}

float ZqLookupTable::Lookup(float x) const {
  // NaN is below every key: it takes the first pair's value.
  const auto upper = x != x ? mValues.begin() : mValues.upper_bound(x);
  if (upper == mValues.begin()) {
    return upper->second;
  }
  if (upper == mValues.end()) {
    return std::prev(upper)->second;
  }
  const auto lower = std::prev(upper);
  const float x0 = lower->first;
  const float y0 = lower->second;
  const float x1 = upper->first;
  const float y1 = upper->second;
  return y0 + ((y1 - y0) * (x - x0)) / (x1 - x0);
}
