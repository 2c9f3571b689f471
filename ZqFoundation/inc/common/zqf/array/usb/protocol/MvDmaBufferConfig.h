#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// The link speed of a USB array as its controller reports it: 2 high speed (USB 2, 512-byte
// packets), 3 super speed (USB 3, 1024-byte packets).
using MvUsbSpeed = uint32_t;
constexpr MvUsbSpeed MvUsbSpeedHigh = 2;
constexpr MvUsbSpeed MvUsbSpeedSuper = 3;

// The DMA buffer configuration as the array's controller sends and receives it, 17 bytes:
// four (size in packets, count) pairs for USB 2, four for USB 3, then the USB 3 burst length.
struct _MV_DMA_CONFIG {
  struct Buffer {
    uint8_t sizeInPackets;
    uint8_t count;
  };
  Buffer usb2Buffers[4];
  Buffer usb3Buffers[4];
  uint8_t usb3BurstLength;
};
static_assert(sizeof(_MV_DMA_CONFIG) == 17);

// The host-side value of an array's DMA buffer configuration: the buffers used at USB 3 speed
// with their burst length, and the buffers used at USB 2 speed. A configuration sent to the
// device holds four entries per list, in wire order. A plain value, copied freely.
class MvDmaBufferConfig {
 public:
  // One endpoint buffer: its size in USB packets and how many such buffers there are. The
  // packet size (1024 bytes at super speed, 512 at high speed) is fixed at construction.
  class MvEndpointDmaBuffer {
   public:
    // Throws ZqException "Invalid USB speed" for a speed other than 2 and 3.
    MvEndpointDmaBuffer(uint8_t sizeInPackets, uint8_t count, MvUsbSpeed speed);

    uint8_t GetSizeAsPacketSize() const { return sizeInPackets_; }
    // The size in kilobytes, rounded down: the size in packets at super speed, half of it at
    // high speed.
    uint8_t GetSizeAsKilobytes() const;
    uint8_t GetCount() const { return count_; }
    uint16_t GetPacketSize() const { return packetSize_; }

    void SetSizeInPackets(uint8_t sizeInPackets) { sizeInPackets_ = sizeInPackets; }
    // Stores the size in packets that makes `kilobytes`, reduced to its low 8 bits (200 KB at
    // high speed is 400 packets, stored as 144).
    void SetSizeInKilobytes(uint8_t kilobytes);
    void SetCount(uint8_t count) { count_ = count; }

    bool operator==(const MvEndpointDmaBuffer&) const = default;

   private:
    uint8_t sizeInPackets_;
    uint8_t count_;
    uint16_t packetSize_;
  };

  // Both lists empty, burst length 8.
  MvDmaBufferConfig() = default;
  // Every entry of the wire form, zero sizes included, in wire order.
  explicit MvDmaBufferConfig(const _MV_DMA_CONFIG& wire);

  // The wire form. Throws ZqException "DMA buffer configuration needs four buffers per USB
  // speed" unless both lists hold exactly four entries, and "Invalid USB speed" when an entry
  // has the packet size of the other speed.
  _MV_DMA_CONFIG ToWireForm() const;

  std::vector<MvEndpointDmaBuffer> GetUsb3Buffers() const { return usb3Buffers_; }
  std::vector<MvEndpointDmaBuffer> GetUsb2Buffers() const { return usb2Buffers_; }
  void SetUsb3Buffers(std::vector<MvEndpointDmaBuffer> buffers) { usb3Buffers_ = std::move(buffers); }
  void SetUsb2Buffers(std::vector<MvEndpointDmaBuffer> buffers) { usb2Buffers_ = std::move(buffers); }
  uint8_t GetUsb3BurstLength() const { return usb3BurstLength_; }
  void SetUsb3BurstLength(uint8_t burstLength) { usb3BurstLength_ = burstLength; }

  bool operator==(const MvDmaBufferConfig&) const = default;

 private:
  std::vector<MvEndpointDmaBuffer> usb3Buffers_;
  std::vector<MvEndpointDmaBuffer> usb2Buffers_;
  uint8_t usb3BurstLength_ = 8;
};
