#pragma once

// The vendor requests of the production device on endpoint 0 and the choice between them and
// the runtime-data exchange: small helpers shared by the flash, register, EEPROM and I2C code.

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <cstdint>
#include <memory>

namespace zq_morvane_production {

inline constexpr uint8_t kIn = 0xC0;
inline constexpr uint8_t kOut = 0x40;
inline constexpr uint32_t kTimeoutMs = 1000;
inline constexpr int32_t kInvalidParameter = -43;
inline constexpr uint32_t kInternalWaitAttempts = 3;
// The runtime-data request header that shares the runtime buffer with the payload.
inline constexpr uint32_t kRuntimeHeaderBytes = 16;

// One control transfer whose byte count must be `length`; otherwise MvException with `message`
// and the count moved as code. `data` may be null when `length` is 0.
inline void Control(ZqMorvaneDevice& device, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                    void* data, uint16_t length, const char* message, uint32_t timeoutMs = kTimeoutMs) {
  int32_t transferred = 0;
  device.GetUsbDevice()->ControlTransfer(requestType, request, value, index, static_cast<unsigned char*>(data), length,
                                         transferred, timeoutMs);
  if (transferred != length) throw ZqMorvaneDevice::MvException(message, transferred);
}

// Whether interface 0 of the array is claimed now: the data endpoint is taken then. Asked on
// every call; GetInterface's failures pass through.
inline bool IsDataInterfaceClaimed(ZqMorvaneDevice& device) { return device.GetUsbDevice()->GetInterface(0)->claimed; }

inline std::shared_ptr<ZqHeapDataBlock> ZeroedBlock(uint64_t size) {
  auto block = ZqHeapDataBlock::Create(size);
  block->Zero();
  return block;
}

// The size and bytes of a block that may be null (an absent block is empty).
inline uint64_t SizeOf(const std::shared_ptr<ZqDataBlock>& block) { return block ? block->Size() : 0; }
inline uint8_t* BytesOf(const std::shared_ptr<ZqDataBlock>& block) {
  return block && block->Size() > 0 ? static_cast<uint8_t*>(block->Data()) : nullptr;
}

}  // namespace zq_morvane_production
