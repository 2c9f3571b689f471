// Flash access: checksums, erasing, protection, reads and writes, status, security ID, JEDEC id.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_7.h>

#include "ZqMorvaneProductionControl.h"
#include "ZqMorvaneProductionFlashRegions.h"

#include <zqf/array/usb/driver/MvTypes.h>
#include <zqf/crypto/ZqCryptoUtils.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

using zq_morvane_production::BytesOf;
using zq_morvane_production::Control;
using zq_morvane_production::IsDataInterfaceClaimed;
using zq_morvane_production::kIn;
using zq_morvane_production::kInternalWaitAttempts;
using zq_morvane_production::kInvalidParameter;
using zq_morvane_production::kOut;
using zq_morvane_production::kRuntimeHeaderBytes;
using zq_morvane_production::SizeOf;
using zq_morvane_production::ZeroedBlock;
using ZqMorvaneProductionFlash::kDynamicRegionMask;
using ZqMorvaneProductionFlash::kFirstStaticSector;
using ZqMorvaneProductionFlash::kFlashBytes;
using ZqMorvaneProductionFlash::kSectorCount;
using ZqMorvaneProductionFlash::kStaticRegionMask;
using ZqMorvaneProductionFlash::kStaticRegionStart;
using ZqMorvaneProductionFlash::kWholeChipMask;

namespace {

using MvException = ZqMorvaneDevice::MvException;

constexpr uint8_t kFlashWriteRequest = 0xC0;
constexpr uint8_t kSectorEraseRequest = 0xC4;
constexpr uint8_t kFlashStatusRequest = 0xC5;
constexpr uint8_t kJedecIdRequest = 0xC6;
constexpr uint8_t kProtectionClearRequest = 0xC7;
constexpr uint8_t kProtectionFreezeRequest = 0xC8;
constexpr uint8_t kProtectionReadRequest = 0xC9;
constexpr uint8_t kProtectionAddRequest = 0xCA;
constexpr uint8_t kSecurityIdReadRequest = 0xCB;
constexpr uint8_t kSecurityIdWriteRequest = 0xCC;
constexpr uint8_t kChipEraseRequest = 0xCE;
constexpr uint8_t kBlockEraseRequest = 0xCF;
constexpr uint8_t kSpiClockRequest = 0xBA;

constexpr uint16_t kFlashRuntimeId = 10;
constexpr uint16_t kFlashStatusRuntimeId = 28;

constexpr uint32_t kFlashChunkBytes = 4096;
constexpr uint32_t kSecurityIdBytes = 2048;
constexpr uint32_t kProtectionBytes = 18;
constexpr uint32_t kMinSpiClockHz = 10000;
constexpr uint32_t kMaxSpiClockHz = 33000000;

constexpr uint8_t kBusyBit = 0x01;
constexpr uint8_t kProtectionLockedBit = 0x10;

// A program or erase polls the status every microsecond, at most this often.
constexpr uint32_t kPollIntervalUs = 1;
constexpr uint32_t kControlPolls = 2000000;
constexpr uint32_t kDataEndpointPolls = 1000;

constexpr int32_t kTimedOut = -40;
constexpr int32_t kProtectionLocked = -47;

// The current progress range of the device's handle; null when none is set.
MvUpgradeProgressStep* ProgressRange(ZqMorvaneDevice& device) {
  const MvUpgradeProgressHandle* handle = device._GetHandle();
  return handle != nullptr ? handle->currentStep : nullptr;
}

// Reports `fraction` in the handle's current range, if a caller installed a callback and asked
// for nested reports.
void Report(ZqMorvaneDevice& device, double fraction) {
  const MvUpgradeProgressHandle* handle = device._GetHandle();
  if (handle == nullptr || handle->currentStep == nullptr || handle->callback == nullptr || !handle->enabled) return;
  handle->callback(handle->currentStep->text.c_str(), handle->context, static_cast<float>(fraction));
}

double Span(const MvUpgradeProgressStep* range) {
  return range != nullptr ? static_cast<double>(range->end) - range->begin : 0.0;
}

// The bounds of a write, then the protection of each region it touches; `writableCheck` is
// _FlashWritableCheck. An empty write still reads the protection register.
template <typename WritableCheck>
void CheckFlashWrite(uint32_t address, uint64_t size, const WritableCheck& writableCheck) {
  if (address + size > kFlashBytes) throw MvException("Flash write out of bounds.", kInvalidParameter);
  if (address < kStaticRegionStart) writableCheck(&kDynamicRegionMask);
  if (address + size >= kStaticRegionStart) writableCheck(&kStaticRegionMask);
}

// A write's reports: the share of its `size` bytes done, in the progress range it started in.
class WriteProgress {
 public:
  WriteProgress(ZqMorvaneDevice& device, uint64_t size) : device_(device), size_(size) {
    const MvUpgradeProgressStep* range = ProgressRange(device);
    start_ = range != nullptr ? range->begin : 0.0;
    span_ = Span(range);
  }
  void ReportAt(uint64_t offset) const {
    Report(device_, start_ + static_cast<double>(offset) * span_ / static_cast<double>(size_));
  }

 private:
  ZqMorvaneDevice& device_;
  uint64_t size_;
  double start_ = 0.0;
  double span_ = 0.0;
};

// A control-endpoint flash chunk: at most 4096 bytes and, while 17 or more remain, a whole
// number of 16-byte lines, so only the last transfer is short.
uint32_t ControlChunkBytes(uint64_t remaining) {
  uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, kFlashChunkBytes));
  if (remaining >= 17) chunk -= chunk % 16;
  return chunk;
}

void CheckProtectionUnlocked(const std::shared_ptr<ZqDataBlock>& status) {
  if (*static_cast<const uint8_t*>(status->Data()) & kProtectionLockedBit) {
    throw MvException("Flash protection has been locked or fused. At minimum a power cycle is required.",
                      kProtectionLocked);
  }
}

}  // namespace

// Checksums.

uint32_t ZqMorvaneProductionDeviceGen1_1_0::_ChecksumDataBlock(std::shared_ptr<ZqDataBlock> data, uint32_t seed) const {
  if (SizeOf(data) == 0) return seed;
  return ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(data->Data(), static_cast<size_t>(data->Size()), seed);
}

uint32_t ZqMorvaneProductionDeviceGen1_1_0::_ChecksumFlashRegion(uint32_t address, uint32_t length) const {
  if (length == 0) return 0;
  const auto device = GetMorvaneDevice();
  // Each chunk's read reports inside its own share of the caller's range.
  MvUpgradeProgressStep* range = ProgressRange(*device);
  const double base = range != nullptr ? range->begin : 0.0;
  const double span = Span(range);
  uint32_t crc = 0;
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t chunk = std::min(length - offset, kFlashChunkBytes);
    if (range != nullptr) {
      range->begin = static_cast<float>(base + static_cast<double>(offset) * span / length);
      range->end = static_cast<float>(range->begin + static_cast<double>(chunk) * span / length);
    }
    crc = _ChecksumDataBlock(_ReadFromFlash(address + offset, chunk), crc);
    offset += chunk;
  }
  return crc;
}

// SPI clock, erasing.

void ZqMorvaneProductionDeviceGen1_1_0::SetSpiClockSpeed(uint32_t frequencyHz) const {
  _PublicApiGate();
  if (frequencyHz < kMinSpiClockHz || frequencyHz > kMaxSpiClockHz) {
    throw MvException("Invalid SPI clock speed.", kInvalidParameter);
  }
  Control(*GetMorvaneDevice(), kOut, kSpiClockRequest, static_cast<uint16_t>(frequencyHz & 0xFFFF),
          static_cast<uint16_t>(frequencyHz >> 16), nullptr, 0,
          "Set SPI clock speed control request returned an unexpected number of bytes.");
}

void ZqMorvaneProductionDeviceGen1_1_0::_EraseFlashSector(uint16_t sector) const {
  if (sector >= kSectorCount) throw MvException("Sector index out of bounds.", kInvalidParameter);
  _FlashWritableCheck(sector < kFirstStaticSector ? &kDynamicRegionMask : &kStaticRegionMask);
  Control(*GetMorvaneDevice(), kOut, kSectorEraseRequest, 0, sector, nullptr, 0,
          "Flash sector erase control request returned an unexpected number of bytes.");
  _WaitForFlashCompletion(kPollIntervalUs, kControlPolls);
}

void ZqMorvaneProductionDeviceGen1_1_0::_EraseFlashBlock(uint32_t address) const {
  if (address >= kFlashBytes) throw MvException("Flash address out of bounds.", kInvalidParameter);
  _FlashWritableCheck(address < kStaticRegionStart ? &kDynamicRegionMask : &kStaticRegionMask);
  Control(*GetMorvaneDevice(), kOut, kBlockEraseRequest, static_cast<uint16_t>(address & 0xFFFF),
          static_cast<uint16_t>(address >> 16), nullptr, 0,
          "Flash block erase control request returned an unexpected number of bytes.");
  _WaitForFlashCompletion(kPollIntervalUs, kControlPolls);
}

void ZqMorvaneProductionDeviceGen1_1_0::EraseFlashChip() const {
  _PublicApiGate();
  _FlashWritableCheck(&kWholeChipMask);
  Control(*GetMorvaneDevice(), kOut, kChipEraseRequest, 0, 0, nullptr, 0,
          "Flash chip erase control request returned an unexpected number of bytes.");
  _WaitForFlashCompletion(kPollIntervalUs, kControlPolls);
}

void ZqMorvaneProductionDeviceGen1_1_0::_EraseStaticFlashRegionContents() const {
  _FlashWritableCheck(&kStaticRegionMask);
  // Fifteen 64 KiB blocks and the 32 KiB block, then the four 8 KiB blocks at the top.
  for (uint32_t address = kStaticRegionStart; address <= 0x7F0000; address += 0x10000) _EraseFlashBlock(address);
  for (uint32_t address = 0x7F8000; address <= 0x7FE000; address += 0x2000) _EraseFlashBlock(address);
}

void ZqMorvaneProductionDeviceGen1_1_0::_EraseDynamicFlashRegionContents() const {
  _FlashWritableCheck(&kDynamicRegionMask);
  // The topmost 64 KiB block, which holds the dynamic data map, first; then the bottom blocks and
  // the 64 KiB blocks upwards.
  std::array<uint32_t, 116> addresses{};
  std::size_t count = 0;
  addresses[count++] = 0x6FF000;
  for (uint32_t address = 0x000000; address <= 0x006000; address += 0x2000) addresses[count++] = address;
  addresses[count++] = 0x008000;
  for (uint32_t address = 0x010000; address <= 0x6E0000; address += 0x10000) addresses[count++] = address;

  const auto device = GetMorvaneDevice();
  const MvUpgradeProgressStep* range = ProgressRange(*device);
  double current = range != nullptr ? range->begin : 0.0;
  const double step = Span(range) / static_cast<double>(addresses.size());
  for (const uint32_t address : addresses) {
    _EraseFlashBlock(address);
    if (ProgressRange(*device) != nullptr) {
      Report(*device, current);
      current += step;
    }
  }
}

// Completion and status.

void ZqMorvaneProductionDeviceGen1_1_0::_WaitForFlashCompletion(uint32_t pollIntervalMicroseconds,
                                                                uint32_t maxPolls) const {
  uint32_t remaining = maxPolls;
  while (remaining > 0) {
    const auto status = _GetFlashStatus();
    if ((*static_cast<const uint8_t*>(status->Data()) & kBusyBit) == 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(pollIntervalMicroseconds));
    --remaining;
  }
  if (remaining == 0) throw MvException("Flash operation timed out.", kTimedOut);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_GetFlashStatusUsingControlEndpoint() const {
  auto status = ZeroedBlock(1);
  Control(*GetMorvaneDevice(), kIn, kFlashStatusRequest, 0, 0, status->Data(), 1,
          "Flash status control request returned an unexpected number of bytes.");
  return status;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_7::_GetFlashStatus() const {
  if (IsDataInterfaceClaimed(*GetMorvaneDevice())) return _GetFlashStatusUsingDataEndpoint();
  return _GetFlashStatusUsingControlEndpoint();
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_7::_GetFlashStatusUsingDataEndpoint() const {
  return GetMorvaneDevice()->_ReadRuntimeData(kFlashStatusRuntimeId, 1);
}

// Block protection.

void ZqMorvaneProductionDeviceGen1_1_0::_FlashWritableCheck(const unsigned char (*mask)[18]) const {
  const auto protection = _ReadFlashProtection();
  const auto* bits = static_cast<const uint8_t*>(protection->Data());
  for (uint32_t i = 0; i < kProtectionBytes; ++i) {
    if (bits[i] & (*mask)[i]) throw MvFlashWriteLockedException("Flash region is at least partially write-locked");
  }
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::_ReadFlashProtection() const {
  auto protection = ZeroedBlock(kProtectionBytes);
  Control(*GetMorvaneDevice(), kIn, kProtectionReadRequest, 0, 0, protection->Data(), kProtectionBytes,
          "Flash protection pattern control request returned an unexpected number of bytes.");
  return protection;
}

void ZqMorvaneProductionDeviceGen1_1_0::_ClearFlashProtection() const {
  CheckProtectionUnlocked(_GetFlashStatus());
  Control(*GetMorvaneDevice(), kOut, kProtectionClearRequest, 0, 0, nullptr, 0,
          "Unlock flash protection control request returned an unexpected number of bytes.");
}

void ZqMorvaneProductionDeviceGen1_1_0::_AddFlashProtection(const unsigned char (*mask)[18]) const {
  CheckProtectionUnlocked(_GetFlashStatus());
  const auto protection = _ReadFlashProtection();
  std::array<uint8_t, kProtectionBytes> merged{};
  const auto* bits = static_cast<const uint8_t*>(protection->Data());
  for (uint32_t i = 0; i < kProtectionBytes; ++i) merged[i] = static_cast<uint8_t>(bits[i] | (*mask)[i]);
  const auto device = GetMorvaneDevice();
  Control(*device, kOut, kProtectionAddRequest, 0, 0, merged.data(), kProtectionBytes,
          "Flash protection pattern add control request returned an unexpected number of bytes.");
  device->_WaitForInternalOperationCompletionWithRetries(kInternalWaitAttempts);
}

void ZqMorvaneProductionDeviceGen1_1_0::FreezeFlashProtection() const {
  _PublicApiGate();
  Control(*GetMorvaneDevice(), kOut, kProtectionFreezeRequest, 0, 0, nullptr, 0,
          "Flash protection pattern freeze control request returned an unexpected number of bytes.");
}

// Writing and reading the main array.

void ZqMorvaneProductionDeviceGen1_1_0::_WriteToFlashUsingControlEndpoint(uint32_t address,
                                                                          std::shared_ptr<ZqDataBlock> data) const {
  const uint64_t size = SizeOf(data);
  CheckFlashWrite(address, size, [this](const unsigned char(*mask)[18]) { _FlashWritableCheck(mask); });
  const auto device = GetMorvaneDevice();
  const WriteProgress progress(*device, size);
  if (size == 0) return;

  uint8_t* bytes = BytesOf(data);
  for (uint64_t offset = 0; offset < size;) {
    const uint32_t chunk = ControlChunkBytes(size - offset);
    const auto at = static_cast<uint32_t>(address + offset);
    progress.ReportAt(offset);
    Control(*device, kOut, kFlashWriteRequest, static_cast<uint16_t>(at & 0xFFFF), static_cast<uint16_t>(at >> 16),
            bytes + offset, static_cast<uint16_t>(chunk),
            "Flash data write control request returned an unexpected number of bytes.");
    _WaitForFlashCompletion(kPollIntervalUs, kControlPolls);
    device->_WaitForInternalOperationCompletionWithRetries(kInternalWaitAttempts);
    offset += chunk;
  }
}

void ZqMorvaneProductionDeviceGen1_1_4::_WriteToFlashUsingDataEndpoint(uint32_t address,
                                                                       std::shared_ptr<ZqDataBlock> data) const {
  const uint64_t size = SizeOf(data);
  CheckFlashWrite(address, size, [this](const unsigned char(*mask)[18]) { _FlashWritableCheck(mask); });
  const auto device = GetMorvaneDevice();
  const WriteProgress progress(*device, size);
  const uint32_t maxChunk = device->_GetRuntimeMaxBufferSize() - kRuntimeHeaderBytes;
  if (size == 0) return;

  const uint8_t* bytes = BytesOf(data);
  for (uint64_t offset = 0; offset < size;) {
    const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(size - offset, maxChunk));
    progress.ReportAt(offset);
    device->_WriteRuntimeData(kFlashRuntimeId, static_cast<uint32_t>(address + offset), bytes + offset, chunk);
    _WaitForFlashCompletion(kPollIntervalUs, kDataEndpointPolls);
    offset += chunk;
  }
}

void ZqMorvaneProductionDeviceGen1_1_4::_WriteToFlash(uint32_t address, std::shared_ptr<ZqDataBlock> data) const {
  if (IsDataInterfaceClaimed(*GetMorvaneDevice())) {
    _WriteToFlashUsingDataEndpoint(address, std::move(data));
  } else {
    _WriteToFlashUsingControlEndpoint(address, std::move(data));
  }
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_4::_ReadFromFlash(uint32_t address,
                                                                               uint32_t length) const {
  if (IsDataInterfaceClaimed(*GetMorvaneDevice())) return _ReadFromFlashUsingDataEndpoint(address, length);
  return _ReadFromFlashUsingControlEndpoint(address, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_4::_ReadFromFlashUsingDataEndpoint(uint32_t address,
                                                                                                uint32_t length) const {
  return GetMorvaneDevice()->_ReadFromFlashUsingDataEndpoint(address, length);
}

// Security ID and identification.

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::ReadFromFlashSecId(uint16_t offset,
                                                                                   uint32_t length) const {
  _PublicApiGate();
  if (length > kSecurityIdBytes) throw MvException("Flash Sec ID reading too much.", kInvalidParameter);
  if (offset + length > kSecurityIdBytes) throw MvException("Flash Sec ID read out of bounds.", kInvalidParameter);
  if (length == 0) throw MvException("Reading zero bytes.", kInvalidParameter);
  auto block = ZeroedBlock(length);
  Control(*GetMorvaneDevice(), kIn, kSecurityIdReadRequest, offset, 0, block->Data(), static_cast<uint16_t>(length),
          "Flash security ID read control request returned an unexpected number of bytes.");
  return block;
}

void ZqMorvaneProductionDeviceGen1_1_0::WriteToFlashSecId(uint32_t offset, std::shared_ptr<ZqDataBlock> data) const {
  _PublicApiGate();
  const uint64_t size = SizeOf(data);
  if (offset + size > kSecurityIdBytes) throw MvException("Flash Sec ID write out of bounds.", kInvalidParameter);
  const auto device = GetMorvaneDevice();
  Control(*device, kOut, kSecurityIdWriteRequest, static_cast<uint16_t>(offset & 0xFFFF), 0, BytesOf(data),
          static_cast<uint16_t>(size),
          "Flash security ID write control request returned an unexpected number of bytes.");
  _WaitForFlashCompletion(kPollIntervalUs, kControlPolls);
  device->_WaitForInternalOperationCompletionWithRetries(kInternalWaitAttempts);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetFlashJedecId() const {
  _PublicApiGate();
  auto id = ZeroedBlock(3);
  Control(*GetMorvaneDevice(), kIn, kJedecIdRequest, 0, 0, id->Data(), 3,
          "Flash ID control request returned an unexpected number of bytes.");
  return id;
}
