#pragma once

#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CameraLens;
class ZqNetInternalVideoStreamGen2;
struct ZqNetInternalVideoCameraGen2Impl;

// The camera built into a generation-2 network array. Its pictures arrive as JPEG over UDP
// multicast on the group address and port (ZqNetInternalVideoStreamGen2); exposure and sensor
// set-up go through the two callbacks of the array, the camera itself talks to nothing. At most
// one stream made by the camera is alive at a time. The lens is held in memory only.
// Any thread; lens-changed callbacks run on the thread that sets the lens.
class ZqNetInternalVideoCameraGen2 : public ZqVideoCamera {
 public:
  using AutoExposureFunction = std::function<void(bool enabled)>;
  using CameraInitialisationFunction = std::function<void(bool force)>;

  // `lens` may be empty. The initialisation callback is handed to every stream made.
  ZqNetInternalVideoCameraGen2(std::string name, std::string groupAddress, int32_t port,
                               std::shared_ptr<const CameraLens> lens, AutoExposureFunction autoExposure,
                               CameraInitialisationFunction initialise);
  ~ZqNetInternalVideoCameraGen2() override;
  ZqNetInternalVideoCameraGen2(const ZqNetInternalVideoCameraGen2&) = delete;
  ZqNetInternalVideoCameraGen2& operator=(const ZqNetInternalVideoCameraGen2&) = delete;

  // The group address, ":" and the port; the identifier of the camera's stream too.
  std::string GetDeviceIdentifier() const override;
  std::string GetDeviceName() const override;
  // A network camera of the maker, the device name as its model.
  CameraDescription GetCameraDescription() const override;
  // JPEG only.
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override;
  // The stream of the format's encoding, as below.
  std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat& format) override;

  // A new stream on the group address and port with the initialisation callback, opened by
  // nothing yet. Throws std::runtime_error "Video stream already created" while the stream made
  // before is alive, then "Unsupported video format" for a format other than
  // BlockSourceFormat::Video::JPEG.
  std::shared_ptr<ZqNetInternalVideoStreamGen2> CreateVideoStream(const BlockSourceFormat::FormatType& format);

  bool HasAutoExposureControl() const override { return true; }
  // Calls the auto-exposure callback; std::bad_function_call when it is empty.
  void SetAutoExposureEnabled(bool enabled) override;

  // May be empty.
  std::shared_ptr<const CameraLens> GetCameraLens() const override;
  // Stores the lens (empty too), then calls every lens-changed callback with it.
  void SetCameraLens(std::shared_ptr<const CameraLens> lens) override;
  ZqScopedConnection ConnectToCameraLensChanged(LensChangedFunction callback) override;

 private:
  std::shared_ptr<ZqNetInternalVideoCameraGen2Impl> mImpl;
};
