/*
 * Converts points between array space, camera space and lens coordinates, and loads and saves the
 * calibration behind these conversions. A point passes through the camera placement, then the
 * mount correction, then the projection, and finally has the sensor offset subtracted; the way
 * back undoes these steps in reverse. Both transforms are derived from the stored angles and
 * position, so UpdateForLensParameters has to run after those change. The setters share a
 * recursive mutex because they call one another, while the const conversions take no lock.
 */
#include <zqf/camera/lens/CameraLens.h>

#include <zqf/camera/lens/CameraLensBugfix.h>
#include <zqf/camera/lens/FThetaFisheyeProjection.h>
#include <zqf/camera/lens/LUTProjection.h>
#include <zqf/camera/lens/LensProjection.h>
#include <zqf/camera/lens/RectilinearProjection.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// AsList writes these keys and the list constructor reads them, so changing one makes stored
// calibrations unreadable. CameraLensBugfix spells out the sensor offset and errata keys itself
// and has to stay in step.
constexpr const char* kCameraRotation = "Camera rotation";
constexpr const char* kRotationAroundY = "Rotation around y-axis";
constexpr const char* kRotationAroundX = "Rotation around x-axis";
constexpr const char* kSensorXOffset = "Image sensor x offset";
constexpr const char* kSensorYOffset = "Image sensor y offset";
constexpr const char* kLensProjection = "Lens projection";
constexpr const char* kCameraErrata = "Camera errata";

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool BeginsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The first call after a change computes and keeps the inverse; doing it here, while the lens is
// being built, leaves the const conversions nothing to write.
void FillInverse(const ZqAffineTransform<float>& transform) { transform.Reverse(ZqPoint3<float>()); }

}  // namespace

// Accepts just the three exact names, whereas UpdateLensProjection also takes longer names that
// begin with one of them. No calibration is applied, so both transforms stay as constructed and
// merely get their inverses filled.
CameraLens::CameraLens(std::string_view projectionName)
    : mMountCorrection(ZqAffineTransform<float>::Append),
      mPlane({0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}),
      mCameraPlacement(ZqAffineTransform<float>::Append) {
  if (projectionName != kFthetaProjectionName && projectionName != kRectilinearProjectionName &&
      projectionName != kLookupTableProjectionName) {
    throw std::runtime_error("Unknown lensprojection");
  }
  mLensProjectionName = std::string(projectionName);
  UpdateLensProjection(ZqAngle<float>::Deg(-1.0f));
  FillInverse(mMountCorrection);
  FillInverse(mCameraPlacement);
}

CameraLens::CameraLens(const ZqKeyValueList& list, const std::string& arraySerial)
    : mMountCorrection(ZqAffineTransform<float>::Append),
      mPlane({0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}),
      mCameraPlacement(ZqAffineTransform<float>::Append),
      mArraySerial(arraySerial) {
  UpdateLensProjection(ZqAngle<float>::Deg(-1.0f));
  // Every key but the orientation and the errata is required: a calibration that lacks one is
  // damaged, and the key-value list's error names the key.
  mCameraPositionText = list.Get(kCameraPosition).GetString();
  if (list.HasKey(kCameraOrientation)) {
    mCameraOrientation = ZqPoint3Serializer<float>::FromValue(list.Get(kCameraOrientation));
  }
  mCameraRotationDegrees = list.Get(kCameraRotation).GetDouble();
  mRotationAroundYDegrees = list.Get(kRotationAroundY).GetDouble();
  mRotationAroundXDegrees = list.Get(kRotationAroundX).GetDouble();
  // Kept twice: as doubles so that AsList returns the stored numbers unchanged, and as floats for
  // the conversions. A stored 0.1 sent through float would come back as about 0.100000001.
  mStoredSensorOffset = {list.Get(kSensorXOffset).GetDouble(), list.Get(kSensorYOffset).GetDouble()};
  mSensorOffset = {static_cast<float>(mStoredSensorOffset.x), static_cast<float>(mStoredSensorOffset.y)};
  const std::string& storedName = list.Get(kLensProjection).GetString();
  const ZqKeyValueList& storedParameters = list.Get(kLensProjectionParameters).GetKeyValueList();
  // May replace both the name and the parameters, so the projection is built from the returned
  // pair and not from the stored one.
  auto [name, parameters] =
      CameraLensBugfix::CheckAndFixLegacyLensParameters(storedName, storedParameters, arraySerial);
  mLensProjectionName = std::move(name);
  // Has to follow the new name and precede the parameters: it creates a fresh projection object,
  // which would discard anything set on the previous one.
  UpdateLensProjection(ZqAngle<float>::Deg(-1.0f));
  mLensProjection->SetLensProjectionParametersAsKeyValueList(std::move(parameters));
  // Needs the position, orientation and all three angles read above.
  UpdateForLensParameters();
  if (list.HasKey(kCameraErrata)) {
    mErrata = CameraLensErrata::Deserialize(list.Get(kCameraErrata).GetValueList());
  }
}

CameraLens::~CameraLens() = default;

// The position is kept as its stored text, which AsList writes back unchanged, and is parsed again
// on each call.
ZqPoint3<float> CameraLens::GetCameraPosition() const {
  return LegacyZqPointStringSerialization::FromString<float>(mCameraPositionText);
}

ZqAngle<float> CameraLens::GetCameraRotationAroundZBeforeOrientation() const {
  return ZqAngle<float>::Deg(static_cast<float>(mCameraRotationDegrees));
}

float CameraLens::GetHorizontalFieldOfView(ZqAngle<float>::AngleType type) const {
  if (!mLensProjection) {
    throw std::runtime_error("CameraLens::GetHorizontalFieldOfView() mLensProjection is NULL");
  }
  return mLensProjection->GetHorizontalFieldOfView(type);
}

// Distance at which a plane reaching 1 to either side just fills the horizontal view. A field of
// 90 degrees gives 1 / tan(45) = 1, and 60 degrees gives about 1.73.
float CameraLens::GetImageProjectionDistance() const {
  return 1.0f / std::tan(GetHorizontalFieldOfView(ZqAngle<float>::Radians) / 2.0f);
}

float CameraLens::GetVantageDistance(const ZqPoint3<float>& point) const { return (point - GetCameraPosition()).Abs(); }

bool CameraLens::IsFtheta() const { return mLensProjectionName == kFthetaProjectionName; }

bool CameraLens::HasBugfix(CameraLensErrata::Bugfix bugfix) const { return mErrata.count(bugfix) != 0; }

ZqKeyValueList CameraLens::AsList() const {
  ZqKeyValueList projection;
  if (mLensProjection) {
    projection = mLensProjection->AsListInternal();
    // Stored among the projection parameters, where CheckAndFixLegacyLensParameters looks for it
    // on loading.
    projection.Add({kHorizontalOpeningAngle, static_cast<double>(mLensProjection->GetOpeningAngleDegrees())});
  }
  ZqKeyValueList list;
  list.Add({kCameraPosition, mCameraPositionText});
  list.Add({kCameraOrientation, ZqPoint3Serializer<float>::AsValue(mCameraOrientation)});
  list.Add({kCameraRotation, mCameraRotationDegrees});
  list.Add({kRotationAroundY, mRotationAroundYDegrees});
  list.Add({kRotationAroundX, mRotationAroundXDegrees});
  list.Add({kSensorXOffset, mStoredSensorOffset.x});
  list.Add({kSensorYOffset, mStoredSensorOffset.y});
  list.Add({kLensProjection, mLensProjectionName});
  list.Add({kLensProjectionParameters, std::move(projection)});
  if (!mErrata.empty()) {
    list.Add({kCameraErrata, CameraLensErrata::Serialize(mErrata)});
  }
  return list;
}

// Placement first, then mount correction; rotations do not commute, so CameraToArray has to undo
// them in the opposite order.
ZqPoint3<float> CameraLens::ArrayToCamera(const ZqPoint3<float>& point) const {
  return mMountCorrection.Apply(mCameraPlacement.Apply(point));
}

ZqPoint3<float> CameraLens::CameraToArray(const ZqPoint3<float>& point) const {
  return mCameraPlacement.Reverse(mMountCorrection.Reverse(point));
}

ZqPoint2<float> CameraLens::CameraToLensCoordinates(const ZqPoint3<float>& point) const {
  if (!mLensProjection) {
    throw std::runtime_error("CameraLens::CameraToLensCoordinates() mLensProjection is NULL");
  }
  // LensToCameraCoordinates adds the same offset before projecting back, so the signs must stay
  // opposite. With an offset of (0.01, 0), a projected (0.25, 0.1) becomes (0.24, 0.1).
  return mLensProjection->CalculateCameraToLensCoordinates(point) - mSensorOffset;
}

ZqPoint2<float> CameraLens::CameraToLensCoordinates(float z, const ZqPoint2<float>& xy) const {
  return CameraToLensCoordinates(ZqPoint3<float>(xy.x, xy.y, z));
}

ZqPoint3<float> CameraLens::LensToCameraCoordinates(const ZqPoint2<float>& point) const {
  if (!mLensProjection) {
    throw std::runtime_error("CameraLens::CameraToLensCoordinates() mLensProjection is NULL");
  }
  return mLensProjection->CalculateLensToRoomVector(point + mSensorOffset);
}

// Replaces the projection with a new one chosen by the beginning of the name, so parameters set on
// the old one are lost. An angle of -1 degrees means none is given and leaves the new projection's
// own value.
void CameraLens::UpdateLensProjection(ZqAngle<float> openingAngle) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::unique_ptr<LensProjection> projection;
  if (BeginsWith(mLensProjectionName, kRectilinearProjectionName)) {
    projection = std::make_unique<RectilinearProjection>();
  } else if (BeginsWith(mLensProjectionName, kFthetaProjectionName)) {
    projection = std::make_unique<FThetaFisheyeProjection>();
  } else if (BeginsWith(mLensProjectionName, kLookupTableProjectionName)) {
    projection = std::make_unique<LUTProjection>();
  } else {
    // An unknown name leaves no projection behind, which is the state the null checks in the
    // conversions report.
    mLensProjection.reset();
    throw std::runtime_error("CameraLens::ParameterChanged unknown lens projection: " + mLensProjectionName);
  }
  if (!(openingAngle == ZqAngle<float>::Deg(-1.0f))) {
    projection->SetOpeningAngleDegrees(openingAngle.Deg());
  }
  mLensProjection = std::move(projection);
}

void CameraLens::UpdateLensProjection(std::string_view name, ZqAngle<float> openingAngle) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mLensProjectionName = std::string(name);
  UpdateLensProjection(openingAngle);
  UpdateForLensParameters();
}

// Rebuilds both transforms from the stored values. The orientation is a direction, so adding it to
// the position yields the target point that SetCameraPosition expects.
void CameraLens::UpdateForLensParameters() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  UpdateMountCorrection();
  const ZqPoint3<float> position = GetCameraPosition();
  SetCameraPosition(position, position + mCameraOrientation, static_cast<float>(mCameraRotationDegrees));
}

void CameraLens::UpdateMountCorrection() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Without the reset, every update would add its rotations to those of the last one. The order, y
  // before x, is part of the calibration's meaning.
  mMountCorrection.Reset(ZqAffineTransform<float>::Append);
  mMountCorrection.Rotate(ZqAngle<float>::Deg(static_cast<float>(mRotationAroundYDegrees)), ZqFixedMatrix::Y);
  mMountCorrection.Rotate(ZqAngle<float>::Deg(static_cast<float>(mRotationAroundXDegrees)), ZqFixedMatrix::X);
  FillInverse(mMountCorrection);
}

// Changes the placement transform alone. The stored position text, orientation and rotation keep
// their values, and the next UpdateForLensParameters builds the placement from them again.
void CameraLens::SetCameraPosition(const ZqPoint3<float>& position, const ZqPoint3<float>& target,
                                   float rotationDegrees) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const ZqPoint3<float> d = target - position;
  mCameraPlacement.Reset(ZqAffineTransform<float>::Append);
  mCameraPlacement.Rotate(ZqAngle<float>::Deg(rotationDegrees), ZqFixedMatrix::Z);
  // Both angles come from the unrotated direction.
  mCameraPlacement.Rotate(ZqAngle<float>::Rad(-std::atan2(d.x, d.z)), ZqFixedMatrix::Y);
  // For a direction of (1, 0, 1) the y angle is -45 degrees and the x angle 0. A target equal to
  // the position gives atan2(0, 0), which is 0, and so no tilt.
  mCameraPlacement.Rotate(ZqAngle<float>::Rad(std::atan2(d.y, d.z)), ZqFixedMatrix::X);
  mCameraPlacement.Translate(ZqPoint3<float>(-position.x, -position.y, -position.z));
  // Must come after the last change to the transform, since a change makes the kept inverse
  // outdated.
  FillInverse(mCameraPlacement);
}
