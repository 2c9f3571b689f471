#include <zqf/camera/usb/ZqUsbVideoCamera.h>

#include <zqf/camera/usb/ZqUsbVideoStream.h>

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

uint32_t ZqUsbVideoCamera::CapturePixelFormat() const {
  for (const uint32_t code : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG, V4L2_PIX_FMT_YUYV}) {
    if (std::find(mDevice.pixelFormats.begin(), mDevice.pixelFormats.end(), code) != mDevice.pixelFormats.end()) {
      return code;
    }
  }
  return 0;
}

std::vector<ZqVideoStreamFormat> ZqUsbVideoCamera::ListSupportedVideoStreamFormats() const {
  if (CapturePixelFormat() == 0) return {};
  return {ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}};
}

std::shared_ptr<ZqVideoStream> ZqUsbVideoCamera::CreateVideoStream(const ZqVideoStreamFormat& format) {
  std::lock_guard<std::mutex> lock(mStreamMutex);
  if (!mStream.expired()) throw std::runtime_error("Stream already created");
  if (format.encoding != ZqVideoStreamFormat::Encoding::Jpeg) throw std::runtime_error("Unknonw video format");
  const uint32_t pixelFormat = CapturePixelFormat();
  if (pixelFormat == 0) throw std::runtime_error("No stream created");
  auto stream = std::make_shared<ZqUsbVideoStream>(ZqV4l2DeviceAccess::Current(), mDevice.node, pixelFormat,
                                                   format.widthPixels, format.heightPixels);
  mStream = stream;
  return stream;
}
