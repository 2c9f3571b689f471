/*
 * Converts a width and height pair to and from a key-value list, reading both numbers as doubles
 * and passing them through ZqNumberFromValue to reach the element type.
 */
#include <zqf/geometry/ZqSize2.h>
#include <zqf/value/ZqKeyValueList.h>

#include "ZqNumberFromValue.h"

template <typename T>
ZqSize2<T>::ZqSize2(ZqKeyValueList list)
    : width(ZqNumberFromValue<T>(list.Get("width").GetDouble())),
      height(ZqNumberFromValue<T>(list.Get("height").GetDouble())) {}

template <typename T>
ZqKeyValueList ZqSize2<T>::AsList() const {
  if constexpr (std::is_same_v<T, unsigned long>) {
    // Numbers are doubles; sizes beyond 2^53 lose their low bits.
    return ZqKeyValueList{{"width", double(width)}, {"height", double(height)}};
  } else {
    return ZqKeyValueList{{"width", width}, {"height", height}};
  }
}

// The member templates are defined here, so a further element type needs its own line.
template class ZqSize2<float>;
template class ZqSize2<double>;
template class ZqSize2<int>;
template class ZqSize2<unsigned long>;
