/*
 * Tracks orientation as a quaternion by integrating the gyroscope and steering the result towards
 * the directions that accelerometer and magnetometer indicate. An Update starts from the
 * quaternion the previous one left, so samples must arrive in time order with their real period.
 * GetOrientation reads angles from that quaternion, and ReinitializeWithNewData repeats Update to
 * settle on a first sample.
 */
#include <core/sensor/AhrsFusion.h>

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

namespace {

constexpr float kGain = 20.0f;
constexpr float kDegreesToRadians = 0.017453292f;
// The magnetometer's usable squared magnitudes, both excluded: 0.1 * 0.1 and 0.8 * 0.8.
constexpr float kMagnetometerLow = 0.0100000007f;
constexpr float kMagnetometerHigh = 0.64000005f;

// 1 / sqrt(n): the processor's estimate refined by one Newton-Raphson step.
float InverseSquareRoot(float n) {
  const float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(n)));
  return y * (1.5f - 0.5f * n * y * y);
}

ZqPoint2<double> Normalized(double x, double y) {
  const double length = std::sqrt(x * x + y * y);
  return {x / length, y / length};
}

}  // namespace

Ahrs::OrientationVectors Ahrs::CalculateOrientationVectors(const Quaternion& q) {
  const float panX = -(q.w * q.z + q.x * q.y);
  const float panY = q.w * q.w - 0.5f + q.x * q.x;
  // Rounding can push the product slightly past 1, and the square root of 1 - s * s would then be
  // NaN.
  const double s = std::clamp(2.0 * static_cast<double>(q.x * q.z - q.w * q.y), -1.0, 1.0);
  const float rollX = q.w * q.x + q.y * q.z;
  const float rollY = q.w * q.w - 0.5f + q.z * q.z;
  return {Normalized(panX, panY), Normalized(s, std::sqrt(1.0 - s * s)), Normalized(rollX, rollY)};
}

void AhrsFusion::Update(const ZqPoint3<float>& gyroscope, const ZqPoint3<float>& accelerometer,
                        const ZqPoint3<float>& magnetometer, float samplePeriod) {
  // Without a gravity direction nothing is updated, so the gyroscope rate of this sample is not
  // integrated either.
  if (accelerometer.x == 0.0f && accelerometer.y == 0.0f && accelerometer.z == 0.0f) {
    return;
  }
  const float w = mQuaternion.w;
  const float x = mQuaternion.x;
  const float y = mQuaternion.y;
  const float z = mQuaternion.z;
  const ZqPoint3<float> halfGravity(x * z - w * y, w * x + y * z, w * w - 0.5f + z * z);
  ZqPoint3<float> halfError = accelerometer.Normalize() ^ halfGravity;
  const float magnitudeSquared =
      magnetometer.x * magnetometer.x + magnetometer.y * magnetometer.y + magnetometer.z * magnetometer.z;
  // A field of (0.3, 0, 0.4) gives 0.25 and is used; (0.6, 0, 0.6) gives 0.72 and is ignored,
  // leaving gravity as the sole correction.
  if (magnitudeSquared > kMagnetometerLow && magnitudeSquared < kMagnetometerHigh) {
    const ZqPoint3<float> halfWest(x * y + w * z, w * w - 0.5f + y * y, y * z - w * x);
    halfError = halfError + ((accelerometer ^ magnetometer).Normalize() ^ halfWest);
  }
  // Half the rate in radians, as quaternion integration needs: 90 degrees per second over 0.01 s
  // gives about 0.00785 in v before correction.
  const ZqPoint3<float> halfRate = gyroscope * (kDegreesToRadians * 0.5f) + halfError * kGain;
  const ZqPoint3<float> v = halfRate * samplePeriod;
  const float nw = w - (x * v.x + y * v.y + z * v.z);
  const float nx = x + (w * v.x + y * v.z - z * v.y);
  const float ny = y + (w * v.y - x * v.z + z * v.x);
  const float nz = z + (w * v.z + x * v.y - y * v.x);
  // The step above lengthens the quaternion by sqrt(1 + |v|^2), so without rescaling it would grow
  // from sample to sample.
  const float scale = InverseSquareRoot(nw * nw + nx * nx + ny * ny + nz * nz);
  mQuaternion = {nw * scale, nx * scale, ny * scale, nz * scale};
  const Ahrs::Quaternion& q = mQuaternion;
  // Gravity comes from the orientation just updated, at full length 1, so a level sensor at rest
  // that reads (0, 0, 1) yields zero.
  mLinearAcceleration = accelerometer - ZqPoint3<float>(2.0f * (q.x * q.z - q.w * q.y), 2.0f * (q.w * q.x + q.y * q.z),
                                                        2.0f * (q.w * q.w - 0.5f + q.z * q.z));
}

ZqOrientation<double> AhrsFusion::GetOrientation() const {
  const Ahrs::Quaternion& q = mQuaternion;
  const double pan =
      std::atan2(static_cast<double>(-(q.w * q.z + q.x * q.y)), static_cast<double>(q.w * q.w - 0.5f + q.x * q.x));
  const double s = std::clamp(2.0 * static_cast<double>(q.x * q.z - q.w * q.y), -1.0, 1.0);
  const double roll =
      std::atan2(static_cast<double>(q.w * q.x + q.y * q.z), static_cast<double>(q.w * q.w - 0.5f + q.z * q.z));
  return {ZqAngle<double>::Rad(pan), ZqAngle<double>::Rad(std::asin(s)), ZqAngle<double>::Rad(roll)};
}

void AhrsFusion::Reinitialize() {
  mQuaternion = Ahrs::Quaternion();
  mLinearAcceleration = ZqPoint3<float>();
}

void AhrsFusion::ReinitializeWithNewData(const ZqPoint3<float>& gyroscope, const ZqPoint3<float>& accelerometer,
                                         const ZqPoint3<float>& magnetometer) {
  Reinitialize();
  // Thirty steps of 0.01 s replay one sample for 0.3 s of filter time; an all-zero accelerometer
  // leaves the reset state.
  for (int step = 0; step < 30; ++step) {
    Update(gyroscope, accelerometer, magnetometer, 0.01f);
  }
}
