#include <zqf/geometry/ZqOrientation.h>

#include <cmath>

template <typename T>
ZqOrientation<T> ZqOrientation<T>::GetOrientationForVectorDirection(ZqPoint3<T> v) {
  return {ZqAngle<T>::atan2(v.x, v.y), ZqAngle<T>::Rad(std::asin(v.z / v.Abs())), ZqAngle<T>()};
}

template class ZqOrientation<float>;
template class ZqOrientation<double>;
