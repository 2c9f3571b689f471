#pragma once

#include <zqf/geometry/ZqAngle.h>

class ZqValue;

// The key-value form of an angle: {"type": "rad" or "deg", "angle": number}. Angles are
// written in radians; both units are read.
template <typename T>
class ZqAngleSerializer {
 public:
  ZqValue operator()(const ZqAngle<T>& angle) const;
  // Throws std::runtime_error for a value that is not a key-value list, a non-number "angle"
  // or a "type" other than "rad" and "deg", std::invalid_argument for a missing entry.
  ZqAngle<T> operator()(const ZqValue& value) const;
};

extern template class ZqAngleSerializer<float>;
extern template class ZqAngleSerializer<double>;
extern template class ZqAngleSerializer<int>;
