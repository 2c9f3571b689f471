#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqFixedMatrix.h>
#include <zqf/geometry/ZqMatrix4x4.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>

// Translations, scalings and axis rotations accumulated into one homogeneous 4x4 matrix; maps
// points forward (Apply) and backward (Reverse, through a cached inverse). Compiled for float
// and double. Reverse fills the cache although it is const: concurrent calls on one object
// need external serialisation.
template <typename T>
class ZqAffineTransform {
 public:
  enum MatrixAppendOrder : int32_t {
    // A new matrix E acts after the transformations present: M <- E * M.
    Prepend = 0,
    // A new matrix E acts before the transformations present: M <- M * E.
    Append = 1,
  };

  struct Components {
    ZqPoint3<T> translation;
    ZqAngle<T> rotationX;
    ZqAngle<T> rotationY;
    ZqAngle<T> rotationZ;
    T scaleX{};
    T scaleY{};
    T scaleZ{};
  };

  explicit ZqAffineTransform(MatrixAppendOrder order);
  // Back to the identity with the given order.
  void Reset(MatrixAppendOrder order);

  void Translate(ZqPoint3<T> offset) { Translate(offset.x, offset.y, offset.z); }
  void Translate(T x, T y, T z);
  void Scale(T x, T y, T z);
  void Scale(T s) { Scale(s, s, s); }
  // Throws std::runtime_error for an unknown axis.
  void Rotate(ZqAngle<T> angle, ZqFixedMatrix::RotationAxis axis);

  // The forward matrix times the point, divided by w.
  ZqPoint3<T> Apply(const ZqPoint3<T>& point) const { return mForward * point; }
  // The inverse of Apply. The inverse is exact when the columns of the linear part are
  // orthogonal (rotations with uniform scaling, or a non-uniform scaling acting first);
  // otherwise an approximation is applied.
  ZqPoint3<T> Reverse(const ZqPoint3<T>& point) const;

  // Splits a matrix of the form translation * Rz * Ry * Rx * scaling into its parts; scales
  // come out non-negative.
  Components GetComponents() const;

 private:
  void Combine(const ZqMatrix4x4<T>& elementary);

  ZqMatrix4x4<T> mForward;
  mutable ZqMatrix4x4<T> mInverse;
  mutable bool mInverseValid = true;
  MatrixAppendOrder mOrder;
};

extern template class ZqAffineTransform<float>;
extern template class ZqAffineTransform<double>;
