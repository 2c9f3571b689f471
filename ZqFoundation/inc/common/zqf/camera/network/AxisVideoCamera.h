#pragma once

#include <zqf/camera/video/ZqVideoCamera.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CameraLens;
struct AxisVideoCameraImpl;
struct ZqNetService;

// An Axis network camera reached over its HTTP interface: it describes the camera and hands
// out one motion-JPEG stream (AxisMJpegVideoStream) and one pan, tilt and zoom control
// (AxisPtzCameraControl) at a time. Queries from any thread.
//
// The camera's HTTP port is its port, except for a camera announced on the RTSP port 554,
// whose pictures come from its HTTP port: 80, or the number of the TXT attribute "http_port".
class AxisVideoCamera : public ZqVideoCamera {
 public:
  static constexpr int kRtspPort = 554;
  static constexpr int kHttpPort = 80;

  // A camera at a known numeric address; `lens` may be empty.
  AxisVideoCamera(std::string name, std::string host, int32_t port, std::shared_ptr<const CameraLens> lens);
  // A camera from a service record: its name, its host resolved to IPv4 (empty when that
  // fails), its port and the TXT attributes "path" and "http_port". Throws
  // ZqEndOfStreamException for a TXT record cut short.
  explicit AxisVideoCamera(const ZqNetService& service);
  ~AxisVideoCamera() override;

  // An Axis network camera, the name as its model.
  CameraDescription GetCameraDescription() const override;
  // The host, ":" and the port.
  std::string GetDeviceIdentifier() const override;
  std::string GetDeviceName() const override;
  // JPEG.
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override;
  // A new AxisMJpegVideoStream on the camera's HTTP port, not set up. Throws
  // std::runtime_error "Stream already created" while the last one handed out lives, and "No
  // stream created" for another encoding than JPEG.
  std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat& format) override;

  // May be empty.
  std::shared_ptr<const CameraLens> GetCameraLens() const override;
  // Stores the lens, then calls the connected functions with it on the calling thread.
  void SetCameraLens(std::shared_ptr<const CameraLens> lens) override;
  ZqScopedConnection ConnectToCameraLensChanged(LensChangedFunction function) override;

  // True.
  bool HasPtzCameraControl() const override;
  // A new AxisPtzCameraControl, which sends its first request at once. Throws
  // std::runtime_error "Ptz Camera control already created" while the last one lives.
  std::shared_ptr<PtzCameraControl> CreatePtzCameraControl() override;

  const std::string& Host() const;
  // The port of the record or of the constructor.
  int32_t Port() const;
  // The port the pictures come from.
  int32_t HttpPort() const;
  // The TXT attribute "path"; empty otherwise.
  const std::string& ServicePath() const;

 private:
  std::shared_ptr<AxisVideoCameraImpl> mImpl;
};
