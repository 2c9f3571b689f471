#include <zqf/array/usb/protocol/MvDmaBufferConfig.h>

#include <zqf/error/ZqException.h>

namespace {

uint16_t PacketSizeOf(MvUsbSpeed speed) {
  if (speed == MvUsbSpeedSuper) return 1024;
  if (speed == MvUsbSpeedHigh) return 512;
  throw ZqException(ZqErrorKind::InvalidInput, "Invalid USB speed");
}

}  // namespace

MvDmaBufferConfig::MvEndpointDmaBuffer::MvEndpointDmaBuffer(uint8_t sizeInPackets, uint8_t count, MvUsbSpeed speed)
    : sizeInPackets_(sizeInPackets), count_(count), packetSize_(PacketSizeOf(speed)) {}

uint8_t MvDmaBufferConfig::MvEndpointDmaBuffer::GetSizeAsKilobytes() const {
  return static_cast<uint8_t>(sizeInPackets_ / (1024u / packetSize_));
}

void MvDmaBufferConfig::MvEndpointDmaBuffer::SetSizeInKilobytes(uint8_t kilobytes) {
  sizeInPackets_ = static_cast<uint8_t>(kilobytes * (1024u / packetSize_));
}

MvDmaBufferConfig::MvDmaBufferConfig(const _MV_DMA_CONFIG& wire) : usb3BurstLength_(wire.usb3BurstLength) {
  for (const auto& buffer : wire.usb3Buffers)
    usb3Buffers_.emplace_back(buffer.sizeInPackets, buffer.count, MvUsbSpeedSuper);
  for (const auto& buffer : wire.usb2Buffers)
    usb2Buffers_.emplace_back(buffer.sizeInPackets, buffer.count, MvUsbSpeedHigh);
}

_MV_DMA_CONFIG MvDmaBufferConfig::ToWireForm() const {
  if (usb3Buffers_.size() != 4 || usb2Buffers_.size() != 4)
    throw ZqException(ZqErrorKind::InvalidInput, "DMA buffer configuration needs four buffers per USB speed");
  _MV_DMA_CONFIG wire{};
  for (std::size_t i = 0; i < 4; ++i) {
    // An entry made for the other speed would be sent with a size the device reads wrongly.
    if (usb3Buffers_[i].GetPacketSize() != 1024 || usb2Buffers_[i].GetPacketSize() != 512)
      throw ZqException(ZqErrorKind::InvalidInput, "Invalid USB speed");
    wire.usb3Buffers[i] = {usb3Buffers_[i].GetSizeAsPacketSize(), usb3Buffers_[i].GetCount()};
    wire.usb2Buffers[i] = {usb2Buffers_[i].GetSizeAsPacketSize(), usb2Buffers_[i].GetCount()};
  }
  wire.usb3BurstLength = usb3BurstLength_;
  return wire;
}
