#include <zqf/array/usb/device/ZqUsbArrayAudioStreamGen1.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include "ZqUsbArrayAudioStreamGen1_Impl.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr long long kRingWaitMicroseconds = 2000000;
constexpr long long kPollErrorWaitMicroseconds = 2000000;
constexpr long long kBlockWaitMicroseconds = 10000;
constexpr uint32_t kBulkTimeoutMs = 250;
constexpr size_t kMaxQueuedBlocks = 100;
constexpr size_t kTrimmedBlocks = 10;
constexpr uint32_t kPollErrorLimit = 11;
constexpr int64_t kPollErrorWindowNs = 60LL * 1000 * 1000 * 1000;
constexpr const char* kPollThreadSignature = "void ZqUsbArrayAudioStreamGen1_Impl::UsbPollThread()";

}  // namespace

ZqUsbArrayAudioStreamGen1_Impl::ZqUsbArrayAudioStreamGen1_Impl(std::shared_ptr<ZqUsbDevice> device_,
                                                               ZqUsbEndpoint endpoint_, double sampleRateHz_,
                                                               bool isochronous_, ZqUsbIsoEndpointConfig isoConfig_,
                                                               ZqUsbArrayAudioStreamGen1::ErrorCallback errorCallback)
    : device(std::move(device_)),
      endpoint(endpoint_),
      sampleRateHz(sampleRateHz_),
      isochronous(isochronous_),
      isoConfig(isoConfig_),
      mPollErrorTime(ZqTimestamp::Now()),
      mErrorCallback(std::move(errorCallback)),
      mClock(ZqUsbStreamClock::Current()) {
  mLastRingErrorTime = mClock->SteadyNow();
}

int64_t ZqUsbArrayAudioStreamGen1_Impl::RingSizeFor(int64_t channels, double rateHz) {
  const auto bytes = static_cast<int64_t>(static_cast<double>(channels) * 2.0 * rateHz);
  return bytes < 0 ? 0 : bytes / kChunkSize * kChunkSize;
}

void ZqUsbArrayAudioStreamGen1_Impl::AllocateRingBuffer(int64_t channels) {
  const int64_t size = RingSizeFor(channels, sampleRateHz);
  mRingBuffer = ZqHeapDataBlock::Create(static_cast<unsigned long>(size));
  mRingSize = size;
  // The reader starts where the writer does: it waits for the first bytes instead of taking a
  // ring of never-written ones, and old positions never point past a smaller new ring.
  mReadPosition = 0;
  mWritePosition = 0;
  mRingDataEnd = size;
}

std::string ZqUsbArrayAudioStreamGen1_Impl::DeviceLabel() const { return MakeUsbDeviceLabel(*device); }

void ZqUsbArrayAudioStreamGen1_Impl::SetupIsoTransfers() {
  mRingCondition.EnableWaiting();
  device->ClearEndpointHalt(endpoint.address);
  ZqPrintMessage("[Audio] Setting up USB iso: %d transfers, frame count %d, micro frames %d.",
                 static_cast<int>(isoConfig.transfers), static_cast<int>(isoConfig.frameCount),
                 static_cast<int>(isoConfig.microFrames));
  auto self = shared_from_this();
  for (int i = 0; i < isoConfig.transfers; ++i) {
    mIsoContexts.push_back(device->SetupIsoTransfer(
        endpoint.address, isoConfig, 0,
        [self](std::shared_ptr<ZqDataBlock> block) { return self->WriteIsoDataToRingBuffer(block); }));
  }
  for (auto& context : mIsoContexts) {
    device->IsoTransfer(*context);
  }
}

bool ZqUsbArrayAudioStreamGen1_Impl::WriteIsoDataToRingBuffer(const std::shared_ptr<ZqDataBlock>& block) {
  if (!block) {
    return mRunning.load();
  }
  std::unique_lock<std::mutex> lock(mRingCondition.GetMutex());
  auto* ring = static_cast<uint8_t*>(mRingBuffer->Data());
  const auto* source = static_cast<const uint8_t*>(block->Data());
  int64_t remaining = static_cast<int64_t>(block->Size());
  int64_t position = mWritePosition.load();
  // A transfer larger than the ring wraps more than once: only its last ring's worth stays.
  while (remaining > 0 && mRingSize > 0) {
    const int64_t count = std::min(remaining, mRingSize - position);
    std::memcpy(ring + position, source, static_cast<size_t>(count));
    source += count;
    remaining -= count;
    position += count;
    if (position == mRingSize) {
      mRingDataEnd = mRingSize;
      position = 0;
    }
  }
  mWritePosition = position;
  mRingCondition.Broadcast(lock);
  return mRunning.load();
}

void ZqUsbArrayAudioStreamGen1_Impl::UsbPollThread() {
  ZqThisThread::SetHighPriority();
  // Waiting was enabled by the set-up, before this thread started: a teardown that comes first
  // must not be undone here.
  auto* ring = static_cast<uint8_t*>(mRingBuffer->Data());
  while (mRunning.load()) {
    try {
      const int64_t position = mWritePosition.load();
      int32_t transferred = 0;
      device->BulkTransfer(endpoint.address, ring + position, static_cast<int32_t>(kChunkSize), transferred,
                           kBulkTimeoutMs);
      if (transferred < kChunkSize) {
        ZqPrintError("Faulty read size");
      }
      // Only the bytes that arrived count; a chunk that no longer fits behind them starts the
      // next lap, and the reader wraps where the written bytes end.
      const int64_t arrived = std::clamp<int64_t>(transferred, 0, kChunkSize);
      std::unique_lock<std::mutex> lock(mRingCondition.GetMutex());
      int64_t next = position + arrived;
      if (next + kChunkSize > mRingSize) {
        mRingDataEnd = next;
        next = 0;
      }
      mWritePosition = next;
      mRingCondition.Broadcast(lock);
    } catch (const ZqUsbDeviceException& e) {
      if (e.IsNoDevice()) {
        ZqPrintWarning("%s: Device seems to have been disconnected: %s", kPollThreadSignature, e.what());
        mPollErrorCount = 0;
        mPollErrorTime = ZqTimestamp::Now();
        std::unique_lock<std::mutex> lock(mRingCondition.GetMutex());
        mClock->Wait(mRingCondition, lock, kPollErrorWaitMicroseconds);
      } else if (e.IsPipeError()) {
        ZqPrintError("%s: Audio endpoint is stalled: %s", kPollThreadSignature, e.what());
        try {
          device->ClearEndpointHalt(endpoint.address);
          ZqPrintMessage("Audio endpoint stall cleared.");
        } catch (const std::exception& clearing) {
          ZqPrintError("%s: Failed to clear audio endpoint stall: %s", kPollThreadSignature, clearing.what());
        }
        PacePollError();
      } else {
        ZqPrintError("%s: Audio endpoint failed because: %s", kPollThreadSignature, e.what());
        PacePollError();
      }
    } catch (const std::exception& e) {
      ZqPrintError("%s: Audio endpoint failed because: %s", kPollThreadSignature, e.what());
      PacePollError();
    }
  }
  mRingCondition.BroadcastAndDisableWaiting();
  ZqThisThread::SetNormalPriority();
}

void ZqUsbArrayAudioStreamGen1_Impl::PacePollError() {
  ++mPollErrorCount;
  {
    std::unique_lock<std::mutex> lock(mRingCondition.GetMutex());
    mClock->Wait(mRingCondition, lock, kPollErrorWaitMicroseconds);
  }
  if (mPollErrorCount >= kPollErrorLimit) {
    ZqPrintMessage("Too many audio errors : %d", static_cast<int>(mPollErrorCount));
    mPollErrorCount = 0;
    mPollErrorTime = ZqTimestamp::Now();
  } else if ((ZqTimestamp::Now() - mPollErrorTime).GetNanoSeconds() > kPollErrorWindowNs) {
    mPollErrorCount = 0;
    mPollErrorTime = ZqTimestamp::Now();
  }
}

void ZqUsbArrayAudioStreamGen1_Impl::SkipLappedBytes() {
  // Only a writer that overtook the reader leaves it behind the end of the written bytes.
  if (mWritePosition.load() < mReadPosition.load() && mReadPosition.load() > mRingDataEnd) {
    mReadPosition = 0;
  }
}

int64_t ZqUsbArrayAudioStreamGen1_Impl::AvailableBytes() const {
  const int64_t write = mWritePosition.load();
  const int64_t read = mReadPosition.load();
  return write >= read ? write - read : mRingDataEnd - read + write;
}

int64_t ZqUsbArrayAudioStreamGen1_Impl::ReadFromRingBuffer(uint8_t* destination, int64_t length) {
  if (length > kChunkSize) {
    throw ZqException(ZqErrorKind::InvalidInput, "Read size above '" + std::to_string(kChunkSize) +
                                                     "' is not allowed. Request size: '" + std::to_string(length) +
                                                     "'");
  }
  int64_t dataEnd = 0;
  bool wrapped = false;
  {
    std::unique_lock<std::mutex> lock(mRingCondition.GetMutex());
    SkipLappedBytes();
    if (AvailableBytes() < length) {
      if (mClock->Wait(mRingCondition, lock, kRingWaitMicroseconds)) {
        lock.unlock();
        ZqPrintError("AUDIO read ring buffer error: %s->EP:%d : Timed out", DeviceLabel().c_str(), EndpointNumber());
        const auto now = mClock->SteadyNow();
        if (now - mLastRingErrorTime > std::chrono::seconds(mRingErrorWindow)) {
          mRingErrorCount = 1;
        } else {
          ++mRingErrorCount;
        }
        mLastRingErrorTime = now;
        if (mRingErrorCount >= 4 && mErrorCallback) {
          mErrorCallback("Too many AUDIO read ring buffer errors, " + DeviceLabel());
        }
        throw ZqUsbDataReadException("Timeout");
      }
      SkipLappedBytes();
      if (AvailableBytes() < length) {
        throw ZqUsbDataReadException("Cancel");
      }
    }
    wrapped = mWritePosition.load() < mReadPosition.load();
    dataEnd = mRingDataEnd;
  }
  // The bytes are copied outside the lock: the writers never touch what is available.
  const auto* ring = static_cast<const uint8_t*>(mRingBuffer->Data());
  const int64_t before = mReadPosition.load();
  if (wrapped && length > dataEnd - before) {
    const int64_t first = dataEnd - before;
    std::memcpy(destination, ring + before, static_cast<size_t>(first));
    mReadPosition = 0;
    std::memcpy(destination + first, ring, static_cast<size_t>(length - first));
    mReadPosition.fetch_add(length - first);
  } else {
    std::memcpy(destination, ring + before, static_cast<size_t>(length));
    mReadPosition.fetch_add(length);
  }
  return before;
}

void ZqUsbArrayAudioStreamGen1_Impl::SetReadPosition(int64_t position) { mReadPosition = position; }

void ZqUsbArrayAudioStreamGen1_Impl::EnqueueAudioBlock(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) {
  {
    std::unique_lock<std::mutex> lock(mQueueMutex);
    mBlockQueue.emplace_back(timestamp, std::move(block));
    if (mBlockQueue.size() > kMaxQueuedBlocks) {
      mBlockQueue.erase(mBlockQueue.begin(), mBlockQueue.begin() + kTrimmedBlocks);
      lock.unlock();
      ReportPacketLoss("Trimming finished blocks, overflow");
    }
  }
  mBlockReady.Signal();
}

void ZqUsbArrayAudioStreamGen1_Impl::ReportPacketLoss(const std::string& reason) {
  if (mSuppressNextLossReport) {
    mSuppressNextLossReport = false;
    return;
  }
  ZqPrintError("AUDIO Packet loss: %s->EP:%d : %s", DeviceLabel().c_str(), EndpointNumber(), reason.c_str());
}

std::optional<ZqUsbArrayAudioStreamGen1_Impl::Block> ZqUsbArrayAudioStreamGen1_Impl::TryPopAudioBlock() {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  if (mBlockQueue.empty()) {
    return std::nullopt;
  }
  Block block = std::move(mBlockQueue.front());
  mBlockQueue.pop_front();
  return block;
}

std::optional<ZqUsbArrayAudioStreamGen1_Impl::Block> ZqUsbArrayAudioStreamGen1_Impl::PopAudioBlock(
    long long microseconds) {
  if (auto block = TryPopAudioBlock()) {
    return block;
  }
  if (!mBlockReady.Wait(microseconds)) {
    return TryPopAudioBlock();
  }
  return std::nullopt;
}

ZqUsbArrayAudioStreamGen1::ZqUsbArrayAudioStreamGen1(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint,
                                                     double sampleRateHz, bool isochronous,
                                                     ZqUsbIsoEndpointConfig isoConfig, ErrorCallback errorCallback)
    : mImpl(std::make_shared<ZqUsbArrayAudioStreamGen1_Impl>(std::move(device), endpoint, sampleRateHz, isochronous,
                                                             isoConfig, std::move(errorCallback))) {}

ZqUsbArrayAudioStreamGen1::~ZqUsbArrayAudioStreamGen1() {
  // The read thread runs on this object.
  TeardownStream();
}

BlockSourceFormat::FormatType ZqUsbArrayAudioStreamGen1::GetAudioFormat() const {
  return BlockSourceFormat::ArrayAudio::PcmSignedInt16;
}

double ZqUsbArrayAudioStreamGen1::GetSampleRate() const { return mImpl->sampleRateHz; }

void ZqUsbArrayAudioStreamGen1::SetupStream(AudioBlockParameters parameters) {
  std::lock_guard<std::mutex> lock(mImpl->mSetupMutex);
  if (mImpl->mReadThread) {
    return;
  }
  // Blocks of other shapes would make the assembly write packets past its block buffers, and
  // a ring smaller than one chunk has no room for a single bulk read.
  if (parameters.samplesPerChannel < 1 || parameters.samplesPerChannel % 4 != 0 || parameters.channelCount < 1 ||
      ZqUsbArrayAudioStreamGen1_Impl::RingSizeFor(parameters.channelCount, mImpl->sampleRateHz) <
          ZqUsbArrayAudioStreamGen1_Impl::kChunkSize) {
    throw ZqException(ZqErrorKind::InvalidInput, "Invalid stream parameters");
  }
  mImpl->samplesPerBlock = parameters.samplesPerChannel;
  mImpl->channelCount = parameters.channelCount;
  mImpl->AllocateRingBuffer(parameters.channelCount);
  mImpl->mRunning.exchange(true);
  if (mImpl->isochronous) {
    try {
      mImpl->SetupIsoTransfers();
    } catch (...) {
      for (auto& context : mImpl->mIsoContexts) {
        mImpl->device->TeardownIsoTransfer(*context);
      }
      mImpl->mIsoContexts.clear();
      mImpl->mRunning.exchange(false);
      mImpl->samplesPerBlock = 0;
      mImpl->channelCount = 0;
      throw;
    }
  } else {
    mImpl->mRingCondition.EnableWaiting();
    auto impl = mImpl;
    mImpl->mPollThread =
        std::make_shared<ZqThread>([impl] { impl->UsbPollThread(); }, "USBAudioPoll", ZqThreadPoolType::Internal);
    mImpl->mPollThread->Start();
  }
  mImpl->mReadThread =
      std::make_shared<ZqThread>([this] { InternalUsbReadThread(); }, "InternalUSBThread", ZqThreadPoolType::Internal);
  mImpl->mReadThread->Start();
}

void ZqUsbArrayAudioStreamGen1::TeardownStream() {
  std::lock_guard<std::mutex> lock(mImpl->mSetupMutex);
  if (!mImpl->mReadThread) {
    return;
  }
  mImpl->mRunning.exchange(false);
  mImpl->mRingCondition.BroadcastAndDisableWaiting();
  mImpl->mReadThread->Join();
  mImpl->mReadThread.reset();
  if (mImpl->isochronous) {
    for (auto& context : mImpl->mIsoContexts) {
      mImpl->device->TeardownIsoTransfer(*context);
    }
    mImpl->mIsoContexts.clear();
    mImpl->mRingCondition.BroadcastAndDisableWaiting();
  } else {
    mImpl->mPollThread->Join();
    mImpl->mPollThread.reset();
  }
  mImpl->samplesPerBlock = 0;
  mImpl->channelCount = 0;
}

bool ZqUsbArrayAudioStreamGen1::ReadNextAudioBlock() {
  if (!mImpl->mRunning.load()) {
    throw ZqException("Streams are not configured, aborting");
  }
  auto block = mImpl->PopAudioBlock(kBlockWaitMicroseconds);
  if (!block) {
    return false;
  }
  PublishAudioBlock(block->first, block->second);
  return true;
}

ZqUsbAudioSampleSetCorrections ZqUsbArrayAudioStreamGen1::GetSampleSetCorrections() const {
  return mImpl->mCorrections.Snapshot();
}

void ZqUsbArrayAudioStreamGen1::InternalUsbReadThread() {
  ZqThisThread::SetHighPriority();
  ZqUsbAudioBlockAssembler assembler(*mImpl, mImpl->channelCount, mImpl->samplesPerBlock, GetSampleRate(),
                                     mImpl->mCorrections);
  assembler.Run();
  ZqThisThread::SetNormalPriority();
}
