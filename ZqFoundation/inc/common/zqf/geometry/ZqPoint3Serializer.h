#pragma once

#include <zqf/geometry/ZqPoint3.h>

class ZqKeyValueList;
class ZqValue;
class ZqValueList;

// The key-value form {"x", "y", "z"} and the list form [x, y, z] of a 3-D point. The key-value
// readers are strict (each value must be a number), the list readers lenient (a number or a
// text that is wholly a number); extra keys and elements are ignored. Readers throw
// std::invalid_argument for a missing key, std::out_of_range for a short list and
// std::runtime_error for a value of the wrong kind. Usable as a converter object.
template <typename T>
class ZqPoint3Serializer {
 public:
  static ZqValue AsValue(const ZqPoint3<T>& point);
  static ZqValueList AsValueList(const ZqPoint3<T>& point);
  static ZqPoint3<T> FromValue(const ZqValue& value);
  static ZqPoint3<T> FromKeyValueList(const ZqKeyValueList& list);
  static ZqPoint3<T> FromValueList(const ZqValueList& list);

  ZqValue operator()(const ZqPoint3<T>& point) const;
  ZqPoint3<T> operator()(const ZqValue& value) const;
  ZqPoint3<T> operator()(const ZqKeyValueList& list) const;
  ZqPoint3<T> operator()(const ZqValueList& list) const;
};

// The comma text form x,y,z in which older stored data keeps a 3-D point. T is float, double
// or int.
class LegacyZqPointStringSerialization {
 public:
  // x before the first comma, y between the first and the last comma, z after the last one
  // (without a comma all three read the whole text); each piece is read as FromString of
  // ZqPoint2 reads one, unreadable pieces give 0. Never throws.
  template <typename T>
  static ZqPoint3<T> FromString(const std::string& text);
};

extern template class ZqPoint3Serializer<float>;
extern template class ZqPoint3Serializer<double>;
extern template class ZqPoint3Serializer<int>;
extern template ZqPoint3<float> LegacyZqPointStringSerialization::FromString<float>(const std::string&);
extern template ZqPoint3<double> LegacyZqPointStringSerialization::FromString<double>(const std::string&);
extern template ZqPoint3<int> LegacyZqPointStringSerialization::FromString<int>(const std::string&);
