/*
 * Publishes the blocks of a GNSS device as a signal and reports a lost connection as an exception.
 * Connect a slot first, since that starts the device's updates; ReadPositionBlocks then blocks
 * until the stream fails or another thread calls StopPositionBlocks.
 */
#include <zqf/geopos/ZqPositionStream.h>

#include <zqf/geopos/ZqGnssDevice.h>

#include <stdexcept>
#include <utility>

ZqPositionStream::ZqPositionStream(std::unique_ptr<ZqGnssDevice> device) : mDevice(std::move(device)) {
  if (!mDevice) throw std::invalid_argument("ZqPositionStream needs a GNSS device");
}

ZqPositionStream::~ZqPositionStream() = default;

ZqConnection ZqPositionStream::ConnectToPositionBlockReady(const ZqSlot<BlockSignature>& slot) {
  // The callback holds a bare this, so this object must stay in place while the device can
  // deliver.
  mDevice->InitStreamUpdates([this](std::shared_ptr<const ZqDataBlock> block) {
    // The host's arrival time, not the time inside the packet.
    mPositionBlockReady(ZqTimestamp::Now(), std::move(block));
  });
  return mPositionBlockReady.connect(slot);
}

void ZqPositionStream::ReadPositionBlocks() {
  const std::string reason = mDevice->StreamUpdates();
  // An empty reason means the stream was cancelled.
  if (!reason.empty()) {
    throw ZqGnssDeviceConnectivityError("Failed connection to ZqGnssDevice, reason: " + reason);
  }
}

void ZqPositionStream::StopPositionBlocks() { mDevice->CancelStream(); }

std::string ZqPositionStream::StreamFormat() const { return mDevice->StreamFormat(); }

ZqGnssDevice& ZqPositionStream::GetGnssDevice() const { return *mDevice; }
