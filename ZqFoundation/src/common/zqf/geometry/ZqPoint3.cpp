#include <zqf/geometry/ZqPoint3.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

template <typename T>
std::string ZqPoint3<T>::ToString(int precision) const {
  std::ostringstream out;
  out.precision(precision);
  out << x << ',' << y << ',' << z;
  return out.str();
}

template <typename T>
T ZqPoint3<T>::Abs() const {
  if constexpr (std::is_integral_v<T>) {
    return T(std::sqrt(double(x * x + y * y + z * z)));
  } else {
    return std::sqrt(x * x + y * y + z * z);
  }
}

template <typename T>
T& ZqPoint3<T>::operator[](long index) {
  switch (index) {
    case 0:
      return x;
    case 1:
      return y;
    case 2:
      return z;
    default:
      throw std::runtime_error("Index out of range");
  }
}

template <typename T>
const T& ZqPoint3<T>::operator[](long index) const {
  return const_cast<ZqPoint3*>(this)->operator[](index);
}

template class ZqPoint3<float>;
template class ZqPoint3<double>;
template class ZqPoint3<int>;
