/*
 * Rebuilds three generations of legacy camera calibration parameters and exports each as a
 * key-value list of one common shape. Each constructor registers names, defaults and bounds in a
 * configurator tree under mRoot, and AsList reads the current values back. Versions 2 and 3 also
 * observe their mount, so that choosing a lens projection swaps the attached projection settings.
 * Version 1 has fewer parameters and fills the gaps with constants.
 */
#include <zqf/camera/lens/LegacyCameraCalibration.h>

#include <zqf/value/ZqValue.h>

#include <string>
#include <utility>

namespace {

// Parameter names double as keys in the lists that AsList returns, so changing a text here changes
// both the legacy parameter and the exported data.
constexpr const char* kLegacyLensProjection = "Lens projection";
constexpr const char* kProjectionConfiguration = "Projection configuration";
constexpr const char* kFisheye = "Equidistant fisheye (f-theta)";
constexpr const char* kRectilinear = "Rectilinear";
constexpr const char* kOpeningAngle = "Horizontal opening angle";
constexpr const char* kPosition = "Camera position (x,y,z)";
constexpr const char* kRotation = "Camera rotation";
constexpr const char* kRotationY = "Rotation around y-axis";
constexpr const char* kRotationX = "Rotation around x-axis";
constexpr const char* kSensorX = "Image sensor x offset";
constexpr const char* kSensorY = "Image sensor y offset";
constexpr const char* kRadialCorrection = "Radial distortion correction";
constexpr const char* kThirdOrder = "3rd order correction factor";
constexpr const char* kFifthOrder = "5th order correction factor";
constexpr const char* kSeventhOrder = "7th order correction factor";
constexpr const char* kProjectionList = "LensProjetionKeyValueList";

void AddDouble(legacy::Configurator& configurator, const char* name, double value, double lower, double upper,
               int decimals) {
  configurator.AddBoundedDoubleParameter(name, value, lower, upper, decimals, "", "");
}

void AddMountRotations(legacy::Configurator& configurator) {
  AddDouble(configurator, kRotation, 0, -180, 180, 2);
  AddDouble(configurator, kRotationY, 0, -10, 10, 2);
  AddDouble(configurator, kRotationX, 0, -10, 10, 2);
}

// Each projection has its own opening angle, so switching from one to the other does not carry the
// value over. Both start at 67 and range from 5 to 89.9 with one decimal.
void AddProjectionParameters(legacy::Configurator& fisheye, legacy::Configurator& rectilinear) {
  AddDouble(fisheye, kOpeningAngle, 67, 5, 89.9, 1);
  AddDouble(rectilinear, kOpeningAngle, 67, 5, 89.9, 1);
  rectilinear.AddBooleanParameter(kRadialCorrection, false, "");
  // The stored bounds are the single-precision factors widened to double.
  AddDouble(rectilinear, kThirdOrder, 0, -double(0.3f), double(0.3f), 3);
  AddDouble(rectilinear, kFifthOrder, 0, -double(0.05f), double(0.05f), 4);
  AddDouble(rectilinear, kSeventhOrder, 0, -double(0.02f), double(0.02f), 4);
}

void AddMountParameters(legacy::Configurator& mount) {
  mount.AddTextParameter(kPosition, "0.0, 0.0, 0.0");
  AddMountRotations(mount);
  AddDouble(mount, kSensorX, 0, -0.3, 0.3, 3);
  AddDouble(mount, kSensorY, 0, -0.3, 0.3, 3);
  // The entries added here are the same constants that AttachProjection and MountList compare
  // against. A further projection needs a branch in both, or it gets no configuration and an empty
  // projection list.
  mount.AddEnumeratedListParameter(kLegacyLensProjection, "");
  mount.AddEnumeratedListParameterEntry(kLegacyLensProjection, kRectilinear);
  mount.AddEnumeratedListParameterEntry(kLegacyLensProjection, kFisheye);
}

// Attaches the projection that the mount's "Lens projection" names as "Projection configuration".
void AttachProjection(legacy::Configurator& mount, legacy::Configurable& source, legacy::Configurator& fisheye,
                      legacy::Configurator& rectilinear) {
  // The previous projection has to go first, because both kinds are attached under the same name.
  // If the new name matches neither kind, the mount is left without a projection configuration.
  if (mount.HasParameter(kProjectionConfiguration)) mount.RemoveParameter(kProjectionConfiguration);
  const std::string projection = source.GetStringParameterValue(kLegacyLensProjection);
  if (projection == kFisheye) {
    mount.AddSubConfigurable(kProjectionConfiguration, fisheye, false);
  } else if (projection == kRectilinear) {
    mount.AddSubConfigurable(kProjectionConfiguration, rectilinear, false);
  }
}

// Flattens a mount and its selected projection into the exported list. Projection values come
// straight from the two configurators passed in, not through the mount's sub-configurable, so the
// result depends on the projection name and not on what is attached. Fisheye yields one projection
// entry, the opening angle; rectilinear yields five, adding the correction flag and three factors.
ZqKeyValueList MountList(const legacy::Configurator& mount, const legacy::Configurator& fisheye,
                         const legacy::Configurator& rectilinear) {
  const std::string projection = mount.GetStringParameterValue(kLegacyLensProjection);
  ZqKeyValueList projectionList;
  if (projection == kFisheye) {
    projectionList.Add({kOpeningAngle, fisheye.GetDoubleParameterValue(kOpeningAngle)});
  } else if (projection == kRectilinear) {
    projectionList.Add({kOpeningAngle, rectilinear.GetDoubleParameterValue(kOpeningAngle)});
    projectionList.Add({kRadialCorrection, rectilinear.GetBooleanParameterValue(kRadialCorrection)});
    for (const char* factor : {kThirdOrder, kFifthOrder, kSeventhOrder}) {
      projectionList.Add({factor, rectilinear.GetDoubleParameterValue(factor)});
    }
  }
  ZqKeyValueList list;
  list.Add({kPosition, mount.GetStringParameterValue(kPosition)});
  for (const char* name : {kRotation, kRotationY, kRotationX, kSensorX, kSensorY}) {
    list.Add({name, mount.GetDoubleParameterValue(name)});
  }
  list.Add({kLegacyLensProjection, projection});
  // The key is written even for an unrecognised projection name, with an empty list as its value.
  list.Add({kProjectionList, std::move(projectionList)});
  return list;
}

}  // namespace

// The oldest layout puts the rotations and the opening angle directly on the root, with no
// separate mount or choice of projection. Its opening angle runs from 30 to 80, narrower than in
// the later versions.
LegacyCameraCalibrationVersion1::LegacyCameraCalibrationVersion1()
    : mRoot(std::make_unique<legacy::Configurator>("com.brellix.FThetaFisheyeLens", "Camera mount correction", false)) {
  AddMountRotations(*mRoot);
  AddDouble(*mRoot, kOpeningAngle, 69.5, 30, 80, 1);
}

// Position, sensor offsets and projection do not exist as parameters in this version. They are
// written as zeros and fisheye, so that the list has the same eight keys in the same order as the
// one from MountList.
ZqKeyValueList LegacyCameraCalibrationVersion1::AsList() const {
  ZqKeyValueList list;
  list.Add({kPosition, "0.0, 0.0, 0.0"});
  for (const char* name : {kRotation, kRotationY, kRotationX}) {
    list.Add({name, mRoot->GetDoubleParameterValue(name)});
  }
  list.Add({kSensorX, 0.0});
  list.Add({kSensorY, 0.0});
  list.Add({kLegacyLensProjection, kFisheye});
  list.Add({kProjectionList, ZqKeyValueList{{kOpeningAngle, mRoot->GetDoubleParameterValue(kOpeningAngle)}}});
  return list;
}

LegacyCameraCalibrationVersion2::LegacyCameraCalibrationVersion2()
    : mFisheyeProjection("com.brellix.videocamera.LensProjection.Equidistant fisheye projection",
                         "Equidistant fisheye projection", false),
      mRectilinearProjection("com.brellix.videocamera.LensProjection.Rectilinear projection", "Rectilinear projection",
                             false) {
  // Both projections are filled before the observer is registered, so whichever one gets attached
  // already has its parameters.
  AddProjectionParameters(mFisheyeProjection, mRectilinearProjection);
  // The root must exist before the observer is added, since ParameterChanged dereferences mRoot.
  mRoot = std::make_unique<legacy::Configurator>("com.brellix.CameraLens", "Camera mount", false);
  AddMountParameters(*mRoot);
  mRoot->AddParameterObserver(*this);
  // Set after the observer is registered, so that this first choice passes through
  // ParameterChanged and attaches the fisheye configuration.
  mRoot->SetStringParameterValue(kLegacyLensProjection, kFisheye);
}

LegacyCameraCalibrationVersion2::~LegacyCameraCalibrationVersion2() = default;

void LegacyCameraCalibrationVersion2::ParameterChanged(const std::string& name, legacy::Configurable& source) {
  // Other changes to the mount, such as a new rotation, leave the attached projection as it is.
  if (name != kLegacyLensProjection) return;
  AttachProjection(*mRoot, source, mFisheyeProjection, mRectilinearProjection);
}

ZqKeyValueList LegacyCameraCalibrationVersion2::AsList() const {
  return MountList(*mRoot, mFisheyeProjection, mRectilinearProjection);
}

// Holds the same mount parameters as version 2, but in a member of its own that hangs below the
// root under "Parameters".
LegacyCameraCalibrationVersion3::LegacyCameraCalibrationVersion3()
    : mCameraMount("com.brellix.CameraLens", "Camera mount", false),
      mFisheyeProjection("com.brellix.videocamera.LensProjection.Equidistant fisheye projection",
                         "Equidistant fisheye projection", false),
      mRectilinearProjection("com.brellix.videocamera.LensProjection.Rectilinear projection", "Rectilinear projection",
                             false) {
  AddProjectionParameters(mFisheyeProjection, mRectilinearProjection);
  AddMountParameters(mCameraMount);
  mCameraMount.AddParameterObserver(*this);
  // As in version 2, the observer has to be in place before this selection. The callback works on
  // mCameraMount, so the root can be created afterwards.
  mCameraMount.SetStringParameterValue(kLegacyLensProjection, kFisheye);
  mRoot = std::make_unique<legacy::Configurator>("com.brellix.VideoCameraConnection.CameraCalibration", "Array camera",
                                                 false);
  mRoot->AddSubConfigurable("Parameters", mCameraMount, false);
}

LegacyCameraCalibrationVersion3::~LegacyCameraCalibrationVersion3() = default;

void LegacyCameraCalibrationVersion3::ParameterChanged(const std::string& name, legacy::Configurable& source) {
  if (name != kLegacyLensProjection) return;
  AttachProjection(mCameraMount, source, mFisheyeProjection, mRectilinearProjection);
}

// Reads the nested mount rather than mRoot, so equal settings give the same list as version 2.
ZqKeyValueList LegacyCameraCalibrationVersion3::AsList() const {
  return MountList(mCameraMount, mFisheyeProjection, mRectilinearProjection);
}
