#include <zqf/array/description/SensorCalibration.h>

#include <zqf/error/ZqException.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>

#include <string>

namespace {

ZqPoint3<double> PointAt(const ZqKeyValueList& data, const char* key) {
  return ZqPoint3Serializer<double>::FromValue(data.Get(key));
}

[[noreturn]] void RefuseSingleValue(const char* sensor) {
  throw ZqException(ZqErrorKind::Unsupported, std::string("single value not supported with ") + sensor);
}

}  // namespace

AccelerometerCalibration::AccelerometerCalibration(const ZqKeyValueList& data) : mOffset(PointAt(data, "Offset")) {}

void AccelerometerCalibration::ApplyCalibration(double&) const { RefuseSingleValue("accelerometer"); }

void AccelerometerCalibration::ApplyCalibration(ZqPoint3<double>& vector) const { vector -= mOffset; }

GyroCalibration::GyroCalibration(const ZqKeyValueList& data) : mOffset(PointAt(data, "Offset")) {}

void GyroCalibration::ApplyCalibration(double&) const { RefuseSingleValue("gyro"); }

void GyroCalibration::ApplyCalibration(ZqPoint3<double>& vector) const { vector -= mOffset; }

MagnetometerCalibration::MagnetometerCalibration(const ZqKeyValueList& data)
    : mOffset(PointAt(data, "Offset")),
      mGain(PointAt(data, "Gain")),
      // A multiplication by the double nearest one third, not a division by 3: the last bit of
      // calibrated values depends on it.
      mMeanGain((mGain.y + mGain.x + mGain.z) * 0.3333333333333333),
      mRotation(data.Get("Rotation").GetKeyValueList()),
      mEllipsoidRotated(data.Get("EllipsoidRotated").GetBoolean()) {}

void MagnetometerCalibration::ApplyCalibration(double&) const { RefuseSingleValue("magnetometer"); }

void MagnetometerCalibration::ApplyCalibration(ZqPoint3<double>& vector) const {
  vector -= mOffset;
  const auto scale = [this](ZqPoint3<double>& v) {
    v.x = v.x * mMeanGain / mGain.x;
    v.y = v.y * mMeanGain / mGain.y;
    v.z = v.z * mMeanGain / mGain.z;
  };
  if (!mEllipsoidRotated) {
    scale(vector);
    return;
  }
  const ZqMatrix3x3<double>& r = mRotation;
  ZqPoint3<double> u(r.At(0, 0) * vector.x + r.At(1, 0) * vector.y + r.At(2, 0) * vector.z,
                     r.At(0, 1) * vector.x + r.At(1, 1) * vector.y + r.At(2, 1) * vector.z,
                     r.At(0, 2) * vector.x + r.At(1, 2) * vector.y + r.At(2, 2) * vector.z);
  scale(u);
  vector = ZqPoint3<double>(r.At(0, 0) * u.x + r.At(0, 1) * u.y + r.At(0, 2) * u.z,
                            r.At(1, 0) * u.x + r.At(1, 1) * u.y + r.At(1, 2) * u.z,
                            r.At(2, 0) * u.x + r.At(2, 1) * u.y + r.At(2, 2) * u.z);
}
