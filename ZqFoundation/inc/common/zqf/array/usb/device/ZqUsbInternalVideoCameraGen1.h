#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CameraLens;
class ZqMorvaneDevice;
class ZqUsbInternalVideoStreamGen1;

// A camera built into a generation-1 USB array: its component of the array description, its
// lens and where its video arrives (endpoint, isochronous set-up, the format its image sensor
// delivers). The array sets the stream settings before it asks for a stream; each stream made
// carries the settings of the moment. Any thread.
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

  // The camera's primary stream in `format` with the stream settings set so far.
  std::shared_ptr<ZqUsbInternalVideoStreamGen1> CreateVideoStreamSpecific(BlockSourceFormat::FormatType format);
  // Ties the camera's per-frame exposure and white-balance calculation to the stream and keeps
  // the tie while the stream lives.
  void SetupCameraImageCalculation(std::shared_ptr<ZqVideoStream> stream);
  // The living streams tied to the image calculation, in the order tied.
  std::vector<std::shared_ptr<ZqVideoStream>> GetImageCalculationStreams() const;

 private:
  const std::string mName;
  const std::shared_ptr<ZqMorvaneDevice> mDevice;
  const ArrayDescription::Component mComponent;
  const std::shared_ptr<const CameraLens> mLens;
  const ErrorCallback mErrorCallback;

  mutable std::mutex mMutex;  // guards the fields below
  ZqUsbEndpoint mEndpoint;
  bool mIsoEnabled = false;
  ZqUsbIsoEndpointConfig mIsoConfig;
  BlockSourceFormat::FormatType mInputFormat;
  std::vector<std::weak_ptr<ZqVideoStream>> mImageCalculationStreams;
};
