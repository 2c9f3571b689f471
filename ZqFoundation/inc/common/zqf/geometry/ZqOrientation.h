#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3.h>

class ZqKeyValueList;

// Pan, tilt and roll. In the frame of orientations z is up: pan is measured in the x-y plane
// from +y towards +x, tilt from that plane towards +z. Compiled for float and double.
template <typename T>
class ZqOrientation {
 public:
  ZqOrientation() = default;
  ZqOrientation(ZqAngle<T> pan, ZqAngle<T> tilt, ZqAngle<T> roll) : mPan(pan), mTilt(tilt), mRoll(roll) {}
  // Reads {"panInRad", "tiltInRad", "rollInRad"}, each a number or a text that is wholly a
  // number. Throws std::invalid_argument for a missing key, std::runtime_error otherwise.
  explicit ZqOrientation(const ZqKeyValueList& list);

  ZqAngle<T> GetPan() const { return mPan; }
  ZqAngle<T> GetTilt() const { return mTilt; }
  ZqAngle<T> GetRoll() const { return mRoll; }

  // The key-value form: the three angles in radians.
  ZqKeyValueList AsList() const;

  // The orientation pointing along v, with no roll.
  static ZqOrientation GetOrientationForVectorDirection(ZqPoint3<T> v);

  ZqOrientation operator+(const ZqOrientation& o) const { return {mPan + o.mPan, mTilt + o.mTilt, mRoll + o.mRoll}; }
  ZqOrientation operator-(const ZqOrientation& o) const { return {mPan - o.mPan, mTilt - o.mTilt, mRoll - o.mRoll}; }
  ZqOrientation operator/(T s) const { return {mPan / s, mTilt / s, mRoll / s}; }
  bool operator==(const ZqOrientation& o) const { return mPan == o.mPan && mTilt == o.mTilt && mRoll == o.mRoll; }
  bool operator!=(const ZqOrientation& o) const { return !(*this == o); }

 private:
  ZqAngle<T> mPan;
  ZqAngle<T> mTilt;
  ZqAngle<T> mRoll;
};

extern template class ZqOrientation<float>;
extern template class ZqOrientation<double>;
