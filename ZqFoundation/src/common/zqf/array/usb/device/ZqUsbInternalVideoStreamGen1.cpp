#include <zqf/array/usb/device/ZqUsbInternalVideoStreamGen1.h>

#include "ZqUsbInternalVideoStreamGen1_Impl.h"

#include <zqf/array/usb/device/ZqUsbDataReadException.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kVideoPollFunction = "void ZqUsbInternalVideoStreamGen1_Impl::UsbVideoPoll()";

ZqUsbInternalVideoFrameAssembler::InputKind VideoInputKind(const BlockSourceFormat::FormatType& format) {
  if (format == BlockSourceFormat::Video::RAW10) return ZqUsbInternalVideoFrameAssembler::InputKind::Raw10;
  if (format == BlockSourceFormat::Video::JPEG) return ZqUsbInternalVideoFrameAssembler::InputKind::Jpeg;
  throw std::runtime_error("Unknown input format type");
}

// The frame assembly's view of the stream.
class RingSource final : public ZqUsbInternalVideoFrameAssembler::Source {
 public:
  RingSource(ZqUsbInternalVideoStreamGen1& stream, ZqUsbInternalVideoStreamGen1_Impl& impl)
      : mStream(stream), mImpl(impl) {}
  int64_t ReadRingData(uint8_t* destination, int64_t size) override { return mImpl.ReadRingData(destination, size); }
  void RestoreReadPosition(int64_t position) override { mImpl.RestoreReadPosition(position); }
  bool IsStreaming() const override { return mImpl.streaming; }
  void ReportPacketLoss(const std::string& reason) override { mImpl.ReportPacketLoss(reason); }
  void PublishSubstreamVideoFrame(int index, ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) override {
    mStream.PublishSubstreamVideoFrame(index, timestamp, std::move(frame));
  }

 private:
  ZqUsbInternalVideoStreamGen1& mStream;
  ZqUsbInternalVideoStreamGen1_Impl& mImpl;
};

}  // namespace

ZqUsbInternalVideoStreamGen1_Impl::ZqUsbInternalVideoStreamGen1_Impl(
    ZqVideoCamera* camera_, std::shared_ptr<ZqUsbDevice> device_, ZqUsbEndpoint endpoint_,
    ZqUsbIsoEndpointConfig isoConfig_, const BlockSourceFormat::FormatType& inputFormat, bool isoEnabled_,
    ZqUsbInternalVideoStreamGen1::ErrorCallback statusCallback_, Timing timing_)
    : camera(camera_),
      device(std::move(device_)),
      endpoint(endpoint_),
      deviceLabel(device ? MakeUsbDeviceLabel(*device) : std::string()),
      endpointNumber(endpoint.address & 0x0F),
      assembler(VideoInputKind(inputFormat)),
      isoEnabled(isoEnabled_),
      isoConfig(isoConfig_),
      errorWindowStart(ZqTimestamp::Now()),
      inputKind(VideoInputKind(inputFormat)),
      statusCallback(std::move(statusCallback_)),
      timing(std::move(timing_)) {
  lastTimeout = SteadyNow();
}

ZqUsbInternalVideoStreamGen1_Impl::~ZqUsbInternalVideoStreamGen1_Impl() = default;

std::chrono::steady_clock::time_point ZqUsbInternalVideoStreamGen1_Impl::SteadyNow() const {
  return timing.steadyNow ? timing.steadyNow() : std::chrono::steady_clock::now();
}

void ZqUsbInternalVideoStreamGen1_Impl::SetupStream() {
  if (streaming) throw ZqException("Stream already setup");
  auto fresh = ZqHeapDataBlock::Create(static_cast<unsigned long>(kRingCapacity));
  {
    std::lock_guard<std::mutex> lock(dataCondition.GetMutex());
    ringCapacity = kRingCapacity;
    ring = std::move(fresh);
    readPosition = 0;
    writePosition = 0;
    ringEnd = kRingCapacity;
  }
  // A reader may wait before the poll thread runs; a previous teardown disabled waiting.
  dataCondition.EnableWaiting();
  streaming = true;
  if (isoEnabled) {
    StartIsoTransfers();
    return;
  }
  // The thread holds the shared state while it runs; the stream joins it before letting go.
  std::weak_ptr<ZqUsbInternalVideoStreamGen1_Impl> weak = weak_from_this();
  pollThread = std::make_shared<ZqThread>(
      [weak] {
        if (auto self = weak.lock()) self->UsbVideoPoll();
      },
      "USBVideoPoll", ZqThreadPoolType::Internal);
  pollThread->Start();
}

void ZqUsbInternalVideoStreamGen1_Impl::StartIsoTransfers() {
  dataCondition.EnableWaiting();
  device->ClearEndpointHalt(endpoint.address);
  ZqPrintMessage("[Video] Setting up USB iso: %d transfers, frame count %d, micro frames %d.", isoConfig.transfers,
                 isoConfig.frameCount, isoConfig.microFrames);
  // The transfers refer to the shared state without owning it.
  std::weak_ptr<ZqUsbInternalVideoStreamGen1_Impl> weak = weak_from_this();
  for (int i = 0; i < isoConfig.transfers; ++i) {
    isoContexts.push_back(
        device->SetupIsoTransfer(endpoint.address, isoConfig, 0, [weak](std::shared_ptr<ZqDataBlock> data) {
          auto self = weak.lock();
          return self && self->WriteIsoDataToRingBuffer(data);
        }));
  }
  for (const auto& context : isoContexts) device->IsoTransfer(*context);
}

void ZqUsbInternalVideoStreamGen1_Impl::TeardownStream() {
  if (!streaming) throw ZqException("Stream not configured");
  streaming = false;
  dataCondition.BroadcastAndDisableWaiting();
  if (isoEnabled) {
    for (const auto& context : isoContexts) device->TeardownIsoTransfer(*context);
    isoContexts.clear();
    dataCondition.BroadcastAndDisableWaiting();
    return;
  }
  if (pollThread) {
    pollThread->Join();
    pollThread.reset();
  }
}

int64_t ZqUsbInternalVideoStreamGen1_Impl::AvailableBytes() {
  const int64_t read = readPosition;
  const int64_t write = writePosition;
  if (write >= read) return write - read;
  if (read > ringEnd) {
    // The writer lapped the reader and wrapped short of where the reader stands.
    readPosition = 0;
    return write;
  }
  return ringEnd - read + write;
}

int64_t ZqUsbInternalVideoStreamGen1_Impl::ReadRingData(uint8_t* destination, int64_t size) {
  if (size > kLargestRead) {
    throw ZqException(ZqErrorKind::InvalidInput, "Read size above '" + std::to_string(kLargestRead) +
                                                     "' is not allowed. Request size: '" + std::to_string(size) + "'");
  }
  std::unique_lock<std::mutex> lock(dataCondition.GetMutex());
  if (!ring) throw ZqUsbDataReadException("Cancel");
  if (AvailableBytes() < size) {
    const bool timedOut = dataCondition.Wait(timing.ringWait.count(), lock);
    if (timedOut) {
      lock.unlock();
      HandleTimeout();
      throw ZqUsbDataReadException("Timeout");
    }
    if (AvailableBytes() < size) throw ZqUsbDataReadException("Cancel");
    consecutiveTimeouts = 0;
  }
  const int64_t start = readPosition;
  const int64_t write = writePosition;
  const int64_t end = ringEnd;
  lock.unlock();

  const auto* bytes = static_cast<const uint8_t*>(ring->Data());
  const int64_t beforeWrap = write >= start ? size : std::min(size, end - start);
  std::memcpy(destination, bytes + start, static_cast<size_t>(beforeWrap));
  if (beforeWrap < size) {
    std::memcpy(destination + beforeWrap, bytes, static_cast<size_t>(size - beforeWrap));
    readPosition.exchange(size - beforeWrap);
  } else if (start + size == end && write < start) {
    readPosition.exchange(0);
  } else {
    readPosition.fetch_add(size);
  }
  return start;
}

void ZqUsbInternalVideoStreamGen1_Impl::HandleTimeout() {
  ++consecutiveTimeouts;
  if (consecutiveTimeouts < kTimeoutsRestarting) {
    ZqPrintError("VIDEO read ring buffer error: %s->EP:%d : Timed out", deviceLabel.c_str(), endpointNumber);
    const auto now = SteadyNow();
    if (now - lastTimeout > std::chrono::seconds(kTimeoutWindowSeconds)) {
      windowedTimeouts = 1;
    } else if (++windowedTimeouts >= kTimeoutsCallingBack) {
      statusCallback("Too many VIDEO read ring buffer errors, " + deviceLabel);
    }
    lastTimeout = now;
    return;
  }
  consecutiveTimeouts = 0;
  RestartCamera();
  ZqPrintError("VIDEO rebooting camera due to timeout %s->EP:%d : Restarting", deviceLabel.c_str(), endpointNumber);
}

void ZqUsbInternalVideoStreamGen1_Impl::RestartCamera() {
  if (!camera) return;
  const auto [current, available] = camera->ListAvailableFramerateAndResolutions();
  if (available.empty()) return;  // nothing to set again
  const auto same = std::find_if(available.begin(), available.end(), [&, &current = current](const auto& mode) {
    return mode.frameRate == current.frameRate && mode.resolution == current.resolution;
  });
  camera->SetFramerateAndResolution(same != available.end() ? *same : available.front());
}

void ZqUsbInternalVideoStreamGen1_Impl::ReportPacketLoss(const std::string& reason) {
  if (suppressLossMessage) {
    suppressLossMessage = false;
    return;
  }
  ZqPrintError("VIDEO Packet loss: %s->EP:%d : %s", deviceLabel.c_str(), endpointNumber, reason.c_str());
}

bool ZqUsbInternalVideoStreamGen1_Impl::WriteIsoDataToRingBuffer(const std::shared_ptr<ZqDataBlock>& data) {
  if (!data) return streaming;
  std::unique_lock<std::mutex> lock(dataCondition.GetMutex());
  if (!ring) return streaming;
  auto* bytes = static_cast<uint8_t*>(ring->Data());
  const auto* from = static_cast<const uint8_t*>(data->Data());
  // Wraps as often as the data needs: a transfer may carry more than the ring holds.
  int64_t left = static_cast<int64_t>(data->Size());
  int64_t write = writePosition;
  while (left > 0) {
    const int64_t count = std::min(left, ringCapacity - write);
    std::memcpy(bytes + write, from, static_cast<size_t>(count));
    from += count;
    left -= count;
    write += count;
    if (write == ringCapacity) {
      ringEnd = ringCapacity;
      write = 0;
    }
  }
  writePosition = write;
  dataCondition.Broadcast(lock);
  return streaming;
}

void ZqUsbInternalVideoStreamGen1_Impl::UsbVideoPoll() {
  dataCondition.EnableWaiting();
  // Only the very first time-out after a set-up passes silently: the camera may not send yet.
  bool firstTimeoutGrace = true;
  while (streaming) {
    try {
      ReadOneBulkChunk();
    } catch (const ZqUsbDeviceException& e) {
      if (e.IsNoDevice()) {
        ZqPrintWarning("%s: Device seems to have been disconnected: %s", kVideoPollFunction, e.what());
        videoErrorCount = 0;
        errorWindowStart = ZqTimestamp::Now();
        dataCondition.Wait(timing.pollErrorWait.count());
      } else if (e.IsPipeError()) {
        ZqPrintError("%s: Video endpoint is stalled: %s", kVideoPollFunction, e.what());
        try {
          device->ClearEndpointHalt(endpoint.address);
          ZqPrintMessage("Video endpoint stall cleared.");
        } catch (const std::exception& clearing) {
          ZqPrintError("%s: Failed to clear video endpoint stall: %s", kVideoPollFunction, clearing.what());
        }
        VideoErrorBackOff();
      } else if (e.IsTimeout() && firstTimeoutGrace) {
        dataCondition.Wait(timing.pollErrorWait.count());
        firstTimeoutGrace = false;
      } else {
        firstTimeoutGrace = false;
        ZqPrintError("%s: Video endpoint failed because: %s", kVideoPollFunction, e.what());
        VideoErrorBackOff();
      }
    } catch (const std::exception& e) {
      ZqPrintError("%s: Video endpoint failed because: %s", kVideoPollFunction, e.what());
      VideoErrorBackOff();
    }
  }
  dataCondition.BroadcastAndDisableWaiting();
}

void ZqUsbInternalVideoStreamGen1_Impl::ReadOneBulkChunk() {
  int64_t write = writePosition;
  if (write + kBulkChunk > ringCapacity) {
    // The chunk goes to the start of the ring; the reader wraps where the bytes end.
    std::lock_guard<std::mutex> lock(dataCondition.GetMutex());
    ringEnd = write;
    writePosition = 0;
    write = 0;
  }
  auto* bytes = static_cast<uint8_t*>(ring->Data());
  int32_t transferred = 0;
  device->BulkTransfer(endpoint.address, bytes + write, kBulkChunk, transferred, kBulkTimeoutMs);
  if (transferred != kBulkChunk) ZqPrintError("Faulty read size");
  // Only the bytes that arrived count: the rest of the chunk holds bytes of an earlier lap.
  std::unique_lock<std::mutex> lock(dataCondition.GetMutex());
  writePosition = write + std::clamp<int32_t>(transferred, 0, kBulkChunk);
  dataCondition.Broadcast(lock);
}

void ZqUsbInternalVideoStreamGen1_Impl::VideoErrorBackOff() {
  ++videoErrorCount;
  dataCondition.Wait(timing.pollErrorWait.count());
  if (videoErrorCount >= kVideoErrorsReported) {
    ZqPrintMessage("Too many video errors : %d", videoErrorCount);
    videoErrorCount = 0;
    errorWindowStart = ZqTimestamp::Now();
  } else if (ZqTimestamp::Now() - errorWindowStart > ZqTimeInterval::Seconds(kVideoErrorWindowSeconds)) {
    videoErrorCount = 0;
    errorWindowStart = ZqTimestamp::Now();
  }
}

ZqUsbInternalVideoStreamGen1::ZqUsbInternalVideoStreamGen1(ZqVideoCamera* camera, std::shared_ptr<ZqUsbDevice> device,
                                                           ZqUsbEndpoint endpoint, ZqUsbIsoEndpointConfig isoConfig,
                                                           BlockSourceFormat::FormatType inputFormat, bool isoEnabled,
                                                           ErrorCallback errorCallback,
                                                           ZqUsbInternalVideoStreamTiming timing)
    : mInputFormat(inputFormat),
      mImpl(std::make_shared<ZqUsbInternalVideoStreamGen1_Impl>(camera, std::move(device), endpoint, isoConfig,
                                                                inputFormat, isoEnabled, std::move(errorCallback),
                                                                std::move(timing))) {}

ZqUsbInternalVideoStreamGen1::~ZqUsbInternalVideoStreamGen1() {
  // The poll thread and the transfers refer to the shared state: stop them with the stream.
  if (mImpl->streaming) {
    try {
      mImpl->TeardownStream();
    } catch (const std::exception& error) {
      ZqPrintError("ZqUsbInternalVideoStreamGen1: teardown failed: %s", error.what());
    }
  }
}

void ZqUsbInternalVideoStreamGen1::SetupStream() { mImpl->SetupStream(); }

void ZqUsbInternalVideoStreamGen1::TeardownStream() { mImpl->TeardownStream(); }

bool ZqUsbInternalVideoStreamGen1::ReadNextVideoFrame() {
  RingSource source(*this, *mImpl);
  return mImpl->assembler.ReadNextVideoFrame(source);
}

ZqConnection ZqUsbInternalVideoStreamGen1::ConnectToSubstreamVideoFrameReady(unsigned int index,
                                                                             FrameReadyFunction consumer) {
  if (index == 0) return ConnectToVideoFrameReady(std::move(consumer));
  if (index > mImpl->substreamSignals.size()) throw std::out_of_range("array::at");
  return mImpl->substreamSignals[index - 1].connect(std::move(consumer));
}

void ZqUsbInternalVideoStreamGen1::PublishSubstreamVideoFrame(int index, ZqTimestamp timestamp,
                                                              std::shared_ptr<ZqDataBlock> frame) {
  if (index == 0) {
    PublishVideoFrame(timestamp, std::move(frame));
    return;
  }
  if (index < 0 || index > static_cast<int>(mImpl->substreamSignals.size())) throw std::out_of_range("array::at");
  mImpl->substreamSignals[static_cast<size_t>(index - 1)](timestamp, std::move(frame));
}

BlockSourceFormat::FormatType ZqUsbInternalVideoStreamGen1::GetVideoFormat() const {
  return BlockSourceFormat::Video::JPEG;
}

ZqUsbEndpoint ZqUsbInternalVideoStreamGen1::GetEndpoint() const { return mImpl->endpoint; }

bool ZqUsbInternalVideoStreamGen1::IsIsochronous() const { return mImpl->isoEnabled; }

ZqUsbIsoEndpointConfig ZqUsbInternalVideoStreamGen1::GetIsoConfig() const { return mImpl->isoConfig; }

const ZqUsbInternalVideoStreamGen1::ErrorCallback& ZqUsbInternalVideoStreamGen1::GetErrorCallback() const {
  return mImpl->statusCallback;
}

std::string ZqUsbInternalVideoStreamGen1::GetDeviceIdentifier() const { return mImpl->deviceLabel; }

std::string ZqUsbInternalVideoStreamGen1::GetDeviceName() const { return "Internal camera chip"; }
