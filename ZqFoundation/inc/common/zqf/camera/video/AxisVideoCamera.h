#pragma once

#include <zqf/camera/video/ZqVideoCamera.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CameraLens;

// An Axis network camera reached over its HTTP interface at a host and port, reporting the
// given name and lens. Its video (motion JPEG over HTTP) is not received yet: OpenVideoStream
// refuses every format. Immutable; any thread.
class AxisVideoCamera : public ZqVideoCamera {
 public:
  // `lens` may be empty.
  AxisVideoCamera(std::string name, std::string host, int32_t port, std::shared_ptr<const CameraLens> lens);
  ~AxisVideoCamera() override;

  // An Axis network camera, the name as its model.
  CameraDescription GetCameraDescription() const override;
  // The host, ":" and the port.
  std::string GetDeviceIdentifier() const override;
  std::string GetDeviceName() const override;
  // JPEG.
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override;
  // Throws std::runtime_error "AxisVideoCamera: video streams of Axis cameras are not supported".
  std::shared_ptr<ZqVideoStream> OpenVideoStream(const ZqVideoStreamFormat& format) override;

  // May be empty.
  std::shared_ptr<const CameraLens> GetCameraLens() const override { return mLens; }
  const std::string& Host() const { return mHost; }
  int32_t Port() const { return mPort; }

 private:
  const std::string mName;
  const std::string mHost;
  const int32_t mPort;
  const std::shared_ptr<const CameraLens> mLens;
};
