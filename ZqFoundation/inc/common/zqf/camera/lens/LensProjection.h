#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

class ZqKeyValueList;

// Maps a direction in the camera's frame (optical axis +z) to a point of the picture in lens
// coordinates (relative to the picture centre) and back. Every projection has an opening angle:
// the angle between the optical axis and the horizontal edge of the picture, half the horizontal
// field of view, held in degrees and in radians (single precision, radians derived from degrees).
//
// A projection belongs to one CameraLens, which changes it only while building itself. The const
// operations allocate nothing and may run on any thread once the projection no longer changes.
class LensProjection {
 public:
  // The factor from degrees to radians of the opening angle: one single-precision step above the
  // nearest single-precision value of pi / 180, as stored lenses were computed with it.
  static constexpr float kDegreesToRadians = 0.0174532942f;
  static constexpr float kDefaultOpeningAngleDegrees = 69.5f;
  // The default's radians as stored lenses carry them (the single-precision value of 69.5 pi / 180).
  static constexpr float kDefaultOpeningAngleRadians = 1.2130039f;

  LensProjection() = default;
  virtual ~LensProjection();
  LensProjection(const LensProjection&) = delete;
  LensProjection& operator=(const LensProjection&) = delete;

  // Camera coordinates to lens coordinates; only the direction of the point matters.
  virtual ZqPoint2<float> CalculateCameraToLensCoordinates(const ZqPoint3<float>& point) const = 0;
  // Twice the opening angle: radians x 2 for ZqAngle<float>::Radians, radians x 114.591552 for
  // degrees.
  virtual float GetHorizontalFieldOfView(ZqAngle<float>::AngleType type) const;
  // Lens coordinates to a direction in camera coordinates, not normalised unless the projection
  // says so.
  virtual ZqPoint3<float> CalculateLensToRoomVector(const ZqPoint2<float>& point) const = 0;
  // Reads "Horizontal opening angle" (degrees) and the projection's own parameters. A missing key
  // or a value of the wrong kind throws the key-value list's error; the projection may then hold
  // the new opening angle with its previous own parameters.
  virtual void SetLensProjectionParametersAsKeyValueList(ZqKeyValueList parameters);
  // The projection's own parameters, without the opening angle.
  virtual ZqKeyValueList AsListInternal() const = 0;

  float GetOpeningAngleDegrees() const { return mOpeningAngleDegrees; }
  float GetOpeningAngleRadians() const { return mOpeningAngleRadians; }
  // Degrees as given; radians = degrees x kDegreesToRadians.
  void SetOpeningAngleDegrees(float degrees);

 private:
  float mOpeningAngleDegrees = kDefaultOpeningAngleDegrees;
  float mOpeningAngleRadians = kDefaultOpeningAngleRadians;
};
