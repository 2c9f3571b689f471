/*
 * Converts 3D points to and from key-value lists, plain value lists and an older comma-separated
 * text form. The call operators forward to the named static functions, so a serializer object can
 * be passed wherever a callable is wanted. List input goes through ZqNumberFromValue, which makes
 * an int point refuse numbers it cannot hold.
 */
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include "ZqNumberFromValue.h"
#include "ZqPointText.h"

template <typename T>
ZqValue ZqPoint3Serializer<T>::AsValue(const ZqPoint3<T>& p) {
  return ZqKeyValueList{{"x", p.x}, {"y", p.y}, {"z", p.z}};
}

template <typename T>
ZqValueList ZqPoint3Serializer<T>::AsValueList(const ZqPoint3<T>& p) {
  return ZqValueList{p.x, p.y, p.z};
}

template <typename T>
ZqPoint3<T> ZqPoint3Serializer<T>::FromValue(const ZqValue& value) {
  return FromKeyValueList(value.GetKeyValueList());
}

template <typename T>
ZqPoint3<T> ZqPoint3Serializer<T>::FromKeyValueList(const ZqKeyValueList& list) {
  // Named entries are fetched with GetDouble, while the positional form below uses
  // ConvertToDouble; the two accessors are not interchangeable here without changing which input
  // is accepted.
  const auto read = [&](std::string_view key) { return ZqNumberFromValue<T>(list.Get(key).GetDouble()); };
  // Separate statements fix the order, so when several entries are bad the error is about the
  // first of x, y and z. No partly filled point is ever returned.
  const T x = read("x");
  const T y = read("y");
  const T z = read("z");
  return {x, y, z};
}

template <typename T>
ZqPoint3<T> ZqPoint3Serializer<T>::FromValueList(const ZqValueList& list) {
  // Positions 0, 1 and 2 are x, y and z, the order AsValueList writes. Further entries are not
  // looked at.
  const auto read = [&](unsigned long index) { return ZqNumberFromValue<T>(list[index].ConvertToDouble()); };
  const T x = read(0);
  const T y = read(1);
  const T z = read(2);
  return {x, y, z};
}

template <typename T>
ZqValue ZqPoint3Serializer<T>::operator()(const ZqPoint3<T>& point) const {
  return AsValue(point);
}

template <typename T>
ZqPoint3<T> ZqPoint3Serializer<T>::operator()(const ZqValue& value) const {
  return FromValue(value);
}

template <typename T>
ZqPoint3<T> ZqPoint3Serializer<T>::operator()(const ZqKeyValueList& list) const {
  return FromKeyValueList(list);
}

template <typename T>
ZqPoint3<T> ZqPoint3Serializer<T>::operator()(const ZqValueList& list) const {
  return FromValueList(list);
}

template <typename T>
ZqPoint3<T> LegacyZqPointStringSerialization::FromString(const std::string& text) {
  const auto first = text.find(',');
  if (first == std::string::npos) {
    // Text without a comma sets all three coordinates: "4" gives (4,4,4).
    const T all = ZqReadLeadingNumber<T>(text);
    return {all, all, all};
  }
  // The text is cut at its first and last comma. "1,2,3" splits into 1, 2 and 3, while with a
  // single comma, as in "1,2", the pieces are x and z and the one for y is empty.
  const auto last = text.rfind(',');
  const std::string yPiece = last == first ? std::string() : text.substr(first + 1, last - first - 1);
  return {ZqReadLeadingNumber<T>(text.substr(0, first)), ZqReadLeadingNumber<T>(yPiece),
          ZqReadLeadingNumber<T>(text.substr(last + 1))};
}

template class ZqPoint3Serializer<float>;
template class ZqPoint3Serializer<double>;
template class ZqPoint3Serializer<int>;
// FromString is itself a template in a class that is not, so each element type has to be
// instantiated by function.
template ZqPoint3<float> LegacyZqPointStringSerialization::FromString<float>(const std::string&);
template ZqPoint3<double> LegacyZqPointStringSerialization::FromString<double>(const std::string&);
template ZqPoint3<int> LegacyZqPointStringSerialization::FromString<int>(const std::string&);
