#pragma once

#include <zqf/geometry/ZqAngle.h>

#include <type_traits>

class ZqValue;

// A direction as azimuth then elevation (the value forms exist for float and double). Azimuth is measured in the x-z
// plane from +z towards +x, elevation from that plane towards +y.
template <typename T>
class ZqAzimuthElevation {
 public:
  ZqAzimuthElevation() = default;
  ZqAzimuthElevation(ZqAngle<T> azimuth, ZqAngle<T> elevation) : mAzimuth(azimuth), mElevation(elevation) {}
  // Reads the key-value form {"az": angle, "el": angle} (see ZqAngleSerializer); throws as
  // the angle reader does.
  explicit ZqAzimuthElevation(const ZqValue& value);

  // The key-value form.
  operator ZqValue() const;

  ZqAngle<T> Azimuth() const { return mAzimuth; }
  ZqAngle<T> Elevation() const { return mElevation; }

  operator ZqAzimuthElevation<double>() const requires(!std::is_same_v<T, double>) { return {mAzimuth, mElevation}; }

  // Both angles equal under the angle's own equality.
  bool operator==(const ZqAzimuthElevation& o) const { return mAzimuth == o.mAzimuth && mElevation == o.mElevation; }

 private:
  ZqAngle<T> mAzimuth;
  ZqAngle<T> mElevation;
};

extern template class ZqAzimuthElevation<float>;
extern template class ZqAzimuthElevation<double>;
