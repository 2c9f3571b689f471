#include <zqf/camera/video/ZqVideoCamera.h>

std::shared_ptr<const CameraLens> ZqVideoCamera::GetCameraLens() const { return nullptr; }

ZqScopedConnection ZqVideoCamera::ConnectToCameraLensChanged(LensChangedFunction /*function*/) { return {}; }
