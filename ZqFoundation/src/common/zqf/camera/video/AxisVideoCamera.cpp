/*
 * Describes an Axis network camera by its name and its host and port, and lists JPEG as its one
 * stream format, but opens no stream.
 */
#include <zqf/camera/video/AxisVideoCamera.h>

#include <stdexcept>
#include <utility>

AxisVideoCamera::AxisVideoCamera(std::string name, std::string host, int32_t port,
                                 std::shared_ptr<const CameraLens> lens)
    : mName(std::move(name)), mHost(std::move(host)), mPort(port), mLens(std::move(lens)) {}

AxisVideoCamera::~AxisVideoCamera() = default;

CameraDescription AxisVideoCamera::GetCameraDescription() const {
  return CameraDescription(CameraDescription::Axis, CameraDescription::Network, mName);
}

// Built from host and port, not the name: host "cam" and port 80 give "cam:80".
std::string AxisVideoCamera::GetDeviceIdentifier() const { return mHost + ":" + std::to_string(mPort); }

std::string AxisVideoCamera::GetDeviceName() const { return mName; }

std::vector<ZqVideoStreamFormat> AxisVideoCamera::ListSupportedVideoStreamFormats() const {
  return {ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}};
}

std::shared_ptr<ZqVideoStream> AxisVideoCamera::OpenVideoStream(const ZqVideoStreamFormat&) {
  // Thrown for any format, including the one listed above, so callers must expect it.
  throw std::runtime_error("AxisVideoCamera: video streams of Axis cameras are not supported");
}
