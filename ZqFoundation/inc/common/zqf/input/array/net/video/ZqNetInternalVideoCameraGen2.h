#pragma once

#include <zqf/input/camera/video/ZqVideoCamera.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CameraLens;

// The camera built into a generation-2 network array: its pictures arrive as UDP multicast on
// the group address and port; exposure and sensor set-up go through the array's callbacks.
// Any thread.
class ZqNetInternalVideoCameraGen2 : public ZqVideoCamera {
 public:
  using AutoExposureFunction = std::function<void(bool)>;
  using CameraInitialisationFunction = std::function<void(bool)>;

  ZqNetInternalVideoCameraGen2(std::string name, std::string groupAddress, int32_t port,
                               std::shared_ptr<const CameraLens> lens, AutoExposureFunction autoExposure,
                               CameraInitialisationFunction initialise);
  ~ZqNetInternalVideoCameraGen2() override;

  CameraDescription GetCameraDescription() const override;
  std::string GetDeviceIdentifier() const override;
  std::string GetDeviceName() const override;
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override;
  std::shared_ptr<ZqVideoStream> OpenVideoStream(const ZqVideoStreamFormat& format) override;

  std::shared_ptr<const CameraLens> GetCameraLens() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
