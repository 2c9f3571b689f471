#include <zqf/array/net/video/ZqNetInternalVideoStreamGen2.h>

#include <zqf/array/net/video/ZqNetInternalVideoDatagramSource.h>
#include <zqf/array/net/video/ZqNetInternalVideoFrameReader.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

struct ZqNetInternalVideoStreamGen2Impl {
  std::string groupAddress;
  int64_t port = 0;
  std::atomic<bool> running{false};
  ZqNetInternalVideoStreamGen2::CameraInitialisation initialise;
  ZqNetInternalVideoStreamGen2::SourceFactory sourceFactory;
  std::atomic<int64_t> attempts{0};
  ZqNetInternalVideoFrameReader reader;
  ZqSignal<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)> frameReady;
  // Hands the source from the controlling thread to the read thread.
  std::mutex sourceMutex;
  std::shared_ptr<ZqNetInternalVideoDatagramSource> source;
};

ZqNetInternalVideoStreamGen2::ZqNetInternalVideoStreamGen2(std::string groupAddress, int64_t port,
                                                           CameraInitialisation initialise)
    : ZqNetInternalVideoStreamGen2(std::move(groupAddress), port, std::move(initialise),
                                   &ZqNetInternalVideoDatagramSource::OpenMulticast) {}

ZqNetInternalVideoStreamGen2::ZqNetInternalVideoStreamGen2(std::string groupAddress, int64_t port,
                                                           CameraInitialisation initialise, SourceFactory sourceFactory)
    : mImpl(std::make_shared<ZqNetInternalVideoStreamGen2Impl>()) {
  mImpl->groupAddress = std::move(groupAddress);
  mImpl->port = port;
  mImpl->initialise = std::move(initialise);
  mImpl->sourceFactory = std::move(sourceFactory);
}

ZqNetInternalVideoStreamGen2::~ZqNetInternalVideoStreamGen2() = default;

BlockSourceFormat::FormatType ZqNetInternalVideoStreamGen2::GetVideoFormat() const {
  return BlockSourceFormat::Video::JPEG;
}

std::string ZqNetInternalVideoStreamGen2::GetDeviceIdentifier() const {
  return mImpl->groupAddress + ":" + std::to_string(mImpl->port);
}

std::string ZqNetInternalVideoStreamGen2::GetDeviceName() const { return "Internal camera chip"; }

void ZqNetInternalVideoStreamGen2::AttemptInitialisation(bool afterFailure) {
  // Set-ups force every tenth attempt; after a failed frame all but every tenth are forced.
  const int64_t attempt = ++mImpl->attempts;
  const bool tenth = attempt % 10 == 0;
  mImpl->initialise(afterFailure ? !tenth : tenth);
}

int64_t ZqNetInternalVideoStreamGen2::InitialisationAttempts() const { return mImpl->attempts; }

void ZqNetInternalVideoStreamGen2::SetupStream() {
  AttemptInitialisation(false);
  mImpl->reader.BuildJpegHeaders();
  auto source = mImpl->sourceFactory(mImpl->groupAddress, mImpl->port);
  {
    std::lock_guard<std::mutex> lock(mImpl->sourceMutex);
    mImpl->source = std::move(source);
  }
  mImpl->running = true;
}

void ZqNetInternalVideoStreamGen2::TeardownStream() {
  mImpl->running = false;
  std::shared_ptr<ZqNetInternalVideoDatagramSource> source;
  {
    std::lock_guard<std::mutex> lock(mImpl->sourceMutex);
    source = std::move(mImpl->source);
    mImpl->source.reset();
  }
  if (source) {
    try {
      source->Cancel();
    } catch (const std::exception& error) {
      ZqPrintError("ZqNetInternalVideoStreamGen2::TeardownStream: %s", error.what());
    }
  }
}

bool ZqNetInternalVideoStreamGen2::ReadNextVideoFrame() {
  ZqNetInternalVideoStreamGen2Impl& impl = *mImpl;
  if (!impl.running) return false;
  std::shared_ptr<ZqNetInternalVideoDatagramSource> source;
  {
    std::lock_guard<std::mutex> lock(impl.sourceMutex);
    source = impl.source;
  }
  if (!source) return false;
  try {
    auto picture = impl.reader.ReadPicture(
        [&](uint8_t* destination, std::size_t capacity) { return source->Receive(destination, capacity); },
        [&] { return impl.running.load(); });
    if (!picture) return false;
    impl.frameReady(picture->timestamp, std::move(picture->frame));
    return true;
  } catch (const std::exception&) {
    try {
      AttemptInitialisation(true);
    } catch (const std::exception& error) {
      ZqPrintError("ReadNextVideoFrame: camera initialisation failed: %s", error.what());
    }
    throw;
  }
}

ZqConnection ZqNetInternalVideoStreamGen2::ConnectToVideoFrameReady(FrameReadyFunction consumer) {
  return mImpl->frameReady.connect(std::move(consumer));
}
