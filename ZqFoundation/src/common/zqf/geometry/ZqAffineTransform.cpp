/*
 * Collects translations, scalings and rotations in one forward matrix and maps points back through
 * its inverse. Each step goes through Combine, which marks the inverse as stale; Reverse rebuilds
 * it on the next use and keeps it.
 */
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqMatrix3x3.h>

#include <cmath>

template <typename T>
ZqAffineTransform<T>::ZqAffineTransform(MatrixAppendOrder order) : mOrder(order) {
  Reset(order);
}

template <typename T>
void ZqAffineTransform<T>::Reset(MatrixAppendOrder order) {
  mForward.LoadIdentity();
  mInverse.LoadIdentity();
  mInverseValid = true;
  mOrder = order;
}

template <typename T>
void ZqAffineTransform<T>::Combine(const ZqMatrix4x4<T>& elementary) {
  // With Prepend the new step acts on the result of the earlier ones; otherwise it acts on the
  // point before them.
  mForward = mOrder == Prepend ? elementary * mForward : mForward * elementary;
  mInverseValid = false;
}

template <typename T>
void ZqAffineTransform<T>::Translate(T x, T y, T z) {
  Combine(ZqMatrix4x4<T>::TranslationMatrix(x, y, z));
}

template <typename T>
void ZqAffineTransform<T>::Scale(T x, T y, T z) {
  Combine(ZqMatrix4x4<T>::ScalingMatrix(x, y, z));
}

template <typename T>
void ZqAffineTransform<T>::Rotate(ZqAngle<T> angle, ZqFixedMatrix::RotationAxis axis) {
  Combine(ZqMatrix4x4<T>::RotationMatrix(angle, axis));
}

// Although const, this writes the stored inverse, so threads sharing one object need a lock.
template <typename T>
ZqPoint3<T> ZqAffineTransform<T>::Reverse(const ZqPoint3<T>& point) const {
  if (!mInverseValid) {
    const auto& a = mForward;
    // Row i of the inverse block is column i of the forward block over its squared length.
    ZqMatrix3x3<T> block;
    for (int i = 0; i < 3; ++i) {
      double squared = 0;
      for (int r = 0; r < 3; ++r) squared += double(a.At(r, i)) * double(a.At(r, i));
      // Valid only for perpendicular columns of non-zero length. A scale of 2 gives the column (2,
      // 0, 0), a squared length of 4 and the inverse entry 2 / 4 = 0.5.
      const T length2 = T(squared);
      for (int c = 0; c < 3; ++c) block.At(i, c) = a.At(c, i) / length2;
    }
    const ZqPoint3<T> shift = block * ZqPoint3<T>(a.At(0, 3), a.At(1, 3), a.At(2, 3));
    mInverse = ZqMatrix4x4<T>();
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) mInverse.At(r, c) = block.At(r, c);
      // Undoing p' = A p + t gives p = B p' - B t, where B is the inverse block, hence the negated
      // shift.
      mInverse.At(r, 3) = -shift[r];
    }
    mInverse.At(3, 3) = 1;
    mInverseValid = true;
  }
  return mInverse * point;
}

template <typename T>
typename ZqAffineTransform<T>::Components ZqAffineTransform<T>::GetComponents() const {
  const auto& m = mForward;
  Components result;
  result.translation = {m.At(0, 3), m.At(1, 3), m.At(2, 3)};
  ZqPoint3<T> columns[3];
  T scales[3];
  for (int i = 0; i < 3; ++i) {
    const ZqPoint3<T> column(m.At(0, i), m.At(1, i), m.At(2, i));
    // Lengths are not negative, so a mirroring does not show in the scales.
    scales[i] = column.Abs();
    columns[i] = column / scales[i];
  }
  result.scaleX = scales[0];
  result.scaleY = scales[1];
  result.scaleZ = scales[2];
  // r(row, column) of the normalised block; arc tangents in single precision for both types.
  const auto r = [&](int row, int column) { return columns[column][row]; };
  const auto atan2f = [](T y, T x) { return ZqAngle<T>::Rad(T(std::atan2(float(y), float(x)))); };
  // The angles fit a rotation about x first, then y, then z. The root is never negative, which
  // keeps rotationY between -90 and +90 degrees.
  result.rotationX = atan2f(r(2, 1), r(2, 2));
  result.rotationY = atan2f(-r(2, 0), std::sqrt(r(2, 1) * r(2, 1) + r(2, 2) * r(2, 2)));
  result.rotationZ = atan2f(r(1, 0), r(0, 0));
  return result;
}

// The method bodies are visible only here, so each element type needs its own line.
template class ZqAffineTransform<float>;
template class ZqAffineTransform<double>;
