#pragma once

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

#include <memory>
#include <string>

class ZqKeyValueList;

// One camera's calibration: where the camera sits relative to the array, how its image sensor
// is offset and how its lens projects. Immutable once built; every const operation may be
// called from any thread.
//
// Camera coordinates: +x right, +y up, +z in front of the camera (a left-handed frame, the
// array's). Lens coordinates: 1 is half the picture width from the centre, x right, y up.
//
// Key-value form read: "Camera position (x,y,z)" (text "x, y, z" in metres, optional),
// "Image sensor x offset" and "Image sensor y offset" (lens units, optional), "Lens projection"
// (text) with its parameters in "LensProjetionKeyValueList" (or in the list itself).
// Projections known: "Rectilinear" with "Horizontal opening angle" in degrees (0 < angle < 180).
// Any other projection name leaves the lens without a projection. The rotation entries are not
// read: the camera looks along +z of the array.
class CameraLens {
 public:
  class Projection;

  // Throws std::invalid_argument for a malformed entry or an opening angle out of range, and the
  // key-value list's errors for an entry of the wrong kind.
  CameraLens(const ZqKeyValueList& calibration, std::string arraySerial);
  ~CameraLens();

  // The point projected by the lens minus the sensor offset. A point at or behind the lens
  // plane has no finite image: the result is then not finite. Throws std::runtime_error
  // "CameraLens::CameraToLensCoordinates() mLensProjection is NULL" when there is no projection.
  ZqPoint2<float> CameraToLensCoordinates(const ZqPoint3<float>& point) const;

  bool HasProjection() const { return mLensProjection != nullptr; }
  const std::string& GetArraySerial() const { return mArraySerial; }

 private:
  std::string mArraySerial;
  ZqPoint3<float> mCameraPosition;
  ZqPoint2<float> mSensorOffset;
  std::shared_ptr<const Projection> mLensProjection;
};
