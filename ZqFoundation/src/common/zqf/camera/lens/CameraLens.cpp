#include <zqf/camera/lens/CameraLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <utility>

class CameraLens::Projection {
 public:
  virtual ~Projection() = default;
  virtual ZqPoint2<float> Project(const ZqPoint3<float>& point) const = 0;
  virtual float HorizontalFieldOfViewRadians() const = 0;
};

namespace {

// Pinhole projection scaled so that the edge of the horizontal field of view lies at x = 1.
class RectilinearProjection final : public CameraLens::Projection {
 public:
  explicit RectilinearProjection(double openingAngleDegrees) {
    if (!(openingAngleDegrees > 0.0 && openingAngleDegrees < 180.0)) {
      throw std::invalid_argument("CameraLens: Horizontal opening angle must lie between 0 and 180 degrees");
    }
    mHalfWidthAtUnitDepth = std::tan(openingAngleDegrees * std::numbers::pi / 360.0);
    mFieldOfViewRadians = static_cast<float>(openingAngleDegrees * std::numbers::pi / 180.0);
  }

  float HorizontalFieldOfViewRadians() const override { return mFieldOfViewRadians; }

  ZqPoint2<float> Project(const ZqPoint3<float>& point) const override {
    if (!(point.z > 0.0f)) {
      const float nan = std::numeric_limits<float>::quiet_NaN();
      return {nan, nan};
    }
    const double scale = 1.0 / (double(point.z) * mHalfWidthAtUnitDepth);
    return {static_cast<float>(point.x * scale), static_cast<float>(point.y * scale)};
  }

 private:
  double mHalfWidthAtUnitDepth = 1.0;
  float mFieldOfViewRadians = 0.0f;
};

// The rectilinear projection's default field of view: twice 69.5 degrees.
constexpr double kDefaultRectilinearFieldOfViewDegrees = 139.0;

ZqPoint3<float> ParsePosition(const std::string& text) {
  std::istringstream in(text);
  float values[3]{};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      char comma = 0;
      if (!(in >> comma) || comma != ',') {
        throw std::invalid_argument("CameraLens: Malformed camera position \"" + text + "\"");
      }
    }
    if (!(in >> values[i])) {
      throw std::invalid_argument("CameraLens: Malformed camera position \"" + text + "\"");
    }
  }
  in >> std::ws;
  if (!in.eof()) {
    throw std::invalid_argument("CameraLens: Malformed camera position \"" + text + "\"");
  }
  return {values[0], values[1], values[2]};
}

// The order of the stored form.
constexpr const char* kStoredOrder[] = {
    "Camera position (x,y,z)",   "Camera orientation relative to array",
    "Camera rotation",           "Rotation around y-axis",
    "Rotation around x-axis",    "Image sensor x offset",
    "Image sensor y offset",     "Lens projection",
    "LensProjetionKeyValueList", "Camera errata",
};

double NumberOr(const ZqKeyValueList& list, const char* key, double fallback) {
  return list.HasKey(key) ? list.Get(key).GetDouble() : fallback;
}

}  // namespace

CameraLens::CameraLens(const ZqKeyValueList& calibration, std::string arraySerial)
    : mCalibration(std::make_shared<const ZqKeyValueList>(calibration)), mArraySerial(std::move(arraySerial)) {
  if (calibration.HasKey("Camera position (x,y,z)")) {
    mCameraPosition = ParsePosition(calibration.Get("Camera position (x,y,z)").GetString());
  }
  mSensorOffset = {static_cast<float>(NumberOr(calibration, "Image sensor x offset", 0.0)),
                   static_cast<float>(NumberOr(calibration, "Image sensor y offset", 0.0))};
  if (!calibration.HasKey("Lens projection")) {
    return;
  }
  const std::string& projection = calibration.Get("Lens projection").GetString();
  const ZqKeyValueList& parameters = calibration.HasKey("LensProjetionKeyValueList")
                                         ? calibration.Get("LensProjetionKeyValueList").GetKeyValueList()
                                         : calibration;
  if (projection == "Rectilinear") {
    mLensProjection = std::make_shared<RectilinearProjection>(parameters.Get("Horizontal opening angle").GetDouble());
  }
}

CameraLens::CameraLens(std::string_view projectionName) : mCalibration(std::make_shared<const ZqKeyValueList>()) {
  if (projectionName != "Rectilinear") {
    throw std::runtime_error("Unknown lensprojection");
  }
  mLensProjection = std::make_shared<RectilinearProjection>(kDefaultRectilinearFieldOfViewDegrees);
}

CameraLens::~CameraLens() = default;

float CameraLens::GetHorizontalFieldOfView(ZqAngle<float>::AngleType type) const {
  if (!mLensProjection) {
    throw std::runtime_error("CameraLens::GetHorizontalFieldOfView() mLensProjection is NULL");
  }
  const float radians = mLensProjection->HorizontalFieldOfViewRadians();
  return type == ZqAngle<float>::Radians ? radians : ZqAngle<float>::Rad2Deg(radians);
}

ZqAngle<float> CameraLens::GetCameraRotationAroundZBeforeOrientation() const {
  if (mCalibration->HasKey("Camera rotation") &&
      mCalibration->Get("Camera rotation").GetValueType() == ZqValue::ZqValueType::Number) {
    return ZqAngle<float>::Deg(static_cast<float>(mCalibration->Get("Camera rotation").GetDouble()));
  }
  return ZqAngle<float>();
}

ZqKeyValueList CameraLens::AsList() const {
  ZqKeyValueList list;
  for (const char* key : kStoredOrder) {
    if (mCalibration->HasKey(key)) list.Add(ZqKeyValuePair(key, mCalibration->Get(key)));
  }
  for (const ZqKeyValuePair& pair : *mCalibration) {
    if (!list.HasKey(pair.Key())) list.Add(pair);
  }
  return list;
}

bool CameraLens::IsFtheta() const {
  return mCalibration->HasKey("Lens projection") &&
         mCalibration->Get("Lens projection").GetValueType() == ZqValue::ZqValueType::String &&
         mCalibration->Get("Lens projection").GetString() == "Equidistant fisheye (f-theta)";
}

bool CameraLens::HasBugfix(CameraLensErrata::Bugfix bugfix) const {
  if (bugfix != CameraLensErrata::SensorOffsetReversed || !mCalibration->HasKey("Camera errata")) return false;
  for (const ZqValue& entry : mCalibration->Get("Camera errata").GetValueList()) {
    if (entry.GetString() == "SensorOffsetReversed") return true;
  }
  return false;
}

ZqPoint3<float> CameraLens::ArrayToCamera(const ZqPoint3<float>& point) const {
  return {point.x - mCameraPosition.x, point.y - mCameraPosition.y, point.z - mCameraPosition.z};
}

ZqPoint3<float> CameraLens::CameraToArray(const ZqPoint3<float>& point) const {
  return {point.x + mCameraPosition.x, point.y + mCameraPosition.y, point.z + mCameraPosition.z};
}

ZqPoint2<float> CameraLens::CameraToLensCoordinates(const ZqPoint3<float>& point) const {
  if (!mLensProjection) {
    throw std::runtime_error("CameraLens::CameraToLensCoordinates() mLensProjection is NULL");
  }
  const ZqPoint3<float> relative(point.x - mCameraPosition.x, point.y - mCameraPosition.y, point.z - mCameraPosition.z);
  const ZqPoint2<float> projected = mLensProjection->Project(relative);
  return {projected.x - mSensorOffset.x, projected.y - mSensorOffset.y};
}
