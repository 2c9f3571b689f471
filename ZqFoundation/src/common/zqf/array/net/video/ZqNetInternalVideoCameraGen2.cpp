#include <zqf/array/net/video/ZqNetInternalVideoCameraGen2.h>

#include <zqf/array/net/video/ZqNetInternalVideoStreamGen2.h>
#include <zqf/signal/ZqSignal.h>

#include <mutex>
#include <stdexcept>
#include <utility>

struct ZqNetInternalVideoCameraGen2Impl {
  std::string name;
  std::string groupAddress;
  int32_t port = 0;
  ZqNetInternalVideoCameraGen2::AutoExposureFunction autoExposure;
  ZqNetInternalVideoCameraGen2::CameraInitialisationFunction initialise;

  mutable std::mutex mutex;  // guards lens and stream
  std::shared_ptr<const CameraLens> lens;
  std::weak_ptr<ZqNetInternalVideoStreamGen2> stream;

  ZqSignal<void(std::shared_ptr<const CameraLens>)> lensChanged;
};

ZqNetInternalVideoCameraGen2::ZqNetInternalVideoCameraGen2(std::string name, std::string groupAddress, int32_t port,
                                                           std::shared_ptr<const CameraLens> lens,
                                                           AutoExposureFunction autoExposure,
                                                           CameraInitialisationFunction initialise)
    : mImpl(std::make_shared<ZqNetInternalVideoCameraGen2Impl>()) {
  mImpl->name = std::move(name);
  mImpl->groupAddress = std::move(groupAddress);
  mImpl->port = port;
  mImpl->autoExposure = std::move(autoExposure);
  mImpl->initialise = std::move(initialise);
  mImpl->lens = std::move(lens);
}

ZqNetInternalVideoCameraGen2::~ZqNetInternalVideoCameraGen2() = default;

std::string ZqNetInternalVideoCameraGen2::GetDeviceIdentifier() const {
  return mImpl->groupAddress + ":" + std::to_string(mImpl->port);
}

std::string ZqNetInternalVideoCameraGen2::GetDeviceName() const { return mImpl->name; }

CameraDescription ZqNetInternalVideoCameraGen2::GetCameraDescription() const {
  return CameraDescription(CameraDescription::Brellix, CameraDescription::Network, GetDeviceName());
}

std::vector<ZqVideoStreamFormat> ZqNetInternalVideoCameraGen2::ListSupportedVideoStreamFormats() const {
  return {ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}};
}

std::shared_ptr<ZqVideoStream> ZqNetInternalVideoCameraGen2::CreateVideoStream(const ZqVideoStreamFormat& format) {
  switch (format.encoding) {
    case ZqVideoStreamFormat::Encoding::Jpeg:
      return CreateVideoStream(BlockSourceFormat::Video::JPEG);
    case ZqVideoStreamFormat::Encoding::H264:
      return CreateVideoStream(BlockSourceFormat::Video::H264);
    case ZqVideoStreamFormat::Encoding::Other:
      break;
  }
  return CreateVideoStream(BlockSourceFormat::Unknown);
}

std::shared_ptr<ZqNetInternalVideoStreamGen2> ZqNetInternalVideoCameraGen2::CreateVideoStream(
    const BlockSourceFormat::FormatType& format) {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  if (!mImpl->stream.expired()) throw std::runtime_error("Video stream already created");
  if (format != BlockSourceFormat::Video::JPEG) throw std::runtime_error("Unsupported video format");
  auto stream = std::make_shared<ZqNetInternalVideoStreamGen2>(mImpl->groupAddress, static_cast<int64_t>(mImpl->port),
                                                               mImpl->initialise);
  mImpl->stream = stream;
  return stream;
}

void ZqNetInternalVideoCameraGen2::SetAutoExposureEnabled(bool enabled) { mImpl->autoExposure(enabled); }

std::shared_ptr<const CameraLens> ZqNetInternalVideoCameraGen2::GetCameraLens() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->lens;
}

void ZqNetInternalVideoCameraGen2::SetCameraLens(std::shared_ptr<const CameraLens> lens) {
  std::shared_ptr<const CameraLens> stored;
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->lens = std::move(lens);
    stored = mImpl->lens;
  }
  // Outside the lock: a callback may read the lens back.
  mImpl->lensChanged(stored);
}

ZqScopedConnection ZqNetInternalVideoCameraGen2::ConnectToCameraLensChanged(LensChangedFunction callback) {
  return ZqConnection(mImpl->lensChanged.connect(std::move(callback)));
}
