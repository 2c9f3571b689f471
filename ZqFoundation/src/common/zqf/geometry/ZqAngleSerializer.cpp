/*
 * Converts angles and azimuth/elevation pairs to key-value form and back. An angle is written in
 * radians beside a unit tag and may be read in radians or degrees. The pair nests two such entries
 * and hands each one to the angle serializer, so both share its tags and its errors.
 */
#include <zqf/geometry/ZqAngleSerializer.h>
#include <zqf/geometry/ZqAzimuthElevation.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>
#include <string>

#include "ZqNumberFromValue.h"
#include "zqf/geometry/internal/ZqGeometryTypeName.h"

template <typename T>
ZqValue ZqAngleSerializer<T>::operator()(const ZqAngle<T>& angle) const {
  return ZqKeyValueList{{"type", "rad"}, {"angle", angle.Rad()}};
}

template <typename T>
ZqAngle<T> ZqAngleSerializer<T>::operator()(const ZqValue& value) const {
  const ZqKeyValueList list = value.GetKeyValueList();
  const std::string type = list.Get("type").ConvertToString();
  // The unit is applied only after the number has been brought to T, so for T = int an entry of
  // 90.7 with type "deg" becomes 90 degrees.
  const double number = list.Get("angle").ConvertToDouble();
  if (type == "rad") {
    return ZqAngle<T>::Rad(ZqNumberFromValue<T>(number));
  }
  if (type == "deg") {
    return ZqAngle<T>::Deg(ZqNumberFromValue<T>(number));
  }
  // The tag must match exactly: "Deg" or an empty tag ends here too.
  const std::string name = ZqGeometryTypeName<T>();
  throw std::runtime_error("ZqAngle<T> ZqAngleSerializer<" + name + ">::operator()(const ZqValue &) [T = " + name +
                           "]: unknown angle type (" + type + "). Supported values are 'rad' and 'deg'.");
}

template <typename T>
ZqAzimuthElevation<T>::ZqAzimuthElevation(const ZqValue& value) {
  const ZqKeyValueList& list = value.GetKeyValueList();
  const ZqAngleSerializer<T> read;
  mAzimuth = read(list.Get("az"));
  mElevation = read(list.Get("el"));
}

template <typename T>
ZqAzimuthElevation<T>::operator ZqValue() const {
  const ZqAngleSerializer<T> write;
  return ZqKeyValueList{{"az", write(mAzimuth)}, {"el", write(mElevation)}};
}

template class ZqAngleSerializer<float>;
template class ZqAngleSerializer<double>;
template class ZqAngleSerializer<int>;
template class ZqAzimuthElevation<float>;
template class ZqAzimuthElevation<double>;
