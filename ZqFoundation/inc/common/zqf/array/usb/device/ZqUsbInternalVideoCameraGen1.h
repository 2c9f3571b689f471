#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CameraLens;
class ZqMorvaneDevice;
class ZqUsbInternalVideoStreamGen1;
struct ZqUsbInternalVideoCameraGen1_Impl;

// A camera built into a generation-1 USB array: its component of the array description, its
// lens, its modes (frame rate and resolution) on the array, and where its video arrives
// (endpoint, isochronous set-up, the format its image sensor delivers). The array sets the
// stream settings before it asks for a stream; each stream made carries the settings of the
// moment. At most one primary stream lives at a time.
//
// For OV9724 sensors the camera keeps the picture exposed and white-balanced: the frames of the
// stream tied with SetupCameraImageCalculation go, one at a time, to a work item on the
// "AutoExposure" queue of the internal pool (frames that arrive meanwhile are dropped), which
// reads the array's brightness statistics, runs OV9724ExposureControl and, once the exposure
// is settled, OV9724WhiteBalanceControl on the decoded frame; both write the sensor's registers
// through the array. A failed item is logged ("CameraFrame - AutoExposure: %s") and the
// calculation resumes with a frame at least 0.25 s later; an array without the statistics
// stops it for good after one warning. Destroying the camera waits for a running item.
// Any thread; the camera must outlive its streams.
class ZqUsbInternalVideoCameraGen1 : public ZqVideoCamera {
 public:
  using ErrorCallback = std::function<void(std::string)>;

  // `lens` may be empty (no calibration). `errorCallback` is handed to the camera's streams for
  // their ring-buffer errors.
  ZqUsbInternalVideoCameraGen1(std::string name, std::shared_ptr<ZqMorvaneDevice> device,
                               ArrayDescription::Component component, std::shared_ptr<const CameraLens> lens,
                               ErrorCallback errorCallback);
  ~ZqUsbInternalVideoCameraGen1() override;

  // A USB camera of the maker, its model the component's part name.
  CameraDescription GetCameraDescription() const override;
  // The name; unique, as it holds the array's serial number and the camera's instance.
  std::string GetDeviceIdentifier() const override;
  std::string GetDeviceName() const override;
  // JPEG frames.
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override;
  // The primary stream in JPEG; std::runtime_error "Unsupported video stream format" otherwise.
  std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat& format) override;

  void SetUsbEndpoint(ZqUsbEndpoint endpoint);
  void SetIsoEnabled(bool enabled);
  void SetUsbIsoEndpointConfig(ZqUsbIsoEndpointConfig config);
  // What the image sensor delivers (JPEG or RAW10 frames).
  void SetCameraInputFormat(BlockSourceFormat::FormatType format);

  ArrayDescription::Component GetCameraComponent() const;
  std::shared_ptr<const CameraLens> GetCameraLens() const override;
  const ErrorCallback& GetErrorCallback() const;

  // The device's current mode (frame rate -1 and resolution -1 x -1 when it cannot tell) and
  // every mode of the camera's part, in the device's order. The device's errors pass through.
  FrameRateAndResolutionOptions ListAvailableFramerateAndResolutions() const override;
  // More than one mode listed.
  bool CanChangeFramerateAndResolution() const override;
  // Sets every listed mode of that frame rate and resolution, in order; nothing when none has it.
  void SetFramerateAndResolution(const FrameRateAndResolution& wanted) override;

  // The camera's primary stream with the stream settings set so far. ZqException "Unsupported
  // format type" for a format other than JPEG (whatever the sensor delivers, the stream hands
  // out JPEG), "Stream has already been createrd" while the previous one lives.
  std::shared_ptr<ZqUsbInternalVideoStreamGen1> CreateVideoStreamSpecific(BlockSourceFormat::FormatType format);
  // Feeds the image calculation with the frames of `stream` (in place of the stream tied before).
  void SetupCameraImageCalculation(std::shared_ptr<ZqVideoStream> stream);
  // The tied stream while it lives (none or one).
  std::vector<std::shared_ptr<ZqVideoStream>> GetImageCalculationStreams() const;

 private:
  std::shared_ptr<ZqUsbInternalVideoCameraGen1_Impl> mImpl;
};
