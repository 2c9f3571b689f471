#pragma once

#include <zqf/array/usb/protocol/MvDmaBufferConfig.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>

#include <array>
#include <cstdint>
#include <cstring>

// The DMA buffer configuration in the 17 bytes the generations send and receive, over endpoint 0
// and as runtime data alike.
namespace ZqMorvaneDmaWire {

constexpr uint16_t kSize = sizeof(_MV_DMA_CONFIG);

inline MvDmaBufferConfig FromBytes(const uint8_t* bytes) {
  _MV_DMA_CONFIG wire;
  std::memcpy(&wire, bytes, kSize);
  return MvDmaBufferConfig(wire);
}

// Throws MvException (code -43) unless the configuration holds four buffers per speed: the device
// has four places per speed, and a shorter list would send whatever follows it.
inline std::array<uint8_t, kSize> ToBytes(const MvDmaBufferConfig& config) {
  if (config.GetUsb2Buffers().size() != 4 || config.GetUsb3Buffers().size() != 4) {
    throw ZqMorvaneDeviceException("DMA buffer configuration needs four buffers per USB speed", -43);
  }
  const _MV_DMA_CONFIG wire = config.ToWireForm();
  std::array<uint8_t, kSize> bytes{};
  std::memcpy(bytes.data(), &wire, kSize);
  return bytes;
}

}  // namespace ZqMorvaneDmaWire
