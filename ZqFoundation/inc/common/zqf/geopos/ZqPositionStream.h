#pragma once

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <exception>
#include <memory>
#include <string>

class ZqDataBlock;
class ZqGnssDevice;

// The position stream of an array: owns the GNSS device it reads and delivers each block of
// the device (one GNSS packet in the stream's format) with the host's time of its arrival.
// Made by the array that offers it (ZqMicrophoneArray::CreatePositionStream).
// Calling order: ConnectToPositionBlockReady once, then ReadPositionBlocks on a thread of the
// caller's (every slot runs there), and StopPositionBlocks from another thread to end it.
class ZqPositionStream {
 public:
  using BlockSignature = void(ZqTimestamp, std::shared_ptr<const ZqDataBlock>);

  // The device's stream ended for a reason other than StopPositionBlocks.
  class ZqGnssDeviceConnectivityError : public std::exception {
   public:
    explicit ZqGnssDeviceConnectivityError(std::string message) : mMessage(std::move(message)) {}
    const char* what() const noexcept override { return mMessage.c_str(); }

   private:
    std::string mMessage;
  };

  // `device` must not be null: std::invalid_argument "ZqPositionStream needs a GNSS device".
  explicit ZqPositionStream(std::unique_ptr<ZqGnssDevice> device);
  ~ZqPositionStream();
  ZqPositionStream(const ZqPositionStream&) = delete;
  ZqPositionStream& operator=(const ZqPositionStream&) = delete;

  // Arms the device's updates (errors of enabling its stream propagate) and connects `slot`.
  ZqConnection ConnectToPositionBlockReady(const ZqSlot<BlockSignature>& slot);
  // Blocks while the device streams. Returns after StopPositionBlocks; throws
  // ZqGnssDeviceConnectivityError "Failed connection to ZqGnssDevice, reason: " and the
  // device's reason when the connection ended; errors of a reconnect propagate.
  void ReadPositionBlocks();
  // Ends ReadPositionBlocks and waits for it; never from inside a slot.
  void StopPositionBlocks();
  std::string StreamFormat() const;

  // The device, owned by the stream.
  ZqGnssDevice& GetGnssDevice() const;

 private:
  ZqSignal<BlockSignature> mPositionBlockReady;
  std::unique_ptr<ZqGnssDevice> mDevice;
};
