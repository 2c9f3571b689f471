/*
 * Keeps a camera's identity and address fixed from construction and hands out its video as streams
 * that start unconnected, so the caller connects one before receiving.
 */
#pragma once

#include <zqf/input/camera/video/ZqVideoCamera.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CameraLens;

// An Axis network camera at a host and port, reporting the given name and lens. Any thread.
class AxisVideoCamera : public ZqVideoCamera {
 public:
  AxisVideoCamera(std::string name, std::string host, int32_t port, std::shared_ptr<const CameraLens> lens);
  ~AxisVideoCamera() override;

  CameraDescription GetCameraDescription() const override;
  std::string GetDeviceIdentifier() const override;
  std::string GetDeviceName() const override;
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override;
  std::shared_ptr<ZqVideoStream> OpenVideoStream(const ZqVideoStreamFormat& format) override;

  std::shared_ptr<const CameraLens> GetCameraLens() const;
  // The reference points into this object; copy the string if it must outlive the camera.
  const std::string& Host() const { return mHost; }
  int32_t Port() const { return mPort; }

 private:
  // These fields are const, so threads can read them without a lock, and a camera cannot be
  // assigned.
  const std::string mName;
  const std::string mHost;
  const int32_t mPort;
  const std::shared_ptr<const CameraLens> mLens;
};
