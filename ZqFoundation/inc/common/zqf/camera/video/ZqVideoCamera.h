#pragma once

#include <zqf/camera/description/CameraDescription.h>
#include <zqf/camera/video/ZqVideoStreamFormat.h>
#include <zqf/geometry/ZqSize2.h>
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

// A camera that a camera discovery found (a network camera, a USB camera, a camera built into
// an array), shared by the discovery and everyone who uses it. Every operation has a default,
// so a camera overrides what it supports: queries of optional features answer no or nothing,
// the other operations throw VideoCameraAPINotSupportedException "'<operation>' not
// implemented". A camera that answers true to HasAutoExposureControl, HasPtzCameraControl or
// CanChangeFramerateAndResolution overrides the matching operations. Every operation may be
// called from any thread.
class ZqVideoCamera {
 public:
  using VideoCameraAPINotSupportedException = ::VideoCameraAPINotSupportedException;

  // How the camera is attached, as its description's type names it: 0 network, 1 USB; other
  // values are other kinds of camera.
  enum CameraType : int32_t { Network = CameraDescription::Network, Usb = CameraDescription::Usb };

  // One setting of the picture: frames per second and the picture's width and height.
  struct FrameRateAndResolution {
    int32_t frameRate = 0;
    ZqSize2<double> resolution;

    bool operator==(const FrameRateAndResolution& other) const {
      return frameRate == other.frameRate && resolution == other.resolution;
    }
  };
  // The camera's present setting and every setting it offers.
  struct FrameRateAndResolutionOptions {
    FrameRateAndResolution current;
    std::vector<FrameRateAndResolution> available;
  };

  virtual ~ZqVideoCamera() = default;

  // Unique among the cameras of the process; stays the same while the camera is present.
  // Here: throws "'GetDeviceIdentifier' not implemented".
  virtual std::string GetDeviceIdentifier() const;
  // The name shown to the user. Here: throws "'GetDeviceName' not implemented".
  virtual std::string GetDeviceName() const;
  // Here: throws "'GetCameraDescription' not implemented".
  virtual CameraDescription GetCameraDescription() const;

  using LensChangedFunction = std::function<void(std::shared_ptr<const CameraLens>)>;
  // The camera's current lens; empty here (no calibration).
  virtual std::shared_ptr<const CameraLens> GetCameraLens() const;
  // Makes the lens the camera's and calls the lens-changed functions with it. A camera that
  // overrides it also overrides GetCameraLens and ConnectToCameraLensChanged. Here: throws
  // "'SetCameraLens' not implemented".
  virtual void SetCameraLens(std::shared_ptr<const CameraLens> lens);
  // Calls the function with the new lens, on the thread that changes it, whenever the camera's
  // lens changes; destroying the result disconnects. Here: an empty connection, the lens of
  // this camera never changes.
  virtual ZqScopedConnection ConnectToCameraLensChanged(LensChangedFunction function);

  // Whether the camera's exposure can be left to the camera. False here.
  virtual bool HasAutoExposureControl() const;
  // Here: throws "'SetAutoExposureEnabled' not implemented".
  virtual void SetAutoExposureEnabled(bool enabled);

  // Whether the camera can be steered. False here.
  virtual bool HasPtzCameraControl() const;
  // The camera's pan, tilt and zoom control, for cameras that answer HasPtzCameraControl.
  // Here: throws "'CreatePtzCameraControl' not implemented".
  virtual std::shared_ptr<PtzCameraControl> CreatePtzCameraControl();

  // Whether the frame rate and resolution can be chosen. False here.
  virtual bool CanChangeFramerateAndResolution() const;
  // Here: throws "'ListAvailableFramerateAndResolutions' not implemented".
  virtual FrameRateAndResolutionOptions ListAvailableFramerateAndResolutions() const;
  // Here: throws "'SetFramerateAndResolution' not implemented".
  virtual void SetFramerateAndResolution(const FrameRateAndResolution& setting);

  // The formats the camera can deliver, in the camera's order. Here: throws
  // "'ListSupportedVideoStreamFormats' not implemented".
  virtual std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const;
  // A new video stream in that format, not set up; throws std::runtime_error when the camera
  // cannot deliver it. Here: throws "'CreateVideoStream' not implemented".
  virtual std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat& format);
};
