#pragma once

// A production device whose flash primitives work on the flash of a simulated array directly
// (`requests.flash` of ZqSimulatedArrayRequests.h), for tests of the code above those primitives:
// data maps, configuration sections, images. The wrapped driver reads the same bytes through its
// vendor requests, so the maps it decodes are the ones written here; the EEPROM stays that of the
// simulated controller, reached through the driver.
//
// Flash writes only clear bits, as on the chip: writing over bytes that were not erased leaves
// the AND of both. The block-protection register is `protection`; a region check fails as the
// real one does when a register bit under the mask is set. Every primitive call and every EEPROM
// write is recorded in order (Events), with the progress range current at writes and checksums;
// `onCall` sees each before it acts and may make it fail.
//
// Any generation serves as the base; from generation 1.4 on the flash reads ask whether interface
// 0 is claimed, so the driver must come from the driver factory (which activates a
// configuration). Not for use from several threads.

#include <zqf/array/usb/driver/MvTypes.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/driver/ZqSimulatedArrayRequests.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The standard reflected CRC-32 (zlib's crc32), continued from `seed`.
inline uint32_t ZqTestCrc32(const uint8_t* bytes, std::size_t size, uint32_t seed = 0) {
  uint32_t crc = ~seed;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

template <typename Generation = ZqMorvaneProductionDeviceGen1_1_0>
class ZqMemoryFlashProductionDevice : public Generation {
 public:
  // One primitive call: "check static", "check dynamic" (region checks, named by the mask),
  // "erase <sector>", "write <address>+<size>", "checksum <address>+<size>",
  // "eeprom <address>+<size>" (hexadecimal flash addresses and sectors, decimal EEPROM places).
  struct Event {
    std::string what;
    bool hasRange = false;  // the progress range at the call, for writes and checksums
    MvUpgradeProgressStep range;
    bool reporting = false;  // the nested-reporting flag at the call
  };

  ZqMemoryFlashProductionDevice(std::shared_ptr<ZqMorvaneDevice> device, SimulatedArrayRequestsState& memories)
      : Generation(std::move(device)), memories_(memories) {}

  std::array<uint8_t, 18> protection{};
  // Called with each event before the primitive acts; it may throw to make the primitive fail.
  std::function<void(const std::string& what)> onCall;

  std::vector<Event> Events() const { return events_; }
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const auto& event : events_) calls.push_back(event.what);
    return calls;
  }
  void ClearEvents() { events_.clear(); }

  // The protected operations, for tests that drive them directly.
  using Generation::_CreateDefaultDynamicDataMap;
  using Generation::_CreateDefaultEepromDataMap;
  using Generation::_CreateDefaultStaticDataMap;
  using Generation::_GetDynamicDataMap;
  using Generation::_GetEepromDataMap;
  using Generation::_GetStaticDataMap;
  using Generation::_InvalidateCurrentControllerBootImage;
  using Generation::_SetDeviceConfig;
  using Generation::_SetDynamicDataMap;
  using Generation::_SetEepromDataMap;
  using Generation::_SetFpgaConfig;
  using Generation::_SetNodeMap;
  using Generation::_SetPartConfig;
  using Generation::_SetRegisterMap;
  using Generation::_SetStaticDataMap;
  using Generation::_SetTaskConfig;
  using Generation::_VerifyDeviceControllerImageHash;
  using Generation::_VerifyDeviceFpgaImageHash;
  using Generation::_VerifyPartConfigDeviceHash;
  using Generation::_VerifyRegisterMapDeviceHash;
  using Generation::_VerifyStaticDataMapOnDevice;
  using Generation::_VerifyTaskConfigDeviceHash;
  using Generation::_WriteControllerImageToFlash;
  using Generation::_WriteFpgaImageToFlash;

 protected:
  void _FlashWritableCheck(const unsigned char (*mask)[18]) const override {
    Record((*mask)[0] == 0x55 && (*mask)[1] == 0x55 ? "check chip"
           : (*mask)[0] == 0x55                     ? "check static"
                                                    : "check dynamic");
    for (std::size_t i = 0; i < protection.size(); ++i) {
      if ((protection[i] & (*mask)[i]) != 0) {
        throw typename Generation::MvFlashWriteLockedException("Flash region is at least partially write-locked");
      }
    }
  }
  void _EraseFlashSector(uint16_t sector) const override {
    Record("erase " + Hex(sector));
    if (sector >= 2048) throw ZqMorvaneDevice::MvException("Sector index out of bounds.", -43);
    std::lock_guard<std::mutex> lock(memories_.mutex);
    memories_.flash.Erase(static_cast<std::size_t>(sector) * 4096, 4096);
  }
  void _WriteToFlash(uint32_t address, std::shared_ptr<ZqDataBlock> data) const override {
    RecordWithRange("write " + Hex(address) + "+" + std::to_string(data->Size()));
    if (static_cast<uint64_t>(address) + data->Size() > 0x800000) {
      throw ZqMorvaneDevice::MvException("Flash write out of bounds.", -43);
    }
    std::lock_guard<std::mutex> lock(memories_.mutex);
    const auto* bytes = static_cast<const uint8_t*>(data->Data());
    for (uint64_t i = 0; i < data->Size(); ++i) memories_.flash[address + i] &= bytes[i];
  }
  uint32_t _ChecksumFlashRegion(uint32_t address, uint32_t length) const override {
    RecordWithRange("checksum " + Hex(address) + "+" + std::to_string(length));
    std::lock_guard<std::mutex> lock(memories_.mutex);
    return ZqTestCrc32(memories_.flash.data() + address, length);
  }
  uint32_t _ChecksumDataBlock(std::shared_ptr<ZqDataBlock> data, uint32_t seed) const override {
    return ZqTestCrc32(static_cast<const uint8_t*>(data->Data()), data->Size(), seed);
  }
  void _WriteToEepromWithRetries(uint16_t address, std::shared_ptr<ZqDataBlock> data, uint8_t attempts) const override {
    Record("eeprom " + std::to_string(address) + "+" + std::to_string(data->Size()));
    Generation::_WriteToEepromWithRetries(address, std::move(data), attempts);
  }

 private:
  static std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
  }
  void Record(std::string what) const {
    events_.push_back({what, false, {}, this->GetMorvaneDevice()->_GetHandle()->enabled});
    if (onCall) onCall(what);
  }
  void RecordWithRange(std::string what) const {
    const MvUpgradeProgressHandle& handle = *this->GetMorvaneDevice()->_GetHandle();
    events_.push_back({what, handle.currentStep != nullptr,
                       handle.currentStep ? *handle.currentStep : MvUpgradeProgressStep{}, handle.enabled});
    if (onCall) onCall(what);
  }

  SimulatedArrayRequestsState& memories_;
  mutable std::vector<Event> events_;
};

// A generation-1.0 memory-flash device over a simulated array with a 1.0 driver, and readers of
// that flash; the base of the data map, section and image test fixtures.
struct ZqMemoryFlashRig {
  std::vector<uint8_t> Flash(uint32_t at, uint32_t size) const {
    return {array->requests.flash.begin() + at, array->requests.flash.begin() + at + size};
  }
  uint32_t FlashCrc(uint32_t at, uint32_t size) const { return ZqTestCrc32(array->requests.flash.data() + at, size); }

  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
  std::shared_ptr<ZqMorvaneDevice> driver = std::make_shared<ZqMorvaneDeviceGen1_1_0>(array);
  ZqMemoryFlashProductionDevice<> device{driver, array->requests};
};

// The calls of one write of the static or the dynamic map (layout 1.1), with or without the
// erase of its sector.
inline std::vector<std::string> ZqMapWriteCalls(bool inStaticMap, bool erase) {
  const std::string bytes = inStaticMap ? "44" : "64";
  const std::string address = inStaticMap ? "0x700000" : "0x6FF000";
  std::vector<std::string> calls{inStaticMap ? "check static" : "check dynamic"};
  if (erase) calls.push_back(inStaticMap ? "erase 0x700" : "erase 0x6FF");
  calls.push_back("write " + address + "+" + bytes);
  calls.push_back("checksum " + address + "+" + bytes);
  calls.push_back(inStaticMap ? "eeprom 34+4" : "eeprom 38+4");
  return calls;
}
