#pragma once

#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>
#include <zqf/camera/video/ZqVideoCamera.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A USB video camera attached to the computer, as its V4L2 capture node describes it, with
// its JPEG video (ZqUsbVideoStream). Any thread.
class ZqUsbVideoCamera : public ZqVideoCamera {
 public:
  explicit ZqUsbVideoCamera(ZqV4l2DeviceAccess::Device device);

  // An unknown vendor's USB camera, the card name as its model.
  CameraDescription GetCameraDescription() const override;
  // "v4l2:" and the device node.
  std::string GetDeviceIdentifier() const override;
  // The card name.
  std::string GetDeviceName() const override;
  // JPEG when the device captures motion JPEG, JPEG or YUYV; nothing otherwise.
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override;
  // A ZqUsbVideoStream over the access in force: motion JPEG where the device offers it, else
  // JPEG, else YUYV encoded to JPEG; the format's size when it gives one, else for motion JPEG
  // the size ChooseMotionJpegSize picks, else the device's current one. Throws
  // std::runtime_error "Stream already created" while a stream of the camera lives, "Unknonw
  // video format" for another encoding than JPEG, and "No stream created" for a device without
  // those capture formats.
  std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat& format) override;
  // The V4L2 code the stream captures in; 0 when none serves.
  uint32_t CapturePixelFormat() const;
  // The widest size that reaches 12 frames per second, or at least the rate of the size chosen
  // before it (walking the sizes and their frame intervals in the device's order); among sizes of
  // equal width the first stays. None for no sizes.
  static std::optional<ZqV4l2DeviceAccess::FrameSize> ChooseMotionJpegSize(
      const std::vector<ZqV4l2DeviceAccess::FrameSize>& sizes);

  const ZqV4l2DeviceAccess::Device& Device() const { return mDevice; }

 private:
  const ZqV4l2DeviceAccess::Device mDevice;
  std::mutex mStreamMutex;
  std::weak_ptr<ZqVideoStream> mStream;
};
