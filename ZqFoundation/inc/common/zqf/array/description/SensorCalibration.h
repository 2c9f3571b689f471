#pragma once

#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/geometry/ZqPoint3.h>

class ZqKeyValueList;

// Turns raw sensor values into calibrated ones, in place. Immutable; any number of threads may
// apply one calibration to their own values at once.
class SensorCalibration {
 public:
  virtual ~SensorCalibration() = default;
  virtual void ApplyCalibration(double& value) const = 0;
  virtual void ApplyCalibration(ZqPoint3<double>& vector) const = 0;
};

// Built from {"Offset": {"x", "y", "z"}}; a missing key throws the key-value list's error.
// Vectors lose the offset; single values throw std::runtime_error
// "single value not supported with accelerometer".
class AccelerometerCalibration : public SensorCalibration {
 public:
  explicit AccelerometerCalibration(const ZqKeyValueList& data);
  void ApplyCalibration(double& value) const override;
  void ApplyCalibration(ZqPoint3<double>& vector) const override;

 private:
  ZqPoint3<double> mOffset;
};

// As the accelerometer; single values throw "single value not supported with gyro".
class GyroCalibration : public SensorCalibration {
 public:
  explicit GyroCalibration(const ZqKeyValueList& data);
  void ApplyCalibration(double& value) const override;
  void ApplyCalibration(ZqPoint3<double>& vector) const override;

 private:
  ZqPoint3<double> mOffset;
};

// Hard- and soft-iron correction. Built from {"Offset", "Gain": {"x", "y", "z"},
// "Rotation": {"Matrix3x3": [nine numbers, row by row]}, "EllipsoidRotated": bool}.
// A vector loses the offset, then each component is scaled by mean gain / its gain: along the
// axes, or when the ellipsoid is rotated along the axes of R (R^T, scale, R). Single values
// throw std::runtime_error "single value not supported with magnetometer".
class MagnetometerCalibration : public SensorCalibration {
 public:
  explicit MagnetometerCalibration(const ZqKeyValueList& data);
  void ApplyCalibration(double& value) const override;
  void ApplyCalibration(ZqPoint3<double>& vector) const override;

  // (gain y + gain x + gain z) * 0.3333333333333333.
  double GetMeanGain() const { return mMeanGain; }

 private:
  ZqPoint3<double> mOffset;
  ZqPoint3<double> mGain;
  double mMeanGain = 0.0;
  ZqMatrix3x3<double> mRotation;
  bool mEllipsoidRotated = false;
};
