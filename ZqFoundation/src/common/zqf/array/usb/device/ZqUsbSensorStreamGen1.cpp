/*
 * Carries sensor bytes from a USB endpoint through a ring buffer to a packet decoder. SetupStream
 * makes the ring and starts its writer: a poll thread doing bulk reads, or isochronous transfers
 * with a data callback. ReadNextSensorBlock then lets the decoder pull bytes out on the caller's
 * thread. The reader's wait for bytes and the poll thread's pause after an error use the same
 * mRingCondition, so TeardownStream can end both. A second SetupStream needs a TeardownStream
 * before it.
 */
#include <zqf/array/usb/device/ZqUsbSensorStreamGen1.h>

#include "ZqUsbSensorStreamGen1_Impl.h"

#include <zqf/array/description/SensorDescription.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kPollThreadFunction = "void ZqUsbSensorStreamGen1_Impl::SensorPollThread()";

}  // namespace

// The low four bits of a USB endpoint address are the endpoint's number, so 0x82 gives 2. The
// decoder is built from description, deviceLabel and timing, which must therefore stay declared
// ahead of mDecoder; device and description are dereferenced here and must not be null.
ZqUsbSensorStreamGen1_Impl::ZqUsbSensorStreamGen1_Impl(std::shared_ptr<ZqUsbDevice> device_, ZqUsbEndpoint endpoint_,
                                                       std::shared_ptr<SensorDescription> description_,
                                                       ZqUsbIsoEndpointConfig isoConfig_, bool isochronous_,
                                                       ZqUsbSensorStreamGen1::ErrorCallback errorCallback,
                                                       Timing timing_)
    : device(std::move(device_)),
      endpoint(endpoint_),
      description(std::move(description_)),
      deviceLabel(MakeUsbDeviceLabel(*device)),
      endpointNumber(endpoint.address & 0x0F),
      isochronous(isochronous_),
      isoConfig(isoConfig_),
      timing(std::move(timing_)),
      mDecoder(*description, deviceLabel, endpointNumber, timing.steadyNow),
      mPollErrorTime(ZqTimestamp::Now()),
      mErrorCallback(std::move(errorCallback)) {
  mLastRingErrorTime = SteadyNow();
}

ZqUsbSensorStreamGen1_Impl::~ZqUsbSensorStreamGen1_Impl() = default;

std::chrono::steady_clock::time_point ZqUsbSensorStreamGen1_Impl::SteadyNow() const {
  return timing.steadyNow ? timing.steadyNow() : std::chrono::steady_clock::now();
}

void ZqUsbSensorStreamGen1_Impl::SetupStream() {
  if (mRunning) throw ZqException("Stream already setup");
  mRingSize = kRingCapacity;
  mRingBuffer = ZqHeapDataBlock::Create(static_cast<unsigned long>(mRingSize));
  mRingBuffer->Zero();
  {
    // A new ring: its reader and writer start together, and the decoder starts afresh on it.
    std::lock_guard<std::mutex> lock(mRingCondition.GetMutex());
    mReadPosition = 0;
    mWritePosition = 0;
    mRingEnd = mRingSize;
  }
  mDecoder.Restart();
  // Set before the writer starts: the poll loop runs only while this is true and would otherwise
  // leave at once.
  mRunning = true;
  if (isochronous) {
    SetupIsoTransfers();
    return;
  }
  std::weak_ptr<ZqUsbSensorStreamGen1_Impl> weak = weak_from_this();
  // The thread holds the shared state while it runs.
  mPollThread = std::make_shared<ZqThread>(
      [weak] {
        if (auto self = weak.lock()) self->SensorPollThread();
      },
      "SensorPollThread", ZqThreadPoolType::Internal);
  mPollThread->Start();
}

void ZqUsbSensorStreamGen1_Impl::SetupIsoTransfers() {
  mRingCondition.EnableWaiting();
  device->ClearEndpointHalt(endpoint.address);
  ZqPrintMessage("[Sensor] Setting up USB iso: %d transfers, frame count %d, micro frames %d.", isoConfig.transfers,
                 isoConfig.frameCount, isoConfig.microFrames);
  // The transfers refer to the shared state without owning it.
  std::weak_ptr<ZqUsbSensorStreamGen1_Impl> weak = weak_from_this();
  for (int i = 0; i < isoConfig.transfers; ++i) {
    mIsoContexts.push_back(
        device->SetupIsoTransfer(endpoint.address, isoConfig, 0, [weak](std::shared_ptr<ZqDataBlock> data) {
          auto self = weak.lock();
          return self && self->WriteIsoDataToRingBuffer(data);
        }));
  }
  for (const auto& context : mIsoContexts) device->IsoTransfer(*context);
}

void ZqUsbSensorStreamGen1_Impl::TeardownStream() {
  if (!mRunning) throw ZqException("Stream not configured");
  // Cleared before waiting is disabled, while the poll thread enables waiting before it tests the
  // flag. Whichever comes first, the thread finds its waits disabled or skips the loop, so Join
  // does not sit out an error pause.
  mRunning = false;
  mRingCondition.BroadcastAndDisableWaiting();
  if (isochronous) {
    for (const auto& context : mIsoContexts) device->TeardownIsoTransfer(*context);
    mIsoContexts.clear();
    mRingCondition.BroadcastAndDisableWaiting();
    return;
  }
  if (mPollThread) {
    mPollThread->Join();
    mPollThread.reset();
  }
}

bool ZqUsbSensorStreamGen1_Impl::ReadNextSensorBlock(const ZqUsbSensorPacketDecoder::PublishFunction& publish) {
  if (!mRunning) {
    throw ZqException("virtual bool ZqUsbSensorStreamGen1::ReadNextSensorBlock() Streams are not configured, aborting");
  }
  return mDecoder.DecodeNextPacket(*this, publish);
}

// Equal positions mean an empty ring. After a wrap, read at 98204, write at 500 and mRingEnd at
// 98304 give 100 + 500 = 600 bytes. The call may move mReadPosition, so the caller loads that
// position only afterwards.
int64_t ZqUsbSensorStreamGen1_Impl::AvailableBytes() {
  const int64_t read = mReadPosition;
  const int64_t write = mWritePosition;
  if (write >= read) return write - read;
  if (read > mRingEnd) {
    // The writer has lapped the reader and wrapped short of where the reader stands: the bytes
    // from there to the wrap are gone.
    mReadPosition = 0;
    return write;
  }
  return mRingEnd - read + write;
}

int64_t ZqUsbSensorStreamGen1_Impl::ReadBytesFromEndpoint(uint8_t* destination, int64_t length) {
  if (length > ZqUsbSensorPacketDecoder::kLargestRead) {
    throw ZqException(
        "int64_t ZqUsbSensorStreamGen1_Impl::ReadBytesFromEndpoint(uint8_t *, int64_t) Read size above '" +
        std::to_string(ZqUsbSensorPacketDecoder::kLargestRead) + "' is not allowed. Request size: '" +
        std::to_string(length) + "'");
  }
  std::unique_lock<std::mutex> lock(mRingCondition.GetMutex());
  // Waits once at most: a wake-up that still leaves too few bytes, after a small write or a
  // tear-down, ends in "Cancel".
  if (AvailableBytes() < length) {
    const bool timedOut = mRingCondition.Wait(timing.ringWait.count(), lock);
    if (timedOut) {
      lock.unlock();
      CountRingTimeout();
      throw ZqUsbSensorPacketDecoder::ZqUsbDataReadException("Timeout");
    }
    if (AvailableBytes() < length) throw ZqUsbSensorPacketDecoder::ZqUsbDataReadException("Cancel");
  }
  const int64_t start = mReadPosition;
  const int64_t write = mWritePosition;
  const int64_t end = mRingEnd;
  lock.unlock();

  const auto* ring = static_cast<const uint8_t*>(mRingBuffer->Data());
  // With start 98204, end 98304 and length 150, 100 bytes come from the tail and 50 from the
  // ring's start, so the read position becomes 50. A read ending exactly at the wrap leaves it at
  // end, and the next one takes 0 bytes from the tail.
  const int64_t beforeWrap = write >= start ? length : std::min(length, end - start);
  std::memcpy(destination, ring + start, static_cast<size_t>(beforeWrap));
  if (beforeWrap < length) {
    std::memcpy(destination + beforeWrap, ring, static_cast<size_t>(length - beforeWrap));
    mReadPosition = length - beforeWrap;
  } else {
    mReadPosition = start + length;
  }
  // Given to RestoreReadPosition, this makes the next read begin at the same bytes again.
  return start;
}

// The window runs from the previous time-out, not the first: time-outs at 2, 4, 6 and 8 s count 1
// to 4, and the fourth calls back. The callback does not clear the count, so each further one
// calls again until a gap above 5 s restarts it at 1.
void ZqUsbSensorStreamGen1_Impl::CountRingTimeout() {
  ZqPrintError("SENSOR read ring buffer error: %s->EP:%d : Timed out", deviceLabel.c_str(), endpointNumber);
  const auto now = SteadyNow();
  if (now - mLastRingErrorTime > std::chrono::seconds(kRingErrorWindowSeconds)) {
    mRingErrorCount = 1;
  } else {
    ++mRingErrorCount;
  }
  mLastRingErrorTime = now;
  if (mRingErrorCount >= kRingErrorsCallingBack && mErrorCallback) {
    mErrorCallback("Too many SENSOR read ring buffer errors, " + deviceLabel);
  }
}

bool ZqUsbSensorStreamGen1_Impl::WriteIsoDataToRingBuffer(const std::shared_ptr<ZqDataBlock>& data) {
  if (!data) return mRunning;
  std::unique_lock<std::mutex> lock(mRingCondition.GetMutex());
  if (mRingSize <= 0) return mRunning;
  auto* ring = static_cast<uint8_t*>(mRingBuffer->Data());
  const auto* bytes = static_cast<const uint8_t*>(data->Data());
  // Wraps as often as the data needs: a transfer may carry more than the ring holds.
  int64_t left = static_cast<int64_t>(data->Size());
  int64_t write = mWritePosition;
  while (left > 0) {
    // For 1000 bytes at position 98000, the first pass copies 304 up to the end and the second 696
    // from the start.
    const int64_t count = std::min(left, mRingSize - write);
    std::memcpy(ring + write, bytes, static_cast<size_t>(count));
    bytes += count;
    left -= count;
    write += count;
    if (write == mRingSize) {
      mRingEnd = mRingSize;
      write = 0;
    }
  }
  mWritePosition = write;
  mRingCondition.Broadcast(lock);
  return mRunning;
}

void ZqUsbSensorStreamGen1_Impl::SensorPollThread() {
  ZqThisThread::SetHighPriority();
  mRingCondition.EnableWaiting();
  while (mRunning) {
    try {
      ReadOneBulkChunk();
    } catch (const ZqUsbDeviceException& e) {
      // A lost device is retried after the same pause, but clears the error count instead of
      // adding to it.
      if (e.IsNoDevice()) {
        ZqPrintWarning("%s: Device seems to have been disconnected: %s", kPollThreadFunction, e.what());
        mPollErrorCount = 0;
        mPollErrorTime = ZqTimestamp::Now();
        mRingCondition.Wait(timing.pollErrorWait.count());
      } else if (e.IsPipeError()) {
        ZqPrintError("%s: Sensor endpoint is stalled: %s", kPollThreadFunction, e.what());
        // A stalled endpoint fails until its halt is cleared; the inner try keeps a failed
        // clearing from ending the thread.
        try {
          device->ClearEndpointHalt(endpoint.address);
          ZqPrintMessage("Sensor endpoint stall cleared.");
        } catch (const std::exception& clearing) {
          ZqPrintError("%s: Failed to clear sensor endpoint stall: %s", kPollThreadFunction, clearing.what());
        }
        PacePollError();
      } else {
        ZqPrintError("%s: Sensor endpoint failed because: %s", kPollThreadFunction, e.what());
        PacePollError();
      }
    } catch (const std::exception& e) {
      ZqPrintError("%s: Sensor endpoint failed because: %s", kPollThreadFunction, e.what());
      PacePollError();
    }
  }
  // A thread that starts late may enable waiting after TeardownStream disabled it; this disables
  // it again.
  mRingCondition.BroadcastAndDisableWaiting();
  ZqThisThread::SetNormalPriority();
}

void ZqUsbSensorStreamGen1_Impl::ReadOneBulkChunk() {
  int64_t write = mWritePosition;
  // A chunk is never split over the wrap. 48 full chunks fill the ring exactly, but after one
  // transfer of 512 bytes at position 0 the later chunks end at 96768, where 2048 more do not fit,
  // so mRingEnd becomes 96768. End and position change under one lock, so AvailableBytes cannot
  // pair the new position with the old end.
  if (write + kBulkChunk > mRingSize) {
    // The chunk goes to the start of the ring; the reader wraps where the bytes end.
    std::lock_guard<std::mutex> lock(mRingCondition.GetMutex());
    mRingEnd = write;
    mWritePosition = 0;
    write = 0;
  }
  auto* ring = static_cast<uint8_t*>(mRingBuffer->Data());
  int32_t transferred = 0;
  // Runs without the mutex, so the reader can go on meanwhile. If it throws, the write position
  // stays and nothing of the chunk is offered.
  device->BulkTransfer(endpoint.address, ring + write, kBulkChunk, transferred, kBulkTimeoutMs);
  if (transferred != kBulkChunk) ZqPrintError("Faulty read size");
  // Only the bytes that arrived count: the rest of the chunk holds bytes of an earlier lap.
  std::unique_lock<std::mutex> lock(mRingCondition.GetMutex());
  mWritePosition = write + std::clamp<int32_t>(transferred, 0, kBulkChunk);
  mRingCondition.Broadcast(lock);
}

// An error that finds the window older than 60 s sets the count to 0 and opens a new window,
// without being counted in it. The eleventh counted error is logged whatever the window's age, and
// polling goes on.
void ZqUsbSensorStreamGen1_Impl::PacePollError() {
  ++mPollErrorCount;
  mRingCondition.Wait(timing.pollErrorWait.count());
  if (mPollErrorCount >= kPollErrorsReported) {
    ZqPrintMessage("Too many sensor errors : %d", mPollErrorCount);
    mPollErrorCount = 0;
    mPollErrorTime = ZqTimestamp::Now();
  } else if (ZqTimestamp::Now() - mPollErrorTime > ZqTimeInterval::Seconds(kPollErrorWindowSeconds)) {
    mPollErrorCount = 0;
    mPollErrorTime = ZqTimestamp::Now();
  }
}

// The implementation must be owned by a shared_ptr: otherwise weak_from_this is empty, and the
// poll thread and transfer callbacks do nothing.
ZqUsbSensorStreamGen1::ZqUsbSensorStreamGen1(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint,
                                             std::shared_ptr<SensorDescription> description,
                                             ZqUsbIsoEndpointConfig isoConfig, bool isochronous,
                                             ErrorCallback errorCallback)
    : mImpl(std::make_shared<ZqUsbSensorStreamGen1_Impl>(std::move(device), endpoint, std::move(description), isoConfig,
                                                         isochronous, std::move(errorCallback))) {}

ZqUsbSensorStreamGen1::~ZqUsbSensorStreamGen1() = default;

std::shared_ptr<SensorDescription> ZqUsbSensorStreamGen1::GetSensorDescription() const { return mImpl->description; }

void ZqUsbSensorStreamGen1::SetupStream() { mImpl->SetupStream(); }

void ZqUsbSensorStreamGen1::TeardownStream() { mImpl->TeardownStream(); }

void ZqUsbSensorStreamGen1::ReadNextSensorBlock() {
  mImpl->ReadNextSensorBlock(
      [this](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) { PublishSensorBlock(timestamp, block); });
}
