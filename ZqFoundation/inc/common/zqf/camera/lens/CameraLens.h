#pragma once

#include <zqf/camera/lens/CameraLensErrata.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPlane3.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

class LensProjection;
class ZqKeyValueList;

// One video camera relative to the microphone array: where it sits and looks in the array's
// frame, how it is turned about its optical axis and tilted on its mount, how its picture is
// shifted on the image sensor, and the lens projection between directions and picture points.
//
// Frames: array coordinates; camera coordinates (optical axis +z); lens coordinates, 2-D picture
// coordinates relative to the picture centre as the projection normalises them (x = +-1 at the
// horizontal picture edge for the fisheye and the rectilinear projection). Angles are stored in
// degrees. Array to camera: the placement A(p) = Rz(rotation) Ry(beta) Rx(gamma) (p - position),
// with beta = -atan2(dx, dz) and gamma = atan2(dy, dz) of the orientation d, then the mount
// correction M = Ry(rotation around y) Rx(rotation around x).
//
// Key-value form (AsList, in this order): "Camera position (x,y,z)" (text "x, y, z"), "Camera
// orientation relative to array" ("x", "y", "z"), "Camera rotation", "Rotation around y-axis",
// "Rotation around x-axis" (degrees), "Image sensor x offset", "Image sensor y offset" (lens
// units), "Lens projection" (a projection name), "LensProjetionKeyValueList" (so spelled: the
// projection's parameters, "Horizontal opening angle" last) and, when there are any, "Camera
// errata" (CameraLensErrata).
//
// A lens is built once and then shared read-only (std::shared_ptr<const CameraLens>): the
// conversions and queries take no lock and may run on any number of threads at once; the change
// operations serve construction (each holds the lens's recursive lock) and must not run once the
// lens is shared.
class CameraLens {
 public:
  static constexpr const char* kFthetaProjectionName = "Equidistant fisheye (f-theta)";
  static constexpr const char* kRectilinearProjectionName = "Rectilinear";
  static constexpr const char* kLookupTableProjectionName = "Lookup table";
  static constexpr const char* kHorizontalOpeningAngle = "Horizontal opening angle";
  static constexpr const char* kProjectionConfiguration = "Projection configuration";
  static constexpr const char* kCameraPosition = "Camera position (x,y,z)";
  static constexpr const char* kCameraOrientation = "Camera orientation relative to array";
  static constexpr const char* kLensProjectionParameters = "LensProjetionKeyValueList";
  static constexpr const char* kRadialDistortionCorrection = "Radial distortion correction";
  static constexpr const char* k3rdOrderCorrectionFactor = "3rd order correction factor";
  static constexpr const char* k5thOrderCorrectionFactor = "5th order correction factor";
  static constexpr const char* k7thOrderCorrectionFactor = "7th order correction factor";

  // A lens of the named projection ("Equidistant fisheye (f-theta)", "Rectilinear" or "Lookup
  // table", exactly) with every default: at the array's origin looking along +z, opening angle
  // 69.5 degrees. Throws std::runtime_error "Unknown lensprojection" for any other name.
  explicit CameraLens(std::string_view projectionName);
  // Reads the key-value form. `arraySerial` names the array unit the camera belongs to, for the
  // repairs of CameraLensBugfix. Every key but "Camera orientation relative to array" (default
  // (0, 0, 1)) and "Camera errata" is required, the projection's parameters too: a damaged
  // calibration throws the key-value list's std::invalid_argument "ZqKeyValueList::Get()
  // Invalid key: <key>" and no lens is built. A projection name is
  // chosen by its beginning ("Rectilinear..." is rectilinear); one that begins with no known
  // name throws std::runtime_error "CameraLens::ParameterChanged unknown lens projection: " and
  // the name. Values of the wrong kind, and the errors of the repairs, the projection parameters
  // and the errata, pass on.
  CameraLens(const ZqKeyValueList& list, const std::string& arraySerial);
  ~CameraLens();
  CameraLens(const CameraLens&) = delete;
  CameraLens& operator=(const CameraLens&) = delete;

  // The position text parsed (parsed on every call).
  ZqPoint3<float> GetCameraPosition() const;
  // The direction of the optical axis in array coordinates, as stored (not normalised).
  ZqPoint3<float> GetCameraOrientation() const { return mCameraOrientation; }
  ZqAngle<float> GetCameraRotationAroundZBeforeOrientation() const;
  ZqPoint2<float> GetCamSensorCenterOffset() const { return mSensorOffset; }
  // The projection's full horizontal field of view. Throws std::runtime_error
  // "CameraLens::GetHorizontalFieldOfView() mLensProjection is NULL" without a projection.
  float GetHorizontalFieldOfView(ZqAngle<float>::AngleType type) const;
  // 1 / tan(field of view / 2): the distance at which a plane of width 2 fills the view. Throws as
  // GetHorizontalFieldOfView.
  float GetImageProjectionDistance() const;
  // The distance of an array point from the camera position.
  float GetVantageDistance(const ZqPoint3<float>& point) const;
  // True when the projection name is "Equidistant fisheye (f-theta)" exactly.
  bool IsFtheta() const;
  bool HasBugfix(CameraLensErrata::Bugfix bugfix) const;
  const std::string& GetLensProjectionName() const { return mLensProjectionName; }
  // False only after a failed change of projection.
  bool HasProjection() const { return mLensProjection != nullptr; }
  const std::string& GetArraySerial() const { return mArraySerial; }
  ZqKeyValueList AsList() const;

  ZqPoint3<float> ArrayToCamera(const ZqPoint3<float>& point) const;
  ZqPoint3<float> CameraToArray(const ZqPoint3<float>& point) const;
  // The projected point minus the sensor offset. Throws std::runtime_error
  // "CameraLens::CameraToLensCoordinates() mLensProjection is NULL" without a projection.
  ZqPoint2<float> CameraToLensCoordinates(const ZqPoint3<float>& point) const;
  // The same for the camera point (xy.x, xy.y, z).
  ZqPoint2<float> CameraToLensCoordinates(float z, const ZqPoint2<float>& xy) const;
  // The direction in camera coordinates seen at a lens point (its length depends on the
  // projection). Throws as CameraToLensCoordinates.
  ZqPoint3<float> LensToCameraCoordinates(const ZqPoint2<float>& point) const;

  // Recreates the projection for the current name with its defaults; unless the angle is -1
  // degree, sets its opening angle. Throws as the list constructor for an unknown name, leaving
  // the lens without a projection.
  void UpdateLensProjection(ZqAngle<float> openingAngle);
  // Sets the name, recreates the projection, then UpdateForLensParameters.
  void UpdateLensProjection(std::string_view name, ZqAngle<float> openingAngle);
  // Both transforms from the stored position, orientation and angles.
  void UpdateForLensParameters();
  void UpdateMountCorrection();
  // The placement alone, looking from `position` at `target`, turned by `rotationDegrees`; the
  // stored values (and so AsList) stay as they were.
  void SetCameraPosition(const ZqPoint3<float>& position, const ZqPoint3<float>& target, float rotationDegrees);

 private:
  ZqAffineTransform<float> mMountCorrection;
  ZqPlane3<float> mPlane;
  ZqAffineTransform<float> mCameraPlacement;
  std::unique_ptr<LensProjection> mLensProjection;
  std::recursive_mutex mMutex;
  std::string mCameraPositionText = "0.0, 0.0, 0.0";
  ZqPoint3<float> mCameraOrientation{0.0f, 0.0f, 1.0f};
  double mCameraRotationDegrees = 0.0;
  double mRotationAroundYDegrees = 0.0;
  double mRotationAroundXDegrees = 0.0;
  ZqPoint2<float> mSensorOffset{0.0f, 0.0f};
  // The offsets as read, for the key-value form: a lens written back keeps its stored numbers.
  ZqPoint2<double> mStoredSensorOffset{0.0, 0.0};
  std::string mLensProjectionName = kFthetaProjectionName;
  std::set<CameraLensErrata::Bugfix> mErrata;
  std::string mArraySerial;
};
