/*
 * Supplies the fallback behaviour of a video camera. Queries about optional abilities answer
 * false, the lens getter answers null and the lens connection is empty, while the other operations
 * throw VideoCameraAPINotSupportedException. Callers can therefore ask a Has or Can method first
 * and call the matching operation only after true.
 */
#include <zqf/camera/video/ZqVideoCamera.h>

#include <zqf/camera/video/PtzCameraControl.h>

namespace {

// Puts the operation's name in quotes, giving for example "'GetDeviceName' not implemented". Being
// [[noreturn]], it lets the value-returning methods below end without a return statement.
[[noreturn]] void CameraOperationNotImplemented(const char* operation) {
  throw VideoCameraAPINotSupportedException(std::string("'") + operation + "' not implemented");
}

}  // namespace

std::string ZqVideoCamera::GetDeviceIdentifier() const { CameraOperationNotImplemented("GetDeviceIdentifier"); }

std::string ZqVideoCamera::GetDeviceName() const { CameraOperationNotImplemented("GetDeviceName"); }

CameraDescription ZqVideoCamera::GetCameraDescription() const { CameraOperationNotImplemented("GetCameraDescription"); }

// Null means that no lens is known; unlike SetCameraLens(), asking is not an error.
std::shared_ptr<const CameraLens> ZqVideoCamera::GetCameraLens() const { return nullptr; }

void ZqVideoCamera::SetCameraLens(std::shared_ptr<const CameraLens> /*lens*/) {
  CameraOperationNotImplemented("SetCameraLens");
}

ZqScopedConnection ZqVideoCamera::ConnectToCameraLensChanged(LensChangedFunction /*function*/) { return {}; }

bool ZqVideoCamera::HasAutoExposureControl() const { return false; }

void ZqVideoCamera::SetAutoExposureEnabled(bool /*enabled*/) {
  CameraOperationNotImplemented("SetAutoExposureEnabled");
}

// A camera that answers true here must also supply CreatePtzCameraControl(), since the version
// below throws.
bool ZqVideoCamera::HasPtzCameraControl() const { return false; }

std::shared_ptr<PtzCameraControl> ZqVideoCamera::CreatePtzCameraControl() {
  CameraOperationNotImplemented("CreatePtzCameraControl");
}

bool ZqVideoCamera::CanChangeFramerateAndResolution() const { return false; }

ZqVideoCamera::FrameRateAndResolutionOptions ZqVideoCamera::ListAvailableFramerateAndResolutions() const {
  CameraOperationNotImplemented("ListAvailableFramerateAndResolutions");
}

void ZqVideoCamera::SetFramerateAndResolution(const FrameRateAndResolution& /*setting*/) {
  CameraOperationNotImplemented("SetFramerateAndResolution");
}

std::vector<ZqVideoStreamFormat> ZqVideoCamera::ListSupportedVideoStreamFormats() const {
  CameraOperationNotImplemented("ListSupportedVideoStreamFormats");
}

std::shared_ptr<ZqVideoStream> ZqVideoCamera::CreateVideoStream(const ZqVideoStreamFormat& /*format*/) {
  CameraOperationNotImplemented("CreateVideoStream");
}
