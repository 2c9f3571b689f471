#include <zqf/array/usb/device/ZqUsbInternalVideoCameraGen1.h>

#include <zqf/array/usb/device/OV9724ExposureControl.h>
#include <zqf/array/usb/device/OV9724WhiteBalanceControl.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoStreamGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

// The array measures a brightness slightly below the picture's.
constexpr float kBrightnessScale = 1.0625f;
// A failed calculation is tried again no sooner than the exposure's own interval.
const ZqTimeInterval kRetryInterval = ZqTimeInterval::Seconds(0.25);

}  // namespace

struct ZqUsbInternalVideoCameraGen1_Impl : std::enable_shared_from_this<ZqUsbInternalVideoCameraGen1_Impl> {
  ZqUsbInternalVideoCameraGen1_Impl(std::string name_, std::shared_ptr<ZqMorvaneDevice> device_,
                                    ArrayDescription::Component component_, std::shared_ptr<const CameraLens> lens_,
                                    ZqUsbInternalVideoCameraGen1::ErrorCallback callback)
      : name(std::move(name_)),
        device(std::move(device_)),
        component(std::move(component_)),
        lens(std::move(lens_)),
        statusCallback(std::move(callback)),
        inputFormat(BlockSourceFormat::Video::JPEG) {}

  ~ZqUsbInternalVideoCameraGen1_Impl() { StopCalculation(); }

  // The frame slot's work, on the publishing thread.
  void CameraFrame(std::shared_ptr<const ZqDataBlock> frame);
  // The work item, on a pool thread of the "AutoExposure" queue.
  void Calculate(const std::shared_ptr<const ZqDataBlock>& frame);
  bool WriteRegisters(const ZqKeyValueList& command, const char* failure);
  // Waits for a running work item and refuses further ones.
  void StopCalculation();

  uint16_t Part() const { return static_cast<uint16_t>(component.typeId); }
  uint16_t Instance() const { return static_cast<uint16_t>(component.instanceId); }

  const std::string name;
  const std::shared_ptr<ZqMorvaneDevice> device;
  const ArrayDescription::Component component;
  const std::shared_ptr<const CameraLens> lens;
  const ZqUsbInternalVideoCameraGen1::ErrorCallback statusCallback;

  mutable std::mutex mutex;  // guards the stream settings, the stream and the subscription
  ZqUsbEndpoint endpoint;
  bool isoEnabled = false;
  ZqUsbIsoEndpointConfig isoConfig;
  BlockSourceFormat::FormatType inputFormat;
  std::weak_ptr<ZqUsbInternalVideoStreamGen1> stream;
  std::weak_ptr<ZqVideoStream> calculationStream;
  ZqScopedConnection frameSubscription;

  // Touched by the work item only (one at a time).
  std::shared_ptr<ZqMorvaneProductionDevice> production;
  std::unique_ptr<OV9724WhiteBalanceControl> whiteBalance;
  std::unique_ptr<OV9724ExposureControl> exposure;

  std::mutex queueMutex;  // guards the queue, stopped and the retry time
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  bool calculationStopped = false;
  ZqTimestamp retryNotBefore;
  std::atomic<bool> calculationInFlight{false};
};

void ZqUsbInternalVideoCameraGen1_Impl::CameraFrame(std::shared_ptr<const ZqDataBlock> frame) {
  std::lock_guard<std::mutex> lock(queueMutex);
  if (calculationStopped || ZqTimestamp::Now() < retryNotBefore) return;
  if (!queue) {
    queue =
        ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateQueue("AutoExposure", 1);
  }
  // One item at a time: the frames that come meanwhile are dropped.
  if (calculationInFlight.exchange(true)) return;
  // The item holds the state weakly; the camera's destruction waits for it before letting go.
  std::weak_ptr<ZqUsbInternalVideoCameraGen1_Impl> weak = weak_from_this();
  auto done = queue->EmplaceWork([weak, frame = std::move(frame)] {
    if (auto self = weak.lock()) self->Calculate(frame);
  });
  if (!done.valid()) calculationInFlight = false;
}

void ZqUsbInternalVideoCameraGen1_Impl::Calculate(const std::shared_ptr<const ZqDataBlock>& frame) {
  try {
    if (!production) production = ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(device);
    if (!exposure) {
      exposure = std::make_unique<OV9724ExposureControl>([this](ZqKeyValueList command) {
        return WriteRegisters(command, "Failed to write Auto exposure parameters");
      });
      exposure->Reset();
    }
    if (!production->SupportsProtoAutoExposureCalculation()) {
      ZqPrintWarning("Prototype auto-exposure calculation API is no longer supported. Update software.");
      std::lock_guard<std::mutex> lock(queueMutex);
      calculationStopped = true;
      return;
    }
    const std::shared_ptr<ZqDataBlock> statistics = production->GetProtoAutoExposureCalculations();
    const size_t at = Instance() == 1 ? 5 : 2;
    if (!statistics || statistics->Size() <= at) {
      throw ZqException(ZqErrorKind::InvalidInput, "Auto-exposure statistics too short");
    }
    const uint8_t brightness = static_cast<const uint8_t*>(statistics->Data())[at];
    if (!exposure->Update(static_cast<float>(brightness) * kBrightnessScale)) {
      const std::shared_ptr<const RawRgbImage> image = JpegCodec::DecodeJpegToRaw(frame);
      if (!whiteBalance) {
        whiteBalance = std::make_unique<OV9724WhiteBalanceControl>([this](ZqKeyValueList command) {
          return WriteRegisters(command, "Failed to write White balance parameters");
        });
        whiteBalance->Reset();
      }
      whiteBalance->Update(*image);
    }
  } catch (const std::exception& error) {
    ZqPrintWarning("CameraFrame - AutoExposure: %s", error.what());
    std::lock_guard<std::mutex> lock(queueMutex);
    retryNotBefore = ZqTimestamp::Now() + kRetryInterval;
  }
  calculationInFlight = false;
}

bool ZqUsbInternalVideoCameraGen1_Impl::WriteRegisters(const ZqKeyValueList& command, const char* failure) {
  try {
    for (const ZqValue& entry : command.Get("registers").GetValueList()) {
      const ZqKeyValueList& registers = entry.GetKeyValueList();
      const auto value = static_cast<uint8_t>(registers.Get("value").ConvertToInt() & 0xFF);
      const auto address = static_cast<uint16_t>(registers.Get("address").ConvertToInt());
      device->WriteToFpgaI2cDevice(Part(), Instance(), address, MvDeviceAddressSize::TwoBytes,
                                   ZqHeapDataBlock::CreateByCopyingData(&value, 1));
    }
    return true;
  } catch (const std::exception&) {
    ZqPrintMessage("%s", failure);
    return false;
  }
}

void ZqUsbInternalVideoCameraGen1_Impl::StopCalculation() {
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> stopping;
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    calculationStopped = true;
    stopping = std::move(queue);
  }
  stopping.reset();  // waits for a running item, drops one not begun
}

ZqUsbInternalVideoCameraGen1::ZqUsbInternalVideoCameraGen1(std::string name, std::shared_ptr<ZqMorvaneDevice> device,
                                                           ArrayDescription::Component component,
                                                           std::shared_ptr<const CameraLens> lens,
                                                           ErrorCallback errorCallback)
    : mImpl(std::make_shared<ZqUsbInternalVideoCameraGen1_Impl>(
          std::move(name), std::move(device), std::move(component), std::move(lens), std::move(errorCallback))) {}

ZqUsbInternalVideoCameraGen1::~ZqUsbInternalVideoCameraGen1() {
  // Before the state goes: a running item still holds it and completes its register writes.
  mImpl->StopCalculation();
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  mImpl->frameSubscription = ZqScopedConnection();
}

CameraDescription ZqUsbInternalVideoCameraGen1::GetCameraDescription() const {
  return CameraDescription(CameraDescription::Brellix, CameraDescription::Usb, GetDeviceName());
}

std::string ZqUsbInternalVideoCameraGen1::GetDeviceIdentifier() const { return mImpl->name; }

std::string ZqUsbInternalVideoCameraGen1::GetDeviceName() const { return mImpl->name; }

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
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  mImpl->endpoint = endpoint;
}

void ZqUsbInternalVideoCameraGen1::SetIsoEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  mImpl->isoEnabled = enabled;
}

void ZqUsbInternalVideoCameraGen1::SetUsbIsoEndpointConfig(ZqUsbIsoEndpointConfig config) {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  mImpl->isoConfig = config;
}

void ZqUsbInternalVideoCameraGen1::SetCameraInputFormat(BlockSourceFormat::FormatType format) {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  mImpl->inputFormat = std::move(format);
}

ArrayDescription::Component ZqUsbInternalVideoCameraGen1::GetCameraComponent() const { return mImpl->component; }

std::shared_ptr<const CameraLens> ZqUsbInternalVideoCameraGen1::GetCameraLens() const { return mImpl->lens; }

const ZqUsbInternalVideoCameraGen1::ErrorCallback& ZqUsbInternalVideoCameraGen1::GetErrorCallback() const {
  return mImpl->statusCallback;
}

ZqVideoCamera::FrameRateAndResolutionOptions ZqUsbInternalVideoCameraGen1::ListAvailableFramerateAndResolutions()
    const {
  const MvCameraMode current = mImpl->device->GetCameraMode(mImpl->Part(), mImpl->Instance());
  FrameRateAndResolutionOptions options;
  options.current.frameRate = static_cast<int32_t>(current.frameRate);
  options.current.resolution = current.resolution;
  for (const MvCameraMode& mode : mImpl->device->ListAvailableCameraModes(mImpl->Part())) {
    FrameRateAndResolution setting;
    setting.frameRate = static_cast<int32_t>(mode.frameRate);
    setting.resolution = mode.resolution;
    options.available.push_back(setting);
  }
  return options;
}

bool ZqUsbInternalVideoCameraGen1::CanChangeFramerateAndResolution() const {
  return ListAvailableFramerateAndResolutions().available.size() > 1;
}

void ZqUsbInternalVideoCameraGen1::SetFramerateAndResolution(const FrameRateAndResolution& wanted) {
  for (const MvCameraMode& mode : mImpl->device->ListAvailableCameraModes(mImpl->Part())) {
    if (mode.frameRate == wanted.frameRate && mode.resolution == wanted.resolution) {
      mImpl->device->SetCameraMode(mImpl->Part(), mImpl->Instance(), mode);
    }
  }
}

std::shared_ptr<ZqUsbInternalVideoStreamGen1> ZqUsbInternalVideoCameraGen1::CreateVideoStreamSpecific(
    BlockSourceFormat::FormatType format) {
  if (format != BlockSourceFormat::Video::JPEG) throw ZqException(ZqErrorKind::Unsupported, "Unsupported format type");
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  if (!mImpl->stream.expired()) throw ZqException(ZqErrorKind::AlreadyExists, "Stream has already been createrd");
  auto stream = std::make_shared<ZqUsbInternalVideoStreamGen1>(this, mImpl->device->GetUsbDevice(), mImpl->endpoint,
                                                               mImpl->isoConfig, mImpl->inputFormat, mImpl->isoEnabled,
                                                               mImpl->statusCallback);
  mImpl->stream = stream;
  return stream;
}

void ZqUsbInternalVideoCameraGen1::SetupCameraImageCalculation(std::shared_ptr<ZqVideoStream> stream) {
  std::weak_ptr<ZqUsbInternalVideoCameraGen1_Impl> weak = mImpl;
  ZqConnection connection = stream->ConnectToVideoFrameReady([weak](ZqTimestamp, std::shared_ptr<ZqDataBlock> frame) {
    if (auto impl = weak.lock()) impl->CameraFrame(std::move(frame));
  });
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  mImpl->frameSubscription = ZqScopedConnection(std::move(connection));
  mImpl->calculationStream = stream;
}

std::vector<std::shared_ptr<ZqVideoStream>> ZqUsbInternalVideoCameraGen1::GetImageCalculationStreams() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  if (auto stream = mImpl->calculationStream.lock()) return {std::move(stream)};
  return {};
}
