#pragma once

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/signal/ZqSignal.h>

#include <cstdint>
#include <string>

class SpatialController;

// One steerable point of a beam: the focal point of a beamformer. The implementation fires
// mFocalPointChanged with itself, on the thread that moved the point, whenever its focal point
// changes. Its role and key are given by the SpatialController that it is added to.
class SpatialControllable {
 public:
  enum PointType : int32_t {
    RegularSteering = 0,
    AutoNoiseCancelling = 1,
    NoiseReferenceMain = 2,
    NoiseReferenceNoise = 3,
  };

  virtual ~SpatialControllable();

  // A copy: the point may be moved on another thread meanwhile.
  virtual ZqPoint3<float> GetFocalPoint() const = 0;
  virtual void SetFocalPoint(const ZqPoint3<float>& point) = 0;

  // "RegularSteering", "AutoNoiseCancelling", "NoiseReferenceMain" or "NoiseReferenceNoise".
  // Throws std::runtime_error "const std::string &SpatialControllable::GetPointTypeString()
  // const Unknown point type." for any other value.
  const std::string& GetPointTypeString() const;
  // The type text of a point type, throwing as GetPointTypeString() does.
  static const std::string& PointTypeString(PointType type);

  PointType GetPointType() const { return mPointType; }
  // "main" or "reference" once added to a controller; empty before.
  const std::string& GetKey() const { return mKey; }

  ZqSignal<void(SpatialControllable&)> mFocalPointChanged;

 private:
  friend class SpatialController;

  PointType mPointType = RegularSteering;
  std::string mKey;
};
