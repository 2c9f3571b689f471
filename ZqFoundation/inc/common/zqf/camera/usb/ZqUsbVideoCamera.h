#pragma once

#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>
#include <zqf/camera/video/ZqVideoCamera.h>

#include <string>
#include <vector>

// A USB video camera attached to the computer, as its V4L2 capture node describes it. Its
// pictures are not read yet: OpenVideoStream refuses. Immutable; any thread.
class ZqUsbVideoCamera : public ZqVideoCamera {
 public:
  explicit ZqUsbVideoCamera(ZqV4l2DeviceAccess::Device device);

  // An unknown vendor's USB camera, the card name as its model.
  CameraDescription GetCameraDescription() const override;
  // "v4l2:" and the device node.
  std::string GetDeviceIdentifier() const override;
  // The card name.
  std::string GetDeviceName() const override;
  // JPEG when the device captures motion JPEG, H.264 when it captures H.264, then one entry of
  // another encoding for its other formats.
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override;
  // Throws std::runtime_error "ZqUsbVideoCamera: video streams of USB cameras are not read
  // yet".
  std::shared_ptr<ZqVideoStream> OpenVideoStream(const ZqVideoStreamFormat& format) override;

  const ZqV4l2DeviceAccess::Device& Device() const { return mDevice; }

 private:
  const ZqV4l2DeviceAccess::Device mDevice;
};
