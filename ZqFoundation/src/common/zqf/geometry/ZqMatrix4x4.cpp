/*
 * Builds homogeneous 4x4 transforms for rotation, translation and scaling, and applies them to 3D
 * points. The factories start from a default-constructed matrix and fill in only some elements, so
 * they depend on that matrix being all zeros.
 */
#include <zqf/geometry/ZqMatrix4x4.h>

#include <stdexcept>
#include <string>

#include "ZqElementaryRotation.h"
#include "ZqRowMajorProduct.h"
#include "zqf/geometry/internal/ZqGeometryTypeName.h"

template <typename T>
void ZqMatrix4x4<T>::LoadIdentity() {
  *this = ZqMatrix4x4();
  for (int i = 0; i < 4; ++i) At(i, i) = 1;
}

template <typename T>
ZqMatrix4x4<T> ZqMatrix4x4<T>::operator*(const ZqMatrix4x4& other) const {
  ZqMatrix4x4 product;
  ZqRowMajorProduct<4>(mElements, other.mElements, product.mElements);
  return product;
}

template <typename T>
ZqPoint3<T> ZqMatrix4x4<T>::operator*(const ZqPoint3<T>& p) const {
  const auto row = [&](int r) { return At(r, 0) * p.x + At(r, 1) * p.y + At(r, 2) * p.z + At(r, 3); };
  // The point enters with a fourth coordinate of 1, and the result is divided by the fourth
  // coordinate that comes out. For the matrices built below w is 1 and the division changes
  // nothing; it matters for projections.
  const T w = row(3);
  return ZqPoint3<T>(row(0), row(1), row(2)) * (T(1) / w);
}

template <typename T>
ZqMatrix4x4<T> ZqMatrix4x4<T>::RotationMatrix(ZqAngle<T> angle, ZqFixedMatrix::RotationAxis axis) {
  const auto block = ZqElementaryRotation(angle, axis);
  if (!block) {
    const std::string type = ZqGeometryTypeName<T>();
    throw std::runtime_error("static ZqMatrix4x4<T> ZqMatrix4x4<" + type +
                             ">::RotationMatrix(ZqAngle<T>, ZqFixedMatrix::RotationAxis) [T = " + type +
                             "] unknown rotation axis.");
  }
  ZqMatrix4x4 m;
  for (int r = 0; r < 3; ++r) {
    // The block is row-major with three columns: row 1, column 2 is element 5. The fourth row and
    // column stay zero except for the corner set below.
    for (int c = 0; c < 3; ++c) m.At(r, c) = (*block)[3 * r + c];
  }
  m.At(3, 3) = 1;
  return m;
}

template <typename T>
ZqMatrix4x4<T> ZqMatrix4x4<T>::TranslationMatrix(T x, T y, T z) {
  ZqMatrix4x4 m;
  // The ones on the diagonal carry the point's own coordinates through; the last column then adds
  // the shift, so (0,0,0) maps to (x,y,z).
  m.LoadIdentity();
  m.At(0, 3) = x;
  m.At(1, 3) = y;
  m.At(2, 3) = z;
  return m;
}

template <typename T>
ZqMatrix4x4<T> ZqMatrix4x4<T>::ScalingMatrix(T x, T y, T z) {
  ZqMatrix4x4 m;
  m.At(0, 0) = x;
  m.At(1, 1) = y;
  m.At(2, 2) = z;
  m.At(3, 3) = 1;
  return m;
}

template class ZqMatrix4x4<float>;
template class ZqMatrix4x4<double>;
