#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqFixedMatrix.h>
#include <zqf/geometry/ZqPoint3.h>

// A 4x4 homogeneous transform held by value, row-major (element (r, c) at index 4r + c).
// Points are column vectors multiplied from the right; the translation sits in the last
// column. A default matrix is all zeros. Compiled for float and double.
template <typename T>
class ZqMatrix4x4 {
 public:
  ZqMatrix4x4() = default;
  ZqMatrix4x4(T m00, T m01, T m02, T m03, T m10, T m11, T m12, T m13, T m20, T m21, T m22, T m23, T m30, T m31, T m32,
              T m33)
      : mElements{m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33} {}

  T& At(int row, int column) { return mElements[4 * row + column]; }
  const T& At(int row, int column) const { return mElements[4 * row + column]; }

  void LoadIdentity();

  // this x other.
  ZqMatrix4x4 operator*(const ZqMatrix4x4& other) const;
  // The point taken as (x, y, z, 1); the result is divided by w (unchecked, so w = 0 gives
  // non-finite coordinates).
  ZqPoint3<T> operator*(const ZqPoint3<T>& point) const;

  // The rotation about the axis, a positive angle turning counter-clockwise seen from the
  // positive axis; sine and cosine are taken in single precision. Throws std::runtime_error
  // for an unknown axis.
  static ZqMatrix4x4 RotationMatrix(ZqAngle<T> angle, ZqFixedMatrix::RotationAxis axis);
  static ZqMatrix4x4 TranslationMatrix(T x, T y, T z);
  static ZqMatrix4x4 ScalingMatrix(T x, T y, T z);

 private:
  T mElements[16]{};
};

extern template class ZqMatrix4x4<float>;
extern template class ZqMatrix4x4<double>;
