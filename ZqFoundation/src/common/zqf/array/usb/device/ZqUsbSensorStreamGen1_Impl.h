#pragma once

#include <zqf/array/usb/device/ZqUsbSensorPacketDecoder.h>
#include <zqf/array/usb/device/ZqUsbSensorStreamGen1.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SensorDescription;
class ZqHeapDataBlock;
class ZqThread;

// The waits and the clock of a sensor stream; tests shorten them.
struct ZqUsbSensorStreamTiming {
  std::chrono::microseconds ringWait = std::chrono::seconds(2);
  std::chrono::microseconds pollErrorWait = std::chrono::seconds(2);
  // Times the ring error window and the synchronisation limit; steady_clock::now when empty.
  std::function<std::chrono::steady_clock::time_point()> steadyNow;
};

// The shared state of a ZqUsbSensorStreamGen1: the ring buffer between the USB side (the bulk
// poll thread "SensorPollThread" or the isochronous transfers) and the packet decoder, which reads
// it on the thread that calls ReadNextSensorBlock.
//
// Ring: one writer moves the write position, one reader the read position. The writer never waits
// for the reader; bytes the reader has not taken within a ring's worth are overwritten. A writer
// that wraps before the end of the ring (a bulk chunk that no longer fits) marks where its bytes
// end, and the reader wraps there. Both positions start at 0 and every set-up resets them.
struct ZqUsbSensorStreamGen1_Impl final : ZqUsbSensorPacketDecoder::ByteSource,
                                          std::enable_shared_from_this<ZqUsbSensorStreamGen1_Impl> {
  using Timing = ZqUsbSensorStreamTiming;

  static constexpr int64_t kRingCapacity = 98304;
  static constexpr int32_t kBulkChunk = 2048;
  static constexpr uint32_t kBulkTimeoutMs = 250;
  static constexpr int64_t kRingErrorWindowSeconds = 5;
  static constexpr uint64_t kRingErrorsCallingBack = 4;
  static constexpr uint32_t kPollErrorsReported = 11;
  static constexpr int64_t kPollErrorWindowSeconds = 60;

  // Builds the decoder tables (see ZqUsbSensorPacketDecoder). Starts nothing.
  ZqUsbSensorStreamGen1_Impl(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint,
                             std::shared_ptr<SensorDescription> description, ZqUsbIsoEndpointConfig isoConfig,
                             bool isochronous, ZqUsbSensorStreamGen1::ErrorCallback errorCallback, Timing timing = {});
  ~ZqUsbSensorStreamGen1_Impl() override;

  // As ZqUsbSensorStreamGen1::SetupStream and TeardownStream. Set-up also restarts the decoder on
  // the new ring (see ZqUsbSensorPacketDecoder::Restart). Neither runs at the same time as
  // ReadNextSensorBlock, except that a tear-down may end a read that waits.
  void SetupStream();
  void TeardownStream();
  // ZqUsbSensorStreamGen1::ReadNextSensorBlock, publishing through `publish`; true when the decoded
  // packet published a block.
  bool ReadNextSensorBlock(const ZqUsbSensorPacketDecoder::PublishFunction& publish);

  // ByteSource. ReadBytesFromEndpoint waits at most timing.ringWait for the bytes; each time-out is
  // logged and counted, and from the fourth within 5 s of each other on the error callback is
  // called (on the reading thread).
  int64_t ReadBytesFromEndpoint(uint8_t* destination, int64_t length) override;
  void RestoreReadPosition(int64_t position) override { mReadPosition = position; }
  bool IsRunning() const override { return mRunning; }

  // The isochronous transfers' data callback: copies the data into the ring. Returns the running
  // flag.
  bool WriteIsoDataToRingBuffer(const std::shared_ptr<ZqDataBlock>& data);

  std::shared_ptr<ZqUsbDevice> device;
  ZqUsbEndpoint endpoint;
  std::shared_ptr<SensorDescription> description;
  std::string deviceLabel;
  int endpointNumber = 0;
  bool isochronous = false;
  ZqUsbIsoEndpointConfig isoConfig;
  Timing timing;

  std::atomic<bool> mRunning{false};
  std::shared_ptr<ZqThread> mPollThread;
  ZqUsbSensorPacketDecoder mDecoder;
  ZqWaitCondition mRingCondition;
  uint32_t mPollErrorCount = 0;
  ZqTimestamp mPollErrorTime;
  int64_t mRingSize = 0;
  std::shared_ptr<ZqHeapDataBlock> mRingBuffer;
  std::atomic<int64_t> mReadPosition{0};
  std::atomic<int64_t> mWritePosition{0};
  int64_t mRingEnd = 0;  // under mRingCondition's mutex: where the bytes before the last wrap end
  std::vector<std::shared_ptr<ZqUsbDevice::ZqUsbIsoContext>> mIsoContexts;
  uint64_t mRingErrorCount = 0;
  std::chrono::steady_clock::time_point mLastRingErrorTime;
  ZqUsbSensorStreamGen1::ErrorCallback mErrorCallback;

 private:
  std::chrono::steady_clock::time_point SteadyNow() const;
  // Under mRingCondition's mutex: the bytes the reader may take.
  int64_t AvailableBytes();
  void CountRingTimeout();
  void SetupIsoTransfers();
  void SensorPollThread();
  void ReadOneBulkChunk();
  void PacePollError();
};
