#include <zqf/array/usb/device/ZqUsbInternalVideoCameraGen1.h>

#include <zqf/array/usb/device/ZqUsbInternalVideoStreamGen1.h>
#include <zqf/camera/lens/CameraLens.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

ZqUsbInternalVideoCameraGen1::ZqUsbInternalVideoCameraGen1(std::string name, std::shared_ptr<ZqMorvaneDevice> device,
                                                           ArrayDescription::Component component,
                                                           std::shared_ptr<const CameraLens> lens,
                                                           ErrorCallback errorCallback)
    : mName(std::move(name)),
      mDevice(std::move(device)),
      mComponent(std::move(component)),
      mLens(std::move(lens)),
      mErrorCallback(std::move(errorCallback)),
      mInputFormat(BlockSourceFormat::Video::JPEG) {}

ZqUsbInternalVideoCameraGen1::~ZqUsbInternalVideoCameraGen1() = default;

CameraDescription ZqUsbInternalVideoCameraGen1::GetCameraDescription() const {
  return CameraDescription(CameraDescription::Brellix, CameraDescription::Usb, mComponent.partName);
}

std::string ZqUsbInternalVideoCameraGen1::GetDeviceIdentifier() const { return mName; }

std::string ZqUsbInternalVideoCameraGen1::GetDeviceName() const { return mName; }

std::vector<ZqVideoStreamFormat> ZqUsbInternalVideoCameraGen1::ListSupportedVideoStreamFormats() const {
  return {ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}};
}

std::shared_ptr<ZqVideoStream> ZqUsbInternalVideoCameraGen1::CreateVideoStream(const ZqVideoStreamFormat& format) {
  if (format.encoding != ZqVideoStreamFormat::Encoding::Jpeg) {
    throw std::runtime_error("Unsupported video stream format");
  }
  return CreateVideoStreamSpecific(BlockSourceFormat::Video::JPEG);
}

void ZqUsbInternalVideoCameraGen1::SetUsbEndpoint(ZqUsbEndpoint endpoint) {
  std::lock_guard<std::mutex> lock(mMutex);
  mEndpoint = endpoint;
}

void ZqUsbInternalVideoCameraGen1::SetIsoEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mMutex);
  mIsoEnabled = enabled;
}

void ZqUsbInternalVideoCameraGen1::SetUsbIsoEndpointConfig(ZqUsbIsoEndpointConfig config) {
  std::lock_guard<std::mutex> lock(mMutex);
  mIsoConfig = config;
}

void ZqUsbInternalVideoCameraGen1::SetCameraInputFormat(BlockSourceFormat::FormatType format) {
  std::lock_guard<std::mutex> lock(mMutex);
  mInputFormat = std::move(format);
}

ArrayDescription::Component ZqUsbInternalVideoCameraGen1::GetCameraComponent() const { return mComponent; }

std::shared_ptr<const CameraLens> ZqUsbInternalVideoCameraGen1::GetCameraLens() const { return mLens; }

const ZqUsbInternalVideoCameraGen1::ErrorCallback& ZqUsbInternalVideoCameraGen1::GetErrorCallback() const {
  return mErrorCallback;
}

std::shared_ptr<ZqUsbInternalVideoStreamGen1> ZqUsbInternalVideoCameraGen1::CreateVideoStreamSpecific(
    BlockSourceFormat::FormatType format) {
  std::lock_guard<std::mutex> lock(mMutex);
  return std::make_shared<ZqUsbInternalVideoStreamGen1>(mEndpoint, mIsoEnabled, mIsoConfig, mInputFormat,
                                                        std::move(format), mErrorCallback);
}

void ZqUsbInternalVideoCameraGen1::SetupCameraImageCalculation(std::shared_ptr<ZqVideoStream> stream) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::erase_if(mImageCalculationStreams, [](const auto& tied) { return tied.expired(); });
  mImageCalculationStreams.push_back(stream);
}

std::vector<std::shared_ptr<ZqVideoStream>> ZqUsbInternalVideoCameraGen1::GetImageCalculationStreams() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::shared_ptr<ZqVideoStream>> streams;
  for (const auto& tied : mImageCalculationStreams) {
    if (auto stream = tied.lock()) streams.push_back(std::move(stream));
  }
  return streams;
}
