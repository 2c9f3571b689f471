#pragma once

#include <zqf/array/usb/device/ZqUsbInternalVideoFrameAssembler.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoStreamGen1.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqHeapDataBlock;
class ZqThread;
class ZqVideoCamera;

// The shared state of a ZqUsbInternalVideoStreamGen1: the receive ring between the USB side
// (the bulk poll thread "USBVideoPoll" or the isochronous transfers) and the frame assembly,
// which reads it on the thread that calls ReadNextVideoFrame.
//
// Ring: one writer moves the write position (under the data condition's mutex), one reader the
// read position. The writer never waits for the reader. Only bytes that arrived count: a bulk
// chunk that no longer fits before the end of the ring goes to its start, and the reader wraps
// where the bytes before it end. Both positions start at 0 at every set-up.
struct ZqUsbInternalVideoStreamGen1_Impl final : std::enable_shared_from_this<ZqUsbInternalVideoStreamGen1_Impl> {
  using Timing = ZqUsbInternalVideoStreamTiming;
  using FrameSignal = ZqSignal<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>;

  static constexpr int64_t kRingCapacity = 10485760;
  static constexpr int64_t kLargestRead = 16384;
  static constexpr int32_t kBulkChunk = 16384;
  static constexpr uint32_t kBulkTimeoutMs = 250;
  static constexpr int64_t kTimeoutWindowSeconds = 5;
  static constexpr int64_t kTimeoutsCallingBack = 4;
  static constexpr uint32_t kTimeoutsRestarting = 3;
  static constexpr uint32_t kVideoErrorsReported = 11;
  static constexpr int64_t kVideoErrorWindowSeconds = 60;

  // Throws std::runtime_error "Unknown input format type" for a format other than JPEG and RAW10.
  ZqUsbInternalVideoStreamGen1_Impl(ZqVideoCamera* camera, std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint,
                                    ZqUsbIsoEndpointConfig isoConfig, const BlockSourceFormat::FormatType& inputFormat,
                                    bool isoEnabled, ZqUsbInternalVideoStreamGen1::ErrorCallback statusCallback,
                                    Timing timing);
  ~ZqUsbInternalVideoStreamGen1_Impl();

  void SetupStream();
  void TeardownStream();

  // Reads `size` bytes (at most 16384), waiting up to the ring wait for them; returns the read
  // position from before. Throws ZqException for a larger size, ZqUsbDataReadException "Cancel"
  // when a wait ends without the bytes and "Timeout" when it times out (after counting it).
  int64_t ReadRingData(uint8_t* destination, int64_t size);
  void RestoreReadPosition(int64_t position) { readPosition.exchange(position); }
  // "VIDEO Packet loss: %s->EP:%d : %s"; the first report of the stream's life is swallowed.
  void ReportPacketLoss(const std::string& reason);

  // The isochronous transfers' data callback: copies the data into the ring. Returns the
  // streaming flag.
  bool WriteIsoDataToRingBuffer(const std::shared_ptr<ZqDataBlock>& data);

  ZqVideoCamera* const camera;
  const std::shared_ptr<ZqUsbDevice> device;
  const ZqUsbEndpoint endpoint;
  const std::string deviceLabel;
  const int endpointNumber;
  std::atomic<bool> streaming{false};
  ZqUsbInternalVideoFrameAssembler assembler;
  std::shared_ptr<ZqThread> pollThread;
  bool suppressLossMessage = true;
  ZqWaitCondition dataCondition;
  const bool isoEnabled;
  const ZqUsbIsoEndpointConfig isoConfig;
  uint32_t videoErrorCount = 0;
  ZqTimestamp errorWindowStart;
  uint32_t consecutiveTimeouts = 0;
  const ZqUsbInternalVideoFrameAssembler::InputKind inputKind;
  std::array<FrameSignal, 2> substreamSignals;
  int64_t ringCapacity = 0;
  std::shared_ptr<ZqHeapDataBlock> ring;
  std::atomic<int64_t> readPosition{0};
  std::atomic<int64_t> writePosition{0};
  int64_t ringEnd = 0;  // under the data condition's mutex: where the bytes before the last wrap end
  std::vector<std::shared_ptr<ZqUsbDevice::ZqUsbIsoContext>> isoContexts;
  int64_t windowedTimeouts = 0;
  std::chrono::steady_clock::time_point lastTimeout;
  const ZqUsbInternalVideoStreamGen1::ErrorCallback statusCallback;
  const Timing timing;

 private:
  std::chrono::steady_clock::time_point SteadyNow() const;
  // Under the data condition's mutex.
  int64_t AvailableBytes();
  void HandleTimeout();
  void RestartCamera();
  void StartIsoTransfers();
  void UsbVideoPoll();
  void ReadOneBulkChunk();
  void VideoErrorBackOff();
};
