#include <zqf/geometry/ZqLine3.h>

template <typename T>
std::vector<ZqPoint3<T>> ZqLine3<T>::SubdivideIntoPoints(int count) const {
  std::vector<ZqPoint3<T>> points;
  // A negative count fails here with the vector's own length error.
  points.reserve(size_t(count));
  if (count == 0) {
    return points;
  }
  const ZqPoint3<T> d = end - start;
  const T length = d.Abs();
  // One point, or a line without direction: every point is the start.
  if (count == 1 || length == 0) {
    points.assign(size_t(count), start);
    return points;
  }
  const ZqPoint3<T> step = d.Normalize() * T(double(length) / double(count - 1));
  for (int i = 0; i < count; ++i) {
    points.push_back(start + step * T(i));
  }
  return points;
}

template class ZqLine3<float>;
template class ZqLine3<double>;
