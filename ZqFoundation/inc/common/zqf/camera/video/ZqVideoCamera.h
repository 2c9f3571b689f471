#pragma once

#include <zqf/camera/description/CameraDescription.h>
#include <zqf/camera/video/ZqVideoStreamFormat.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class CameraLens;
class PtzCameraControl;
class ZqVideoStream;

// An operation that a video camera does not offer: "'<operation>' not implemented".
class VideoCameraAPINotSupportedException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A camera that a camera discovery found (a network camera, a USB camera or another kind),
// shared by the discovery and everyone who uses it. Every operation may be called from any
// thread.
class ZqVideoCamera {
 public:
  // How the camera is attached, as its description's type names it: 0 network, 1 USB; other
  // values are other kinds of camera.
  enum CameraType : int32_t { Network = CameraDescription::Network, Usb = CameraDescription::Usb };

  virtual ~ZqVideoCamera() = default;

  virtual CameraDescription GetCameraDescription() const = 0;
  // Unique among the cameras of the process; stays the same while the camera is present.
  virtual std::string GetDeviceIdentifier() const = 0;
  // The name shown to the user.
  virtual std::string GetDeviceName() const = 0;
  // The formats the camera can deliver, in the camera's order.
  virtual std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const = 0;
  // A new, unconnected video stream in that format; throws std::runtime_error when the camera
  // cannot deliver it.
  virtual std::shared_ptr<ZqVideoStream> OpenVideoStream(const ZqVideoStreamFormat& format) = 0;

  using LensChangedFunction = std::function<void(std::shared_ptr<const CameraLens>)>;
  // The camera's current lens; empty here (no calibration).
  virtual std::shared_ptr<const CameraLens> GetCameraLens() const;
  // Calls the function with the new lens, on the thread that changes it, whenever the camera's
  // lens changes; destroying the result disconnects. Here: an empty connection, the lens of
  // this camera never changes.
  virtual ZqScopedConnection ConnectToCameraLensChanged(LensChangedFunction function);

  // Whether the camera can be steered. False here.
  virtual bool HasPtzCameraControl() const;
  // The camera's pan, tilt and zoom control, for cameras that answer HasPtzCameraControl.
  // Here: VideoCameraAPINotSupportedException "'CreatePtzCameraControl' not implemented".
  virtual std::shared_ptr<PtzCameraControl> CreatePtzCameraControl();
};
