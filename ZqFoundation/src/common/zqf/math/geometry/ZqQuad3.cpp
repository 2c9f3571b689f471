#include <zqf/math/geometry/ZqQuad3.h>

#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>
#include <string>

#include "zqf/geometry/internal/ZqGeometryTypeName.h"

template <typename T>
ZqQuad3<T>::ZqQuad3(ZqKeyValueList list)
    : topLeft(ZqPoint3Serializer<T>::FromValue(list.Get("topLeft"))),
      topRight(ZqPoint3Serializer<T>::FromValue(list.Get("topRight"))),
      bottomRight(ZqPoint3Serializer<T>::FromValue(list.Get("bottomRight"))),
      bottomLeft(ZqPoint3Serializer<T>::FromValue(list.Get("bottomLeft"))) {}

template <typename T>
ZqKeyValueList ZqQuad3<T>::AsList() const {
  using S = ZqPoint3Serializer<T>;
  return ZqKeyValueList{{"topLeft", S::AsValue(topLeft)},
                        {"topRight", S::AsValue(topRight)},
                        {"bottomRight", S::AsValue(bottomRight)},
                        {"bottomLeft", S::AsValue(bottomLeft)}};
}

template <typename T>
ZqMatrix<ZqPoint3<T>> ZqQuad3<T>::DivideInPoints(int numberX, int numberY) const {
  if (numberX < 2 || numberY < 2) {
    const std::string type = ZqGeometryTypeName<T>();
    throw std::runtime_error("ZqMatrix<ZqPoint3<T>> ZqQuad3<" + type + ">::DivideInPoints(int, int) const [T = " +
                             type + "]: 'numberX' and 'numberY' must be > 1");
  }
  ZqMatrix<ZqPoint3<T>> points(numberY, numberX, -1, std::nullopt);
  const T rowSteps = T(numberY - 1);
  const T columnSteps = T(numberX - 1);
  for (int i = 0; i < numberY; ++i) {
    const ZqPoint3<T> left = topLeft + ((bottomLeft - topLeft) * T(i)) / rowSteps;
    const ZqPoint3<T> right = topRight + ((bottomRight - topRight) * T(i)) / rowSteps;
    const ZqPoint3<T> across = right - left;
    for (int j = 0; j < numberX; ++j) {
      points.At(i, j) = left + (across * T(j)) / columnSteps;
    }
  }
  return points;
}

template <typename T>
void ZqQuad3<T>::Subdivide(ZqQuad3* out, int depth) const {
  int index = 0;
  Subdivide(out, depth, index);
}

template <typename T>
void ZqQuad3<T>::Subdivide(ZqQuad3* out, int depth, int& index) const {
  if (depth < 1) {
    out[index++] = *this;
    return;
  }
  const ZqPoint3<T> leftMid = topLeft.MidPoint(bottomLeft);
  const ZqPoint3<T> rightMid = topRight.MidPoint(bottomRight);
  const ZqPoint3<T> topMid = topLeft.MidPoint(topRight);
  const ZqPoint3<T> bottomMid = bottomLeft.MidPoint(bottomRight);
  const ZqPoint3<T> centre = leftMid.MidPoint(rightMid);
  ZqQuad3(topLeft, topMid, centre, leftMid).Subdivide(out, depth - 1, index);
  ZqQuad3(topMid, topRight, rightMid, centre).Subdivide(out, depth - 1, index);
  ZqQuad3(leftMid, centre, bottomMid, bottomLeft).Subdivide(out, depth - 1, index);
  ZqQuad3(centre, rightMid, bottomRight, bottomMid).Subdivide(out, depth - 1, index);
}

template <typename T>
ZqPoint3<T> ZqQuad3<T>::GetMidPoint() const {
  const ZqPoint3<T> left = topLeft + (bottomLeft - topLeft) / T(2);
  const ZqPoint3<T> right = topRight + (bottomRight - topRight) / T(2);
  return left + (right - left) / T(2);
}

template class ZqQuad3<float>;
template class ZqQuad3<double>;
