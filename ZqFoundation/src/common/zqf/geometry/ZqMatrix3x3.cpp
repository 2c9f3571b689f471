/*
 * Builds 3x3 matrices from key-value lists or elementary rotations, and multiplies them with each
 * other and with points. Elements are stored row by row, and the list form, the rotation block and
 * the product helper all rely on that order.
 */
#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <string>

#include "ZqElementaryRotation.h"
#include "ZqRowMajorProduct.h"
#include "zqf/geometry/internal/ZqGeometryTypeName.h"

template <typename T>
ZqMatrix3x3<T>::ZqMatrix3x3(ZqKeyValueList list) {
  const ZqValueList& entries = list.Get("Matrix3x3").GetValueList();
  if (entries.Size() != 9) {
    const std::string type = ZqGeometryTypeName<T>();
    throw std::invalid_argument("ZqMatrix3x3<T>::ZqMatrix3x3(ZqKeyValueList) [T = " + type +
                                "]: \"Matrix3x3\" must hold 9 numbers, not " + std::to_string(entries.Size()));
  }
  // Entry k is row k / 3, column k % 3, the same order AsList writes, so entry 5 is row 1, column
  // 2.
  for (size_t k = 0; k < 9; ++k) mElements[k] = T(entries[k].GetDouble());
}

template <typename T>
ZqKeyValueList ZqMatrix3x3<T>::AsList() const {
  ZqValueList entries;
  for (const T element : mElements) entries.Add(element);
  return ZqKeyValueList{{"Matrix3x3", std::move(entries)}};
}

template <typename T>
ZqMatrix3x3<T> ZqMatrix3x3<T>::RotationMatrix(ZqAngle<T> angle, ZqFixedMatrix::RotationAxis axis) {
  const auto block = ZqElementaryRotation(angle, axis);
  // The block is empty only for an axis value other than X, Y and Z, such as a number cast to the
  // enum.
  if (!block) {
    const std::string type = ZqGeometryTypeName<T>();
    throw std::runtime_error("static ZqMatrix3x3<T> ZqMatrix3x3<" + type +
                             ">::RotationMatrix(ZqAngle<T>, ZqFixedMatrix::RotationAxis) [T = " + type +
                             "] unknown rotation axis.");
  }
  const auto& b = *block;
  return {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]};
}

template <typename T>
ZqMatrix3x3<T> ZqMatrix3x3<T>::operator*(const ZqMatrix3x3& other) const {
  // The product goes into a fresh matrix, so an operand may also be the target, as in m = m * m.
  ZqMatrix3x3 product;
  ZqRowMajorProduct<3>(mElements, other.mElements, product.mElements);
  return product;
}

// The point is taken as a column to the right of the matrix: a quarter turn about Z takes (1,0,0)
// to (0,1,0), up to rounding.
template <typename T>
ZqPoint3<T> ZqMatrix3x3<T>::operator*(const ZqPoint3<T>& p) const {
  return {At(0, 0) * p.x + At(0, 1) * p.y + At(0, 2) * p.z, At(1, 0) * p.x + At(1, 1) * p.y + At(1, 2) * p.z,
          At(2, 0) * p.x + At(2, 1) * p.y + At(2, 2) * p.z};
}

template class ZqMatrix3x3<float>;
template class ZqMatrix3x3<double>;
