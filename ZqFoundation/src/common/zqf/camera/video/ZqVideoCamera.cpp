#include <zqf/camera/video/ZqVideoCamera.h>

#include <zqf/camera/video/PtzCameraControl.h>

std::shared_ptr<const CameraLens> ZqVideoCamera::GetCameraLens() const { return nullptr; }

ZqScopedConnection ZqVideoCamera::ConnectToCameraLensChanged(LensChangedFunction /*function*/) { return {}; }

bool ZqVideoCamera::HasPtzCameraControl() const { return false; }

std::shared_ptr<PtzCameraControl> ZqVideoCamera::CreatePtzCameraControl() {
  throw VideoCameraAPINotSupportedException("'CreatePtzCameraControl' not implemented");
}
