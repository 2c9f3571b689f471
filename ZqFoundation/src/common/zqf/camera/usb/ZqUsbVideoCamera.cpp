/*
 * Presents one V4L2 device as a camera and makes its streams, which are offered as JPEG whatever
 * the device captures. The pixel formats listed for the device decide whether there is a stream at
 * all and what it captures. The size is the caller's, or is chosen here for Motion JPEG when the
 * caller leaves it open.
 */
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

// The order is the preference: JPEG data can be passed on as it comes, while YUYV has to be
// encoded by the stream. Zero means that the device offers none of the three.
uint32_t ZqUsbVideoCamera::CapturePixelFormat() const {
  for (const uint32_t code : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG, V4L2_PIX_FMT_YUYV}) {
    if (std::find(mDevice.pixelFormats.begin(), mDevice.pixelFormats.end(), code) != mDevice.pixelFormats.end()) {
      return code;
    }
  }
  return 0;
}

std::optional<ZqV4l2DeviceAccess::FrameSize> ZqUsbVideoCamera::ChooseMotionJpegSize(
    const std::vector<ZqV4l2DeviceAccess::FrameSize>& sizes) {
  std::optional<ZqV4l2DeviceAccess::FrameSize> best;
  double bestRate = 0;  // the highest rate of the interval that made the best size
  for (const auto& size : sizes) {
    for (const double rate : size.maxFramesPerSecond) {
      // A wider size wins if it is at least as fast as the best so far or reaches 12 frames per
      // second. For 640 at 30, 1280 at 15 and 1920 at 5, in that order, 1280 replaces 640 because
      // 15 >= 12, and 1920 fails because 5 is below both 15 and 12.
      const bool candidate = bestRate <= rate || rate >= 12;
      // Strictly wider, so of equal widths the first one stays.
      if (candidate && (best ? best->width : 0) < size.width) {
        best = size;
        bestRate = rate;
      }
    }
  }
  return best;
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
  const std::shared_ptr<ZqV4l2DeviceAccess> access = ZqV4l2DeviceAccess::Current();
  uint32_t width = format.widthPixels;
  uint32_t height = format.heightPixels;
  // One missing dimension is enough to replace both. With another format, or when no size can be
  // chosen, the caller's values go to the stream unchanged.
  if ((width == 0 || height == 0) && pixelFormat == V4L2_PIX_FMT_MJPEG) {
    if (const auto chosen = ChooseMotionJpegSize(access->ListFrameSizes(mDevice.node, pixelFormat))) {
      width = chosen->width;
      height = chosen->height;
    }
  }
  auto stream = std::make_shared<ZqUsbVideoStream>(access, mDevice.node, pixelFormat, width, height);
  mStream = stream;
  return stream;
}
