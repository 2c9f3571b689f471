#pragma once

#include <zqf/array/usb/device/ZqUsbArrayAudioStreamGen1.h>
#include <zqf/array/usb/device/ZqUsbAudioBlockAssembler.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include "ZqUsbStreamClock.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ZqHeapDataBlock;
class ZqThread;

// The shared state of a generation-1 USB array's audio stream: the ring buffer that the USB
// transfers fill (the poll thread's bulk reads or the USB layer's isochronous completions), the
// ring reads of the read thread, the queue of finished blocks and the loss report.
//
// Threads: the owner's thread (set-up, teardown, block reads); the read thread (ring reads,
// enqueueing, loss reports, the ring error count and the error callback); one writer (the poll
// thread or the USB layer). mRingCondition's mutex guards the ring positions' updates and the
// availability test; the bytes are copied outside it.
struct ZqUsbArrayAudioStreamGen1_Impl : ZqUsbAudioRing, std::enable_shared_from_this<ZqUsbArrayAudioStreamGen1_Impl> {
  using Block = std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>;

  // The largest bulk read and ring read, and the granularity of the ring size.
  static constexpr int64_t kChunkSize = 16384;

  ZqUsbArrayAudioStreamGen1_Impl(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint, double sampleRateHz,
                                 bool isochronous, ZqUsbIsoEndpointConfig isoConfig,
                                 ZqUsbArrayAudioStreamGen1::ErrorCallback errorCallback);

  // One second of 16-bit audio of `channelCount` channels, rounded down to a multiple of
  // kChunkSize (0 for fewer than one chunk).
  static int64_t RingSizeFor(int64_t channelCount, double sampleRateHz);

  // Replaces the ring by one of RingSizeFor bytes; both positions start at 0.
  void AllocateRingBuffer(int64_t channelCount);
  // Sets up and submits the isochronous transfers (their data goes to WriteIsoDataToRingBuffer,
  // whose callbacks hold the shared state until the transfers are torn down).
  void SetupIsoTransfers();
  // Writes one isochronous transfer's data behind the write position, wrapping at the end;
  // returns mRunning. With no block it only returns mRunning.
  bool WriteIsoDataToRingBuffer(const std::shared_ptr<ZqDataBlock>& block);
  // The bulk writer's loop, until mRunning turns false.
  void UsbPollThread();
  void PacePollError();

  // ZqUsbAudioRing (the read thread).
  int64_t ReadFromRingBuffer(uint8_t* destination, int64_t length) override;
  void SetReadPosition(int64_t position) override;
  void EnqueueAudioBlock(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) override;
  // The loss report: "AUDIO Packet loss: <label>->EP:<n> : <reason>", silent the first time.
  void ReportPacketLoss(const std::string& reason) override;
  bool IsRunning() const override { return mRunning.load(); }

  std::optional<Block> TryPopAudioBlock();
  // The oldest block, waiting up to `microseconds` for one.
  std::optional<Block> PopAudioBlock(long long microseconds);

  // Under mRingCondition's mutex: the bytes the reader may take, and moving a reader that a
  // writer lapped to the start of the ring.
  int64_t AvailableBytes() const;
  void SkipLappedBytes();
  std::string DeviceLabel() const;
  int EndpointNumber() const { return endpoint.address & 0x0F; }

  std::shared_ptr<ZqUsbDevice> device;
  ZqUsbEndpoint endpoint;
  int64_t samplesPerBlock = 0;
  int64_t channelCount = 0;
  std::atomic<bool> mRunning{false};
  std::mutex mSetupMutex;
  double sampleRateHz = 0;
  std::shared_ptr<ZqThread> mReadThread;
  std::deque<Block> mBlockQueue;
  ZqWaitCondition mBlockReady;
  std::mutex mQueueMutex;
  bool mSuppressNextLossReport = true;
  std::shared_ptr<ZqThread> mPollThread;
  ZqWaitCondition mRingCondition;
  bool isochronous = false;
  ZqUsbIsoEndpointConfig isoConfig;
  uint32_t mPollErrorCount = 0;
  ZqTimestamp mPollErrorTime;
  int64_t mRingSize = 0;
  std::shared_ptr<ZqHeapDataBlock> mRingBuffer;
  std::atomic<int64_t> mReadPosition{0};
  std::atomic<int64_t> mWritePosition{0};
  // Where the reader wraps: the end of the bytes written before the writer last wrapped (the
  // ring size, unless a short bulk read left no room for a whole chunk at the end).
  int64_t mRingDataEnd = 0;
  std::vector<std::shared_ptr<ZqUsbDevice::ZqUsbIsoContext>> mIsoContexts;
  int64_t mRingErrorWindow = 5;
  uint64_t mRingErrorCount = 0;
  ZqUsbStreamClock::TimePoint mLastRingErrorTime;
  ZqUsbArrayAudioStreamGen1::ErrorCallback mErrorCallback;
  std::shared_ptr<ZqUsbStreamClock> mClock;
  ZqUsbAudioSampleSetCounters mCorrections;
};
