#pragma once

#include <zqf/geometry/ZqOrientation.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

namespace Ahrs {

// A unit quaternion: scalar part w, then x, y, z.
struct Quaternion {
  float w = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// Pan, tilt and roll as unit vectors (sin a, cos a), which average without trouble at the
// +-180 degree wrap: the angle is atan2 of the first component over the second.
struct OrientationVectors {
  ZqPoint2<double> pan;
  ZqPoint2<double> tilt;
  ZqPoint2<double> roll;

  OrientationVectors operator+(const OrientationVectors& o) const {
    return {pan + o.pan, tilt + o.tilt, roll + o.roll};
  }
  OrientationVectors operator-(const OrientationVectors& o) const {
    return {pan - o.pan, tilt - o.tilt, roll - o.roll};
  }
  OrientationVectors operator/(double count) const { return {pan / count, tilt / count, roll / count}; }
};

// The vectors of a quaternion's pan, tilt and roll (see AhrsFusion::GetOrientation); the tilt
// vector's second component is never negative.
OrientationVectors CalculateOrientationVectors(const Quaternion& quaternion);

}  // namespace Ahrs

// The attitude of an array from its inertial unit: the gyroscope (degrees per second) is
// integrated on a unit quaternion that a fixed proportional feedback (gain 20) pulls towards
// gravity (the accelerometer's direction) and, while the magnetometer's squared magnitude lies
// strictly between 0.01 and 0.64, towards magnetic west. Readings arrive already in the fusion's
// frame. Single precision throughout; the angles widen to double. A plain value; one thread.
class AhrsFusion {
 public:
  // One step over samplePeriod seconds. An all-zero accelerometer reading changes nothing.
  void Update(const ZqPoint3<float>& gyroscope, const ZqPoint3<float>& accelerometer,
              const ZqPoint3<float>& magnetometer, float samplePeriod);
  // Always false: the fusion runs with its full gain from the start.
  bool IsInitializing() const { return false; }
  // Pan, tilt (within +-90 degrees) and roll, in radians.
  ZqOrientation<double> GetOrientation() const;
  Ahrs::OrientationVectors GetOrientationVectors() const { return Ahrs::CalculateOrientationVectors(mQuaternion); }
  const Ahrs::Quaternion& GetQuaternion() const { return mQuaternion; }
  const ZqPoint3<float>& GetLinearAcceleration() const { return mLinearAcceleration; }
  // Back to the identity.
  void Reinitialize();
  // Reinitialize, then 30 steps of 0.01 s with the same readings: the attitude swings to what
  // the accelerometer and magnetometer give.
  void ReinitializeWithNewData(const ZqPoint3<float>& gyroscope, const ZqPoint3<float>& accelerometer,
                               const ZqPoint3<float>& magnetometer);

 private:
  Ahrs::Quaternion mQuaternion;
  ZqPoint3<float> mLinearAcceleration;
};
