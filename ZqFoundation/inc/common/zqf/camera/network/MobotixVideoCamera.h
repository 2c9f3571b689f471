#pragma once

#include <zqf/camera/video/ZqVideoCamera.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MobotixVideoCameraImpl;
struct ZqNetService;

// A Mobotix network camera reached over its HTTP interface: it describes the camera and hands
// out one motion-JPEG stream (MobotixMJpegVideoStream) at a time. No lens, no steering.
// Queries from any thread.
class MobotixVideoCamera : public ZqVideoCamera {
 public:
  MobotixVideoCamera(std::string name, std::string host, int32_t port);
  // A camera from a service record: its name, its host resolved to IPv4 (empty when that
  // fails) and its port.
  explicit MobotixVideoCamera(const ZqNetService& service);
  ~MobotixVideoCamera() override;

  // A Mobotix network camera, the name as its model.
  CameraDescription GetCameraDescription() const override;
  // The host, ":" and the port.
  std::string GetDeviceIdentifier() const override;
  std::string GetDeviceName() const override;
  // JPEG.
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override;
  // A new MobotixMJpegVideoStream, not set up. Throws std::runtime_error "Stream already
  // created" while the last one handed out lives, and "No stream created" for another
  // encoding than JPEG.
  std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat& format) override;

  const std::string& Host() const;
  int32_t Port() const;

 private:
  std::shared_ptr<MobotixVideoCameraImpl> mImpl;
};
