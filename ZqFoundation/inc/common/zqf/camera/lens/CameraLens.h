#pragma once

#include <zqf/camera/lens/CameraLensErrata.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

#include <memory>
#include <string>
#include <string_view>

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
//
// The lens keeps the list it was built from, so that a calibration stored in an array comes back
// whole (AsList), with the entries this model does not read.
class CameraLens {
 public:
  class Projection;

  // Throws std::invalid_argument for a malformed entry or an opening angle out of range, and the
  // key-value list's errors for an entry of the wrong kind.
  CameraLens(const ZqKeyValueList& calibration, std::string arraySerial);
  // A lens of the named projection with its defaults, at the array's origin: "Rectilinear"
  // spans a horizontal field of view of 139 degrees. Throws std::runtime_error "Unknown
  // lensprojection" for any other name.
  explicit CameraLens(std::string_view projectionName);
  ~CameraLens();

  // The point projected by the lens minus the sensor offset. A point at or behind the lens
  // plane has no finite image: the result is then not finite. Throws std::runtime_error
  // "CameraLens::CameraToLensCoordinates() mLensProjection is NULL" when there is no projection.
  ZqPoint2<float> CameraToLensCoordinates(const ZqPoint3<float>& point) const;
  // The distance of an array point from the vantage point, the camera's position.
  float GetVantageDistance(const ZqPoint3<float>& point) const { return (point - mCameraPosition).Abs(); }

  // The calibration as a key-value list, the stored form. The entries given at construction
  // appear in this order: "Camera position (x,y,z)", "Camera orientation relative to array",
  // "Camera rotation", "Rotation around y-axis", "Rotation around x-axis", "Image sensor x
  // offset", "Image sensor y offset", "Lens projection", "LensProjetionKeyValueList" (so spelled:
  // stored calibrations use it) and "Camera errata"; any other entry follows in its given order.
  // A lens built from this list is the same lens.
  ZqKeyValueList AsList() const;

  // A point of the array's frame in the camera's frame, and back: the camera sits at its
  // "Camera position (x,y,z)" and looks along +z of the array, so only the position moves it.
  ZqPoint3<float> ArrayToCamera(const ZqPoint3<float>& point) const;
  ZqPoint3<float> CameraToArray(const ZqPoint3<float>& point) const;

  bool HasProjection() const { return mLensProjection != nullptr; }
  // The projection's full horizontal field of view, in radians for ZqAngle<float>::Radians and
  // in degrees otherwise. Throws std::runtime_error "CameraLens::GetHorizontalFieldOfView()
  // mLensProjection is NULL" when there is no projection.
  float GetHorizontalFieldOfView(ZqAngle<float>::AngleType type) const;
  // The camera's rotation about its viewing axis: "Camera rotation" (degrees), 0 without one.
  ZqAngle<float> GetCameraRotationAroundZBeforeOrientation() const;
  // True when "Lens projection" names the equidistant fisheye, "Equidistant fisheye (f-theta)".
  bool IsFtheta() const;
  // True when the description's "Camera errata" list names the repair. An errata entry that is
  // no text throws the value's type error.
  bool HasBugfix(CameraLensErrata::Bugfix bugfix) const;
  const std::string& GetArraySerial() const { return mArraySerial; }

 private:
  std::shared_ptr<const ZqKeyValueList> mCalibration;
  std::string mArraySerial;
  ZqPoint3<float> mCameraPosition;
  ZqPoint2<float> mSensorOffset;
  std::shared_ptr<const Projection> mLensProjection;
};
