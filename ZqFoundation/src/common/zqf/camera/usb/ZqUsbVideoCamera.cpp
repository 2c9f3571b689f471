#include <zqf/camera/usb/ZqUsbVideoCamera.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

ZqUsbVideoCamera::ZqUsbVideoCamera(ZqV4l2DeviceAccess::Device device) : mDevice(std::move(device)) {}

CameraDescription ZqUsbVideoCamera::GetCameraDescription() const {
  return CameraDescription(CameraDescription::Unknown, CameraDescription::Usb, mDevice.card);
}

std::string ZqUsbVideoCamera::GetDeviceIdentifier() const { return "v4l2:" + mDevice.node; }

std::string ZqUsbVideoCamera::GetDeviceName() const { return mDevice.card; }

std::vector<ZqVideoStreamFormat> ZqUsbVideoCamera::ListSupportedVideoStreamFormats() const {
  using Encoding = ZqVideoStreamFormat::Encoding;
  std::vector<ZqVideoStreamFormat> formats;
  const auto has = [&](uint32_t code) {
    return std::find(mDevice.pixelFormats.begin(), mDevice.pixelFormats.end(), code) != mDevice.pixelFormats.end();
  };
  if (has(V4L2_PIX_FMT_MJPEG) || has(V4L2_PIX_FMT_JPEG)) formats.push_back({Encoding::Jpeg, 0, 0});
  if (has(V4L2_PIX_FMT_H264)) formats.push_back({Encoding::H264, 0, 0});
  const bool other = std::any_of(mDevice.pixelFormats.begin(), mDevice.pixelFormats.end(), [](uint32_t code) {
    return code != V4L2_PIX_FMT_MJPEG && code != V4L2_PIX_FMT_JPEG && code != V4L2_PIX_FMT_H264;
  });
  if (other) formats.push_back({Encoding::Other, 0, 0});
  return formats;
}

std::shared_ptr<ZqVideoStream> ZqUsbVideoCamera::OpenVideoStream(const ZqVideoStreamFormat&) {
  throw std::runtime_error("ZqUsbVideoCamera: video streams of USB cameras are not read yet");
}
