#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "array/usb/driver/ZqSimulatedArray.h"

// A generation-1.0 production device whose flash, EEPROM, data map, section and image operations
// only record their calls and keep the maps of a simulated array in memory, so that tests see
// the steps of the long production runs in order. Every recorded call notes whether the wrapped
// device's gate was closed at that moment and the progress range and nested-reporting flag of
// its progress handle. Any recorded operation can be made to fail on its n-th call.
//
// The simulated array behind it behaves as the real writers make it behave: a section or image
// writer records its size in the stored map (checksums as the CRC-32 of the data), and the
// dynamic map is stored in layout 1.0, without part configuration, for firmware 2.x and older.
class ZqRecordingProductionDevice : public ZqMorvaneProductionDeviceGen1_1_0 {
 public:
  struct Call {
    std::string line;   // the operation's name and its arguments
    bool busy = false;  // the device's gate refused public operations
    bool nested = false;
    std::optional<MvUpgradeProgressStep> range;
  };

  // What the recorded operations change and answer; tests set and read it.
  struct State {
    std::vector<Call> calls;
    StaticDataMap staticMap = ZqMorvaneDataMaps::DefaultStaticDataMap();
    DynamicDataMap dynamicMap = ZqMorvaneDataMaps::DefaultDynamicDataMap();
    EepromDataMap eepromMap = ZqMorvaneDataMaps::DefaultEepromDataMap();
    std::map<uint16_t, std::vector<uint8_t>> eepromWrites;
    std::vector<uint8_t> idPageRecord;
    // The n-th call (from 1) of the named operation throws: operation name -> (n, thrower).
    std::map<std::string, std::pair<int, std::function<void()>>> failures;
    std::map<std::string, int> counts;
    // Changes the dynamic map as read back (after every writer has run).
    std::function<void(DynamicDataMap&)> tamperReadBack;
    // Changes the static map as read back.
    std::function<void(StaticDataMap&)> tamperStaticReadBack;
    // Runs at every recorded call, after it has been recorded.
    std::function<void(const std::string& name)> onCall;
  };

  explicit ZqRecordingProductionDevice(std::shared_ptr<ZqMorvaneDevice> device)
      : ZqMorvaneProductionDeviceGen1_1_0(std::move(device)) {}

  // A recording device over a generation-1.0 driver of a fresh simulated array.
  static std::shared_ptr<ZqRecordingProductionDevice> Create() {
    return std::make_shared<ZqRecordingProductionDevice>(
        std::make_shared<ZqMorvaneDeviceGen1_1_0>(MakeSimulatedArray()));
  }

  // The upgrade with any component mask and erase option.
  using ZqMorvaneProductionDeviceGen1_1_0::_UpgradeFirmware;

  State& GetState() const { return *state_; }
  // The recorded lines, in order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const Call& call : state_->calls) lines.push_back(call.line);
    return lines;
  }
  // Makes the n-th call of the operation throw MvException(message, code).
  void FailAt(const std::string& name, int nth, const std::string& message = "Injected failure.",
              int32_t code = -7) const {
    state_->failures[name] = {nth, [message, code] { throw ZqMorvaneDevice::MvException(message, code); }};
  }

  static std::string MaskName(const unsigned char (*mask)[18]) {
    static const unsigned char kStatic[18] = {0x55, 0x00, 0xBF, 0xFF, 0x80};
    static const unsigned char kDynamic[18] = {0x00, 0x55, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const unsigned char kWholeChip[18] = {0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(*mask, kStatic, 18) == 0) return "static region";
    if (std::memcmp(*mask, kDynamic, 18) == 0) return "dynamic region";
    if (std::memcmp(*mask, kWholeChip, 18) == 0) return "whole chip";
    return "other";
  }

  static uint32_t Crc32(const std::shared_ptr<ZqDataBlock>& data) {
    return data->Size() == 0 ? 0 : ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(data->Data(), data->Size(), 0);
  }

 protected:
  // Flash protection and erasing.
  void _ClearFlashProtection() const override { Record("ClearFlashProtection"); }
  void _AddFlashProtection(const unsigned char (*mask)[18]) const override {
    Record("AddFlashProtection " + MaskName(mask));
  }
  void _EraseDynamicFlashRegionContents() const override { Record("EraseDynamicFlashRegionContents"); }
  void _EraseStaticFlashRegionContents() const override { Record("EraseStaticFlashRegionContents"); }
  uint32_t _ChecksumDataBlock(std::shared_ptr<ZqDataBlock> data, uint32_t seed) const override {
    Record("ChecksumDataBlock " + Size(data) + " " + std::to_string(seed));
    return Crc32(data);
  }

  // EEPROM.
  void _WriteToEeprom(uint16_t address, std::shared_ptr<ZqDataBlock> data) const override {
    std::string bytes;
    const auto* begin = static_cast<const uint8_t*>(data->Data());
    for (uint64_t i = 0; i < data->Size(); ++i) bytes += " " + std::to_string(begin[i]);
    Record("WriteToEeprom " + std::to_string(address) + bytes);
    state_->eepromWrites[address] = std::vector<uint8_t>(begin, begin + data->Size());
  }
  void _UnlockEepromIdPage() const override { Record("UnlockEepromIdPage"); }
  void _LockEepromIdPage() const override { Record("LockEepromIdPage"); }
  void _WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data) const override {
    Record("WriteToEepromIdPage " + std::to_string(offset) + " " + Size(data));
    const auto* begin = static_cast<const uint8_t*>(data->Data());
    state_->idPageRecord.assign(begin, begin + data->Size());
  }

  // Data maps.
  std::shared_ptr<StaticDataMap> _CreateDefaultStaticDataMap() const override {
    Record("CreateDefaultStaticDataMap");
    return std::make_shared<StaticDataMap>(ZqMorvaneDataMaps::DefaultStaticDataMap());
  }
  void _SetStaticDataMap(std::shared_ptr<const StaticDataMap> map, bool skipErase) const override {
    Record("SetStaticDataMap minimum " + Hex(map->minimumFirmwareVersion) + " config " + Hex(map->staticConfigVersion) +
           Skip(skipErase));
    state_->staticMap = *map;
  }
  std::shared_ptr<const StaticDataMap> _GetStaticDataMap() const override {
    Record("GetStaticDataMap");
    auto map = std::make_shared<StaticDataMap>(state_->staticMap);
    if (state_->tamperStaticReadBack) state_->tamperStaticReadBack(*map);
    return map;
  }
  void _VerifyStaticDataMapOnDevice(std::shared_ptr<const StaticDataMap> map) const override {
    Record("VerifyStaticDataMapOnDevice minimum " + Hex(map->minimumFirmwareVersion) + " config " +
           Hex(map->staticConfigVersion) + " fpga " + std::to_string(map->fpgaConfigSize) + " node " +
           std::to_string(map->nodeMapSize) + " device " + std::to_string(map->deviceConfigSize));
    if (!(*map == state_->staticMap)) throw ZqMorvaneDevice::MvException("Static data map checksum mismatch.", -51);
  }
  std::shared_ptr<DynamicDataMap> _CreateDefaultDynamicDataMap() const override {
    Record("CreateDefaultDynamicDataMap");
    return std::make_shared<DynamicDataMap>(ZqMorvaneDataMaps::DefaultDynamicDataMap());
  }
  void _SetDynamicDataMap(std::shared_ptr<const DynamicDataMap> map, bool skipErase) const override {
    Record("SetDynamicDataMap firmware " + Hex(map->firmwareVersion) + " build " + std::to_string(map->firmwareBuild) +
           Skip(skipErase));
    Store(*map);
  }
  std::shared_ptr<const DynamicDataMap> _GetDynamicDataMap() const override {
    Record("GetDynamicDataMap");
    auto map = std::make_shared<DynamicDataMap>(state_->dynamicMap);
    if (state_->tamperReadBack) state_->tamperReadBack(*map);
    return map;
  }
  std::shared_ptr<EepromDataMap> _CreateDefaultEepromDataMap() const override {
    Record("CreateDefaultEepromDataMap");
    return std::make_shared<EepromDataMap>(ZqMorvaneDataMaps::DefaultEepromDataMap());
  }
  std::shared_ptr<const EepromDataMap> _GetRawEepromDataMap() const override {
    Record("GetRawEepromDataMap");
    return std::make_shared<EepromDataMap>(state_->eepromMap);
  }
  void _SetEepromDataMap(std::shared_ptr<const EepromDataMap> map) const override {
    Record("SetEepromDataMap product " + std::to_string(map->productId) + " anonymous " +
           std::to_string(map->anonymousHardware) + " host context " + Hex(map->hostContextDataAddress) + " " +
           Hex(map->hostContextDataSize));
    state_->eepromMap = *map;
  }

  // Sections.
  void _SetRegisterMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override {
    Record("SetRegisterMap " + Size(data) + Skip(skipErase));
    DynamicDataMap map = state_->dynamicMap;
    map.registerMapSize = static_cast<uint32_t>(data->Size());
    map.registerMapChecksum = Crc32(data);
    Store(map);
  }
  void _SetTaskConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override {
    Record("SetTaskConfig " + Size(data) + Skip(skipErase));
    DynamicDataMap map = state_->dynamicMap;
    map.taskConfigSize = static_cast<uint32_t>(data->Size());
    map.taskConfigChecksum = Crc32(data);
    Store(map);
  }
  void _SetPartConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override {
    Record("SetPartConfig " + Size(data) + Skip(skipErase));
    DynamicDataMap map = state_->dynamicMap;
    map.partConfigSize = static_cast<uint32_t>(data->Size());
    map.partConfigChecksum = Crc32(data);
    Store(map);
  }
  void _SetFpgaConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override {
    Record("SetFpgaConfig " + Size(data) + Skip(skipErase));
    state_->staticMap.fpgaConfigSize = static_cast<uint32_t>(data->Size());
    state_->staticMap.fpgaConfigChecksum = Crc32(data);
  }
  void _SetNodeMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override {
    Record("SetNodeMap " + Size(data) + Skip(skipErase));
    state_->staticMap.nodeMapSize = static_cast<uint32_t>(data->Size());
    state_->staticMap.nodeMapChecksum = Crc32(data);
  }
  void _SetDeviceConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const override {
    Record("SetDeviceConfig " + Size(data) + Skip(skipErase));
    state_->staticMap.deviceConfigSize = static_cast<uint32_t>(data->Size());
    state_->staticMap.deviceConfigChecksum = Crc32(data);
  }
  void _VerifyRegisterMapDeviceHash(std::shared_ptr<ZqDataBlock> data, std::shared_ptr<ZqDataBlock> header,
                                    uint16_t version) const override {
    Record("VerifyRegisterMapDeviceHash " + Size(data) + " " + Size(header) + " " + Hex(version));
  }
  void _VerifyTaskConfigDeviceHash(std::shared_ptr<ZqDataBlock> data, std::shared_ptr<ZqDataBlock> header,
                                   uint16_t version) const override {
    Record("VerifyTaskConfigDeviceHash " + Size(data) + " " + Size(header) + " " + Hex(version));
  }
  void _VerifyPartConfigDeviceHash(std::shared_ptr<ZqDataBlock> data, uint16_t version) const override {
    Record("VerifyPartConfigDeviceHash " + Size(data) + " " + Hex(version));
  }
  void _VerifyDeviceFpgaImageHash(std::shared_ptr<ZqDataBlock> data, std::shared_ptr<ZqDataBlock> header,
                                  uint16_t version) const override {
    Record("VerifyDeviceFpgaImageHash " + Size(data) + " " + Size(header) + " " + Hex(version));
  }
  void _VerifyDeviceControllerImageHash(std::shared_ptr<ZqDataBlock> data, std::shared_ptr<ZqDataBlock> header,
                                        uint16_t version) const override {
    Record("VerifyDeviceControllerImageHash " + Size(data) + " " + Size(header) + " " + Hex(version));
  }

  // Images.
  void _WriteFpgaImageToFlash(MvFpgaImage image, bool skipErase) const override {
    Record("WriteFpgaImageToFlash " + Size(image.data) + Skip(skipErase));
    DynamicDataMap map = state_->dynamicMap;
    map.fpgaImageSize = static_cast<uint32_t>(image.data->Size());
    map.fpgaImageChecksum = Crc32(image.data);
    Store(map);
  }
  void _WriteControllerImageToFlash(std::shared_ptr<ZqDataBlock> image, bool skipErase) const override {
    Record("WriteControllerImageToFlash " + Size(image) + Skip(skipErase));
    DynamicDataMap map = state_->dynamicMap;
    map.controllerImageSize = static_cast<uint32_t>(image->Size());
    Store(map);
  }
  void _InvalidateCurrentControllerBootImage() const override { Record("InvalidateCurrentControllerBootImage"); }

 private:
  static std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", value);
    return text;
  }
  static std::string Size(const std::shared_ptr<ZqDataBlock>& data) {
    return data ? std::to_string(data->Size()) : std::string("null");
  }
  static std::string Skip(bool skipErase) { return skipErase ? " skip erase" : " erase"; }

  // Stores a dynamic map as the real map writer does: layout 1.0 (no build, no part
  // configuration) for firmware 2.x and older.
  void Store(DynamicDataMap map) const {
    map.hasPartConfig = map.firmwareVersion > 0x2FF;
    if (!map.hasPartConfig) {
      map.firmwareBuild = 0;
      map.partConfigSector = map.partConfigSize = map.partConfigChecksum = 0;
    }
    state_->dynamicMap = map;
  }

  void Record(const std::string& line) const {
    Call call;
    call.line = line;
    const std::shared_ptr<ZqMorvaneDevice> device = GetMorvaneDevice();
    try {
      device->_PublicApiGate();
    } catch (const ZqMorvaneDevice::MvException&) {
      call.busy = true;
    }
    const MvUpgradeProgressHandle& handle = *device->_GetHandle();
    call.nested = handle.enabled;
    if (handle.currentStep != nullptr) call.range = *handle.currentStep;
    state_->calls.push_back(call);

    const std::string name = line.substr(0, line.find(' '));
    const int count = ++state_->counts[name];
    if (state_->onCall) state_->onCall(name);
    auto failure = state_->failures.find(name);
    if (failure != state_->failures.end() && failure->second.first == count) failure->second.second();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};
