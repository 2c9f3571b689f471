/*
 * Stores and loads a pan, tilt and roll orientation as radians in a key-value list, and derives
 * one from a direction vector.
 */
#include <zqf/geometry/ZqOrientation.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cmath>

template <typename T>
ZqOrientation<T>::ZqOrientation(const ZqKeyValueList& list)
    : mPan(ZqAngle<T>::Rad(T(list.Get("panInRad").ConvertToDouble()))),
      mTilt(ZqAngle<T>::Rad(T(list.Get("tiltInRad").ConvertToDouble()))),
      mRoll(ZqAngle<T>::Rad(T(list.Get("rollInRad").ConvertToDouble()))) {}

template <typename T>
ZqKeyValueList ZqOrientation<T>::AsList() const {
  return ZqKeyValueList{{"panInRad", mPan.Rad()}, {"tiltInRad", mTilt.Rad()}, {"rollInRad", mRoll.Rad()}};
}

template <typename T>
ZqOrientation<T> ZqOrientation<T>::GetOrientationForVectorDirection(ZqPoint3<T> v) {
  // Pan is 0 along +y and grows towards +x, and tilt is the height above the xy plane. A direction
  // says nothing about roll, so it stays at the default angle. The vector must not be zero.
  return {ZqAngle<T>::atan2(v.x, v.y), ZqAngle<T>::Rad(std::asin(v.z / v.Abs())), ZqAngle<T>()};
}

template class ZqOrientation<float>;
template class ZqOrientation<double>;
