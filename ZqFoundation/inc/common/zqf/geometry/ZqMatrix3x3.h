#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqFixedMatrix.h>
#include <zqf/geometry/ZqPoint3.h>

class ZqKeyValueList;

// A 3x3 matrix held by value, row-major (element (r, c) at index 3r + c); rotations, soft-iron
// and colour-correction matrices. A default matrix is the identity. Compiled for float and
// double.
template <typename T>
class ZqMatrix3x3 {
 public:
  ZqMatrix3x3() : ZqMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1) {}
  ZqMatrix3x3(T m00, T m01, T m02, T m10, T m11, T m12, T m20, T m21, T m22)
      : mElements{m00, m01, m02, m10, m11, m12, m20, m21, m22} {}
  // Reads {"Matrix3x3": [nine numbers, row-major]}. Throws std::invalid_argument for a
  // missing key or a list of other than nine entries, std::runtime_error for a value that is
  // not a list or an entry that is not a number.
  explicit ZqMatrix3x3(ZqKeyValueList list);

  // The key-value form.
  ZqKeyValueList AsList() const;

  T& At(int row, int column) { return mElements[3 * row + column]; }
  const T& At(int row, int column) const { return mElements[3 * row + column]; }

  static ZqMatrix3x3 IdentityMatrix() { return ZqMatrix3x3(); }
  // The rotation about the axis, a positive angle turning counter-clockwise seen from the
  // positive axis; sine and cosine are taken in single precision. Throws std::runtime_error
  // for an unknown axis.
  static ZqMatrix3x3 RotationMatrix(ZqAngle<T> angle, ZqFixedMatrix::RotationAxis axis);

  // this x other.
  ZqMatrix3x3 operator*(const ZqMatrix3x3& other) const;
  // The plain linear map of the point.
  ZqPoint3<T> operator*(const ZqPoint3<T>& point) const;

 private:
  T mElements[9]{};
};

extern template class ZqMatrix3x3<float>;
extern template class ZqMatrix3x3<double>;
