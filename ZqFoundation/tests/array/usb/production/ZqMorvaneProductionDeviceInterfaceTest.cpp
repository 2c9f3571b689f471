#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/production/ZqProductionDeviceOverSimulatedArray.h"

namespace zq_morvane_production_device_interface_test {

namespace {

using Production = ZqMorvaneProductionDevice;

std::shared_ptr<ZqDataBlock> Block(const std::vector<uint8_t>& bytes) {
  auto block = std::make_shared<ZqHeapDataBlock>(bytes.size(), std::nullopt);
  if (!bytes.empty()) std::memcpy(block->Data(), bytes.data(), bytes.size());
  return block;
}

std::vector<uint8_t> Bytes(const std::shared_ptr<ZqDataBlock>& block) {
  const auto* data = static_cast<const uint8_t*>(block->Data());
  return {data, data + block->Size()};
}

std::shared_ptr<ZqIoUtils::ArchiveReader> Package() {
  auto writer = ZqIoUtils::CreateZipArchive();
  writer->AddData("data", *Block({1, 2, 3}));
  return ZqIoUtils::OpenZipArchive(writer->Finalize());
}

ZqMorvaneThrown NotSupported(const std::string& name) { return {"NotSupported", name + " is not supported", 0}; }

const unsigned char kMask[18] = {};

struct Call {
  const char* name;
  std::function<void(Production&)> call;
};

// Every public operation whose gate the interface itself passes. On generation 1.4 and later
// ReadRegister, WriteRegister and SwitchToState belong to the generation (kBaseOnlyGated).
const Call kGatedCalls[] = {
    {"ForceDeviceVersionRecheck", [](Production& d) { d.ForceDeviceVersionRecheck(); }},
    {"UpgradeFirmware", [](Production& d) { d.UpgradeFirmware(nullptr, "part"); }},
    {"MockWriteFirmwareConfiguration", [](Production& d) { d.MockWriteFirmwareConfiguration(nullptr, "part"); }},
    {"CreateDefaultStaticDataMap", [](Production& d) { d.CreateDefaultStaticDataMap(); }},
    {"GetStaticDataMap", [](Production& d) { d.GetStaticDataMap(); }},
    {"GetRawStaticDataMap", [](Production& d) { d.GetRawStaticDataMap(); }},
    {"SetStaticDataMap", [](Production& d) { d.SetStaticDataMap(std::make_shared<StaticDataMap>(), false); }},
    {"VerifyStaticDataMapOnDevice",
     [](Production& d) { d.VerifyStaticDataMapOnDevice(std::make_shared<StaticDataMap>()); }},
    {"CreateDefaultDynamicDataMap", [](Production& d) { d.CreateDefaultDynamicDataMap(); }},
    {"GetDynamicDataMap", [](Production& d) { d.GetDynamicDataMap(); }},
    {"GetRawDynamicDataMap", [](Production& d) { d.GetRawDynamicDataMap(); }},
    {"SetDynamicDataMap", [](Production& d) { d.SetDynamicDataMap(std::make_shared<DynamicDataMap>(), true); }},
    {"CreateDefaultEepromDataMap", [](Production& d) { d.CreateDefaultEepromDataMap(); }},
    {"GetEepromDataMap", [](Production& d) { d.GetEepromDataMap(); }},
    {"GetRawEepromDataMap", [](Production& d) { d.GetRawEepromDataMap(); }},
    {"SetEepromDataMap", [](Production& d) { d.SetEepromDataMap(std::make_shared<EepromDataMap>()); }},
    {"SetDeviceConfig", [](Production& d) { d.SetDeviceConfig(Block({1}), false); }},
    {"SetRegisterMap", [](Production& d) { d.SetRegisterMap(Block({1}), false); }},
    {"SetPartConfig", [](Production& d) { d.SetPartConfig(Block({1}), false); }},
    {"SetTaskConfig", [](Production& d) { d.SetTaskConfig(Block({1}), false); }},
    {"SetNodeMap", [](Production& d) { d.SetNodeMap(Block({1}), false); }},
    {"SetFpgaConfig", [](Production& d) { d.SetFpgaConfig(Block({1}), false); }},
    {"ChecksumFlashRegion", [](Production& d) { d.ChecksumFlashRegion(0, 16); }},
    {"ChecksumDataBlock", [](Production& d) { d.ChecksumDataBlock(Block({1}), 0); }},
    {"GetUsbSpeed", [](Production& d) { d.GetUsbSpeed(); }},
    {"EraseStaticFlashRegionContents", [](Production& d) { d.EraseStaticFlashRegionContents(); }},
    {"EraseDynamicFlashRegionContents", [](Production& d) { d.EraseDynamicFlashRegionContents(); }},
    {"EraseFlashSector", [](Production& d) { d.EraseFlashSector(3); }},
    {"EraseFlashBlock", [](Production& d) { d.EraseFlashBlock(0x10000); }},
    {"GetFlashStatus", [](Production& d) { d.GetFlashStatus(); }},
    {"ReadFlashProtection", [](Production& d) { d.ReadFlashProtection(); }},
    {"ClearFlashProtection", [](Production& d) { d.ClearFlashProtection(); }},
    {"AddFlashProtection", [](Production& d) { d.AddFlashProtection(&kMask); }},
    {"WriteToFlash", [](Production& d) { d.WriteToFlash(0, Block({1})); }},
    {"ReadFromFlash", [](Production& d) { d.ReadFromFlash(0, 16); }},
    {"WriteToEeprom", [](Production& d) { d.WriteToEeprom(0, Block({1})); }},
    {"WriteToEepromWithRetries", [](Production& d) { d.WriteToEepromWithRetries(0, Block({1}), 3); }},
    {"ReadFromEeprom", [](Production& d) { d.ReadFromEeprom(0, 16); }},
    {"ReadFromEepromIdPage", [](Production& d) { d.ReadFromEepromIdPage(0, 16); }},
    {"EraseEepromBytes", [](Production& d) { d.EraseEepromBytes(0, 16); }},
    {"WriteToI2cBus", [](Production& d) { d.WriteToI2cBus(Block({0xA0}), Block({1})); }},
    {"ReadFromI2cBus2", [](Production& d) { d.ReadFromI2cBus2(0xA1, 2, MvDeviceAddressSize::OneByte, 4); }},
    {"WriteToI2cBus2", [](Production& d) { d.WriteToI2cBus2(0xA0, 2, MvDeviceAddressSize::TwoBytes, Block({1})); }},
    {"WriteFpgaImageToFlash", [](Production& d) { d.WriteFpgaImageToFlash({Block({1})}, false); }},
    {"WriteControllerImageToFlash", [](Production& d) { d.WriteControllerImageToFlash(Block({1}), false); }},
    {"InvalidateCurrentControllerBootImage", [](Production& d) { d.InvalidateCurrentControllerBootImage(); }},
    {"GetTaskList", [](Production& d) { d.GetTaskList(); }},
    {"GetTask", [](Production& d) { d.GetTask(1); }},
    {"WriteCustomTask", [](Production& d) { d.WriteCustomTask(1, 0, 2, Block({1})); }},
    {"GetDebugStatus", [](Production& d) { d.GetDebugStatus(); }},
    {"GetDebugLog", [](Production& d) { d.GetDebugLog(true); }},
    {"WriteToEepromIdPage", [](Production& d) { d.WriteToEepromIdPage(0, Block({1})); }},
    {"WriteToEepromIdPage (attempts)", [](Production& d) { d.WriteToEepromIdPage(0, Block({1}), 2); }},
    {"LockEepromIdPage", [](Production& d) { d.LockEepromIdPage(); }},
    {"UnlockEepromIdPage", [](Production& d) { d.UnlockEepromIdPage(); }},
};
const Call kBaseOnlyGated[] = {
    {"ReadRegister", [](Production& d) { d.ReadRegister(0x100, 4); }},
    {"WriteRegister",
     [](Production& d) {
       d.WriteRegister(0x100, Block({1, 2, 3, 4}));
     }},
    {"SwitchToState", [](Production& d) { d.SwitchToState(MvControllerState::Streaming); }},
};

// The constant capability queries.
struct Capabilities {
  bool mocking, registersViaData, flashViaData, fpgaToRam, nodeList, updateLock, fpgaRegisterList, autoExposure;

  static Capabilities Of(const Production& d) {
    return {d.SupportsDeviceMocking(),
            d.SupportsRegisterAccessViaDataEndpoint(),
            d.SupportsFlashAccessViaDataEndpoint(),
            d.SupportsWritingFpgaImageToRam(),
            d.HasDeviceNodeList(),
            d.HasRegisterUpdateLock(),
            d.HasFpgaRegisterList(),
            d.SupportsProtoAutoExposureCalculation()};
  }
  bool operator==(const Capabilities&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Capabilities& c) {
  return stream << c.mocking << c.registersViaData << c.flashViaData << c.fpgaToRam << c.nodeList << c.updateLock
                << c.fpgaRegisterList << c.autoExposure;
}

// The interface alone, with its protected operations reachable by the tests.
class BareProductionDevice : public ZqMorvaneProductionDevice {
 public:
  explicit BareProductionDevice(std::shared_ptr<ZqMorvaneDevice> device)
      : ZqMorvaneProductionDevice(std::move(device)) {}

  struct NsCase {
    const char* name;
    std::function<void(BareProductionDevice&)> call;
  };
  // Every operation the interface leaves to the generations, by the name its refusal gives.
  static std::vector<NsCase> NotSupportedCases();
  // Public and protected operations that end in one of those, with the name of that one.
  static std::vector<NsCase> RoutedCases();
  std::vector<MvDebugLogEntry> DebugLog() const { return _GetDebugLog(true); }
};

std::vector<BareProductionDevice::NsCase> BareProductionDevice::NotSupportedCases() {
  using D = BareProductionDevice;
  auto b = [] { return Block({1}); };
  return {
      {"_UpgradeFirmware", [](D& d) { d._UpgradeFirmware(nullptr, "", 0xFFFF, MvFlashEraseOption::Erase); }},
      {"_WriteStaticConfiguration",
       [](D& d) { d._WriteStaticConfiguration(nullptr, "a", "b", false, false, "", "", "", 0xFFFF); }},
      {"VerifyDynamicDataMapOnDevice", [](D& d) { d.VerifyDynamicDataMapOnDevice(nullptr); }},
      {"VerifyEepromDataMapOnDevice", [](D& d) { d.VerifyEepromDataMapOnDevice(nullptr); }},
      {"_CreateDefaultStaticDataMap", [](D& d) { d._CreateDefaultStaticDataMap(); }},
      {"_SetStaticDataMap", [](D& d) { d._SetStaticDataMap(nullptr, false); }},
      {"_VerifyStaticDataMapOnDevice", [](D& d) { d._VerifyStaticDataMapOnDevice(nullptr); }},
      {"_CreateDefaultDynamicDataMap", [](D& d) { d._CreateDefaultDynamicDataMap(); }},
      {"_SetDynamicDataMap", [](D& d) { d._SetDynamicDataMap(nullptr, false); }},
      {"_CreateDefaultEepromDataMap", [](D& d) { d._CreateDefaultEepromDataMap(); }},
      {"_SetEepromDataMap", [](D& d) { d._SetEepromDataMap(nullptr); }},
      {"GetTaskConfig", [](D& d) { d.GetTaskConfig(); }},
      {"GetNodeMap", [](D& d) { d.GetNodeMap(); }},
      {"GetFpgaConfig", [](D& d) { d.GetFpgaConfig(); }},
      {"GetFpgaImage", [](D& d) { d.GetFpgaImage(); }},
      {"GetControllerImage", [](D& d) { d.GetControllerImage(); }},
      {"_SetRegisterMap", [b](D& d) { d._SetRegisterMap(b(), false); }},
      {"_SetTaskConfig", [b](D& d) { d._SetTaskConfig(b(), false); }},
      {"_SetPartConfig", [b](D& d) { d._SetPartConfig(b(), false); }},
      {"_SetFpgaConfig", [b](D& d) { d._SetFpgaConfig(b(), false); }},
      {"_SetNodeMap", [b](D& d) { d._SetNodeMap(b(), false); }},
      {"_SetDeviceConfig", [b](D& d) { d._SetDeviceConfig(b(), false); }},
      {"_ChecksumFlashRegion", [](D& d) { d._ChecksumFlashRegion(0, 1); }},
      {"_ChecksumDataBlock", [b](D& d) { d._ChecksumDataBlock(b(), 0); }},
      {"SetSpiClockSpeed", [](D& d) { d.SetSpiClockSpeed(20000); }},
      {"SetUsbSpeed", [](D& d) { d.SetUsbSpeed(MvUsbSpeedHigh); }},
      {"TriggerControllerBootSequenceRetry", [](D& d) { d.TriggerControllerBootSequenceRetry(); }},
      {"RegisterUpdateLock", [](D& d) { d.RegisterUpdateLock(); }},
      {"RegisterUpdateUnlock", [](D& d) { d.RegisterUpdateUnlock(); }},
      {"_ReadRegisterUsingControlEndpoint", [](D& d) { d._ReadRegisterUsingControlEndpoint(0, 4); }},
      {"_WriteRegisterUsingControlEndpoint", [b](D& d) { d._WriteRegisterUsingControlEndpoint(0, b()); }},
      {"_ReadRegisterUsingDataEndpoint", [](D& d) { d._ReadRegisterUsingDataEndpoint(0, 4); }},
      {"_WriteRegisterUsingDataEndpoint", [b](D& d) { d._WriteRegisterUsingDataEndpoint(0, b()); }},
      {"EraseFlashChip", [](D& d) { d.EraseFlashChip(); }},
      {"FreezeFlashProtection", [](D& d) { d.FreezeFlashProtection(); }},
      {"ReadFromFlashSecId", [](D& d) { d.ReadFromFlashSecId(0, 4); }},
      {"_AddFlashProtection", [](D& d) { d._AddFlashProtection(&kMask); }},
      {"_ClearFlashProtection", [](D& d) { d._ClearFlashProtection(); }},
      {"_ReadFlashProtection", [](D& d) { d._ReadFlashProtection(); }},
      {"_EraseStaticFlashRegionContents", [](D& d) { d._EraseStaticFlashRegionContents(); }},
      {"_EraseDynamicFlashRegionContents", [](D& d) { d._EraseDynamicFlashRegionContents(); }},
      {"_EraseFlashSector", [](D& d) { d._EraseFlashSector(1); }},
      {"_EraseFlashBlock", [](D& d) { d._EraseFlashBlock(0); }},
      {"_WaitForFlashCompletion", [](D& d) { d._WaitForFlashCompletion(10, 1); }},
      {"_WriteToFlashUsingControlEndpoint", [b](D& d) { d._WriteToFlashUsingControlEndpoint(0, b()); }},
      {"_WriteToFlashUsingDataEndpoint", [b](D& d) { d._WriteToFlashUsingDataEndpoint(0, b()); }},
      {"_ReadFromFlashUsingDataEndpoint", [](D& d) { d._ReadFromFlashUsingDataEndpoint(0, 4); }},
      {"_GetFlashStatusUsingControlEndpoint", [](D& d) { d._GetFlashStatusUsingControlEndpoint(); }},
      {"_GetFlashStatusUsingDataEndpoint", [](D& d) { d._GetFlashStatusUsingDataEndpoint(); }},
      {"EraseEepromChip", [](D& d) { d.EraseEepromChip(); }},
      {"_ReadFromEepromIdPage", [](D& d) { d._ReadFromEepromIdPage(0, 4); }},
      {"_EraseEepromBytes", [](D& d) { d._EraseEepromBytes(0, 4); }},
      {"ReadFromI2cBus", [b](D& d) { d.ReadFromI2cBus(b(), 1, 4); }},
      {"_WriteToI2cBusUsingControlEndpoint", [b](D& d) { d._WriteToI2cBusUsingControlEndpoint(b(), b()); }},
      {"_WriteToI2cBusUsingDataEndpoint", [b](D& d) { d._WriteToI2cBusUsingDataEndpoint(b(), b()); }},
      {"_ReadFromI2cBusUsingControlEndpoint", [b](D& d) { d._ReadFromI2cBusUsingControlEndpoint(0, b(), 1, 4); }},
      {"_ReadFromI2cBusUsingDataEndpoint", [b](D& d) { d._ReadFromI2cBusUsingDataEndpoint(0, b(), 1, 4); }},
      {"_ReadFromI2cBus2", [](D& d) { d._ReadFromI2cBus2(0xA1, 0, MvDeviceAddressSize::OneByte, 4); }},
      {"_WriteToI2cBus2", [b](D& d) { d._WriteToI2cBus2(0xA0, 0, MvDeviceAddressSize::OneByte, b()); }},
      {"WriteFpgaImageToRam", [b](D& d) { d.WriteFpgaImageToRam({b()}); }},
      {"_WriteFpgaImageToFlash", [b](D& d) { d._WriteFpgaImageToFlash({b()}, false); }},
      {"_WriteControllerImageToFlash", [b](D& d) { d._WriteControllerImageToFlash(b(), false); }},
      {"_InvalidateCurrentControllerBootImage", [](D& d) { d._InvalidateCurrentControllerBootImage(); }},
      {"GetTaskDataList", [](D& d) { d.GetTaskDataList(); }},
      {"GetTaskData", [](D& d) { d.GetTaskData(1); }},
      {"TriggerBootSequence", [](D& d) { d.TriggerBootSequence(); }},
      {"StartRawStreaming", [](D& d) { d.StartRawStreaming(0x81, false, "/nonexistent/capture", {}, 0); }},
      {"StopRawStreaming", [](D& d) { d.StopRawStreaming(); }},
      {"GetProtoAutoExposureCalculations", [](D& d) { d.GetProtoAutoExposureCalculations(); }},
      {"GetFlashJedecId", [](D& d) { d.GetFlashJedecId(); }},
      {"GetDeviceUsbBootLogStatistics", [](D& d) { d.GetDeviceUsbBootLogStatistics(); }},
      {"_GetDebugStatus", [](D& d) { d._GetDebugStatus(); }},
      {"AddProductionLogEntry", [](D& d) { d.AddProductionLogEntry(ZqTimestamp::DistantPast(), "entry"); }},
      {"GetProductionLog", [](D& d) { d.GetProductionLog(); }},
      {"GetDeviceNodeList", [](D& d) { d.GetDeviceNodeList(); }},
      {"GetFpgaRegisterList", [](D& d) { d.GetFpgaRegisterList(); }},
      {"WriteToFlashSecId", [b](D& d) { d.WriteToFlashSecId(0, b()); }},
      {"EraseEepromIdPageBytes", [](D& d) { d.EraseEepromIdPageBytes(0, 4); }},
      {"_WriteToEepromIdPage", [b](D& d) { d._WriteToEepromIdPage(0, b()); }},
      {"_WriteToEepromIdPage", [b](D& d) { d._WriteToEepromIdPage(0, b(), 3); }},
      {"_LockEepromIdPage", [](D& d) { d._LockEepromIdPage(); }},
      {"_UnlockEepromIdPage", [](D& d) { d._UnlockEepromIdPage(); }},
  };
}

std::vector<BareProductionDevice::NsCase> BareProductionDevice::RoutedCases() {
  using D = BareProductionDevice;
  auto b = [] { return Block({1}); };
  return {
      {"_UpgradeFirmware", [](D& d) { d.UpgradeFirmware(nullptr, "part"); }},
      {"_UpgradeFirmware", [](D& d) { d.MockWriteFirmwareConfiguration(nullptr, "part"); }},
      {"_WriteStaticConfiguration",
       [](D& d) { d.WriteStaticConfiguration(nullptr, "a", "b", true, true, "s", "n", "r"); }},
      {"_WriteStaticConfiguration", [](D& d) { d.MockWriteStaticConfiguration(nullptr, "a", "b"); }},
      {"_CreateDefaultStaticDataMap", [](D& d) { d.CreateDefaultStaticDataMap(); }},
      {"_SetStaticDataMap", [](D& d) { d.SetStaticDataMap(nullptr, true); }},
      {"_VerifyStaticDataMapOnDevice", [](D& d) { d.VerifyStaticDataMapOnDevice(nullptr); }},
      {"_CreateDefaultDynamicDataMap", [](D& d) { d.CreateDefaultDynamicDataMap(); }},
      {"_SetDynamicDataMap", [](D& d) { d.SetDynamicDataMap(nullptr, true); }},
      {"_CreateDefaultEepromDataMap", [](D& d) { d.CreateDefaultEepromDataMap(); }},
      {"_SetEepromDataMap", [](D& d) { d.SetEepromDataMap(nullptr); }},
      {"_SetDeviceConfig", [b](D& d) { d.SetDeviceConfig(b(), true); }},
      {"_SetRegisterMap", [b](D& d) { d.SetRegisterMap(b(), true); }},
      {"_SetPartConfig", [b](D& d) { d.SetPartConfig(b(), true); }},
      {"_SetTaskConfig", [b](D& d) { d.SetTaskConfig(b(), true); }},
      {"_SetNodeMap", [b](D& d) { d.SetNodeMap(b(), true); }},
      {"_SetFpgaConfig", [b](D& d) { d.SetFpgaConfig(b(), true); }},
      {"_ChecksumFlashRegion", [](D& d) { d.ChecksumFlashRegion(0, 1); }},
      {"_ChecksumDataBlock", [b](D& d) { d.ChecksumDataBlock(b(), 0); }},
      {"_ReadRegisterUsingControlEndpoint", [](D& d) { d.ReadRegister(0, 4); }},
      {"_WriteRegisterUsingControlEndpoint", [b](D& d) { d.WriteRegister(0, b()); }},
      {"_EraseStaticFlashRegionContents", [](D& d) { d.EraseStaticFlashRegionContents(); }},
      {"_EraseDynamicFlashRegionContents", [](D& d) { d.EraseDynamicFlashRegionContents(); }},
      {"_EraseFlashSector", [](D& d) { d.EraseFlashSector(1); }},
      {"_EraseFlashBlock", [](D& d) { d.EraseFlashBlock(0); }},
      {"_GetFlashStatusUsingControlEndpoint", [](D& d) { d.GetFlashStatus(); }},
      {"_GetFlashStatusUsingControlEndpoint", [](D& d) { d._GetFlashStatus(); }},
      {"_ReadFlashProtection", [](D& d) { d.ReadFlashProtection(); }},
      {"_ClearFlashProtection", [](D& d) { d.ClearFlashProtection(); }},
      {"_AddFlashProtection", [](D& d) { d.AddFlashProtection(&kMask); }},
      {"_WriteToFlashUsingControlEndpoint", [b](D& d) { d.WriteToFlash(0, b()); }},
      {"_WriteToFlashUsingControlEndpoint", [b](D& d) { d._WriteToFlash(0, b()); }},
      {"_ReadFromEepromIdPage", [](D& d) { d.ReadFromEepromIdPage(0, 4); }},
      {"_EraseEepromBytes", [](D& d) { d.EraseEepromBytes(0, 4); }},
      {"_WriteToI2cBusUsingControlEndpoint", [b](D& d) { d.WriteToI2cBus(b(), b()); }},
      {"_WriteToI2cBusUsingControlEndpoint", [b](D& d) { d._WriteToI2cBus(b(), b()); }},
      {"_ReadFromI2cBusUsingControlEndpoint", [b](D& d) { d._ReadFromI2cBus(0, b(), 1, 4); }},
      {"_ReadFromI2cBus2", [](D& d) { d.ReadFromI2cBus2(0xA1, 0, MvDeviceAddressSize::OneByte, 4); }},
      {"_WriteToI2cBus2", [b](D& d) { d.WriteToI2cBus2(0xA0, 0, MvDeviceAddressSize::OneByte, b()); }},
      {"_WriteFpgaImageToFlash", [b](D& d) { d.WriteFpgaImageToFlash({b()}, true); }},
      {"_WriteControllerImageToFlash", [b](D& d) { d.WriteControllerImageToFlash(b(), true); }},
      {"_InvalidateCurrentControllerBootImage", [](D& d) { d.InvalidateCurrentControllerBootImage(); }},
      {"_GetDebugStatus", [](D& d) { d.GetDebugStatus(); }},
      {"_WriteToEepromIdPage", [b](D& d) { d.WriteToEepromIdPage(0, b()); }},
      {"_WriteToEepromIdPage", [b](D& d) { d.WriteToEepromIdPage(0, b(), 2); }},
      {"_LockEepromIdPage", [](D& d) { d.LockEepromIdPage(); }},
      {"_UnlockEepromIdPage", [](D& d) { d.UnlockEepromIdPage(); }},
  };
}

// Generation 1.0 with the two job entry points recorded instead of run.
class RecordingGen1_1_0 : public ZqMorvaneProductionDeviceGen1_1_0 {
 public:
  using ZqMorvaneProductionDeviceGen1_1_0::ZqMorvaneProductionDeviceGen1_1_0;

  mutable std::vector<std::string> calls;

 protected:
  void _UpgradeFirmware(std::shared_ptr<ZqIoUtils::ArchiveReader> package, std::string fpgaPartName,
                        uint16_t componentMask, MvFlashEraseOption eraseOption) const override {
    calls.push_back("upgrade " + Identify(package) + " " + fpgaPartName + " " + std::to_string(componentMask) + " " +
                    std::to_string(static_cast<int>(eraseOption)));
  }
  void _WriteStaticConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader> archive, std::string articleIdentifier,
                                 std::string bomIdentifier, bool keepHostContext, bool anonymousHardware,
                                 std::string serialNumber, std::string articleNumber, std::string revisionNumber,
                                 uint16_t componentMask) const override {
    calls.push_back("static " + Identify(archive) + " [" + articleIdentifier + "] [" + bomIdentifier + "] " +
                    std::to_string(keepHostContext) + std::to_string(anonymousHardware) + " [" + serialNumber + "] [" +
                    articleNumber + "] [" + revisionNumber + "] " + std::to_string(componentMask));
  }

 public:
  std::shared_ptr<ZqIoUtils::ArchiveReader> package = Package();

 private:
  std::string Identify(const std::shared_ptr<ZqIoUtils::ArchiveReader>& archive) const {
    return archive == package ? "package" : archive ? "other" : "none";
  }
};

TEST(ZqMorvaneProductionDevice, AcceptsOnlyTheNamedDataLocations) {
  for (int value = 0; value < 256; ++value) {
    const bool named = (value >= 1 && value <= 9) || value == 32 || value == 33;
    EXPECT_EQ(Production::IsValidDataLocation(static_cast<Production::MvDataLocation2>(value)), named) << value;
  }
}

TEST(ZqMorvaneProductionDevice, CapabilitiesFollowTheGeneration) {
  struct Case {
    int minor;  // -1: the interface alone
    Capabilities expected;
  };
  const Case cases[] = {
      {-1, {false, false, false, false, false, false, false, false}},
      {0, {false, false, false, false, false, false, false, false}},
      {4, {true, true, true, true, true, false, false, false}},
      {7, {true, true, true, true, true, false, false, false}},
      {8, {true, true, true, true, true, false, false, false}},
      {10, {true, true, true, true, true, true, true, false}},
      {12, {true, true, true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "API 1." << c.minor);
    ZqProductionDeviceOverSimulatedArray setup(c.minor < 0 ? 0 : static_cast<uint8_t>(c.minor));
    std::shared_ptr<Production> device =
        c.minor < 0 ? std::make_shared<BareProductionDevice>(setup.driver) : setup.Create();
    // Constant answers: they hold while an upgrade runs and send nothing.
    setup.driver->_SetUpgradeInProgress(true);
    setup.array->ClearRequests();
    EXPECT_EQ(Capabilities::Of(*device), c.expected);
    EXPECT_TRUE(setup.array->Requests().empty());
    EXPECT_EQ(device->GetMorvaneDevice(), setup.driver);
    if (c.minor < 0) {
      EXPECT_FALSE(device->HasTaskConfig());
      EXPECT_FALSE(device->HasNodeMap());
      EXPECT_FALSE(device->HasFpgaConfig());
      EXPECT_FALSE(device->HasFpgaImage());
      EXPECT_FALSE(device->HasControllerImage());
    }
  }
}

TEST(ZqMorvaneProductionDevice, RefusesGatedOperationsWhileTheDriverUpgrades) {
  for (const uint8_t minor : {0, 4, 7, 8, 10, 12}) {
    SCOPED_TRACE(testing::Message() << "API 1." << int(minor));
    ZqProductionDeviceOverSimulatedArray setup(minor);
    const auto device = setup.Create();
    setup.driver->_SetUpgradeInProgress(true);
    setup.array->ClearRequests();
    for (const Call& c : kGatedCalls) {
      EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(*device); }), kZqMorvaneUpgradeRefusal) << c.name;
    }
    if (minor < 4) {
      for (const Call& c : kBaseOnlyGated) {
        EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(*device); }), kZqMorvaneUpgradeRefusal) << c.name;
      }
    }
    EXPECT_TRUE(setup.array->Requests().empty()) << "nothing was sent";
    EXPECT_EQ(device->GetMorvaneDevice(), setup.driver);
  }
}

TEST(ZqMorvaneProductionDevice, TheGateBelongsToTheSharedDriver) {
  ZqProductionDeviceOverSimulatedArray setup(0);
  const auto first = setup.Create();
  const auto second = setup.Create();
  setup.driver->_SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { second->GetUsbSpeed(); }), kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { setup.driver->GetDeviceStatus(); }), kZqMorvaneUpgradeRefusal);
  setup.driver->_SetUpgradeInProgress(false);
  EXPECT_EQ(first->GetUsbSpeed(), MvUsbSpeedSuper);
  EXPECT_EQ(second->GetUsbSpeed(), MvUsbSpeedSuper);
}

TEST(ZqMorvaneProductionDevice, NotSupportedNamesTheOperationAndSendsNothing) {
  ZqProductionDeviceOverSimulatedArray setup(0);
  BareProductionDevice device(setup.driver);
  setup.array->ClearRequests();
  // Refused before the gate: the answer is the same while an upgrade runs.
  for (const bool upgrading : {false, true}) {
    setup.driver->_SetUpgradeInProgress(upgrading);
    for (const auto& c : BareProductionDevice::NotSupportedCases()) {
      EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(device); }), NotSupported(c.name)) << c.name << " " << upgrading;
    }
  }
  setup.driver->_SetUpgradeInProgress(false);
  for (const auto& c : BareProductionDevice::RoutedCases()) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(device); }), NotSupported(c.name)) << c.name;
  }
  EXPECT_TRUE(setup.array->Requests().empty());
}

TEST(ZqMorvaneProductionDevice, GenerationsLeaveLaterOperationsNotSupported) {
  struct Case {
    const char* name;
    int suppliedFrom;  // the first API minor whose generation supplies the operation
    std::function<void(Production&)> call;
  };
  const Case cases[] = {
      {"TriggerControllerBootSequenceRetry", 4, [](Production& d) { d.TriggerControllerBootSequenceRetry(); }},
      {"GetDeviceNodeList", 4, [](Production& d) { d.GetDeviceNodeList(); }},
      {"WriteFpgaImageToRam", 4, [](Production& d) { d.WriteFpgaImageToRam({Block({1})}); }},
      {"RegisterUpdateLock", 10, [](Production& d) { d.RegisterUpdateLock(); }},
      {"RegisterUpdateUnlock", 10, [](Production& d) { d.RegisterUpdateUnlock(); }},
      {"GetFpgaRegisterList", 10, [](Production& d) { d.GetFpgaRegisterList(); }},
      {"GetProtoAutoExposureCalculations", 12, [](Production& d) { d.GetProtoAutoExposureCalculations(); }},
  };
  for (const uint8_t minor : {0, 4, 7, 8, 10}) {
    ZqProductionDeviceOverSimulatedArray setup(minor);
    const auto device = setup.Create();
    setup.array->ClearRequests();
    for (const Case& c : cases) {
      if (minor >= c.suppliedFrom) continue;
      EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(*device); }), NotSupported(c.name)) << c.name << " at 1." << int(minor);
    }
    EXPECT_TRUE(setup.array->Requests().empty());
  }
}

// Every generation supplies the diagnostics of generation 1.0; the gated ones refuse while an
// upgrade runs and send nothing then. The raw-stream operations are not gated.
TEST(ZqMorvaneProductionDevice, DiagnosticsOfEveryGenerationPassTheGate) {
  struct Case {
    const char* name;
    std::function<void(Production&)> call;
  };
  const Case cases[] = {
      {"SetUsbSpeed", [](Production& d) { d.SetUsbSpeed(MvUsbSpeedHigh); }},
      {"GetTaskDataList", [](Production& d) { d.GetTaskDataList(); }},
      {"GetTaskData", [](Production& d) { d.GetTaskData(1); }},
      {"TriggerBootSequence", [](Production& d) { d.TriggerBootSequence(); }},
      {"GetDeviceUsbBootLogStatistics", [](Production& d) { d.GetDeviceUsbBootLogStatistics(); }},
      {"GetDebugStatus", [](Production& d) { d.GetDebugStatus(); }},
  };
  for (const uint8_t minor : {0, 4, 10, 12}) {
    ZqProductionDeviceOverSimulatedArray setup(minor);
    const auto device = setup.Create();
    setup.driver->_SetUpgradeInProgress(true);
    setup.array->ClearRequests();
    for (const Case& c : cases) {
      EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(*device); }), kZqMorvaneUpgradeRefusal)
          << c.name << " at 1." << int(minor);
    }
    EXPECT_TRUE(setup.array->Requests().empty());
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device->StopRawStreaming(); }),
              (ZqMorvaneThrown{"ZqException", "Not currently streaming.", 0}));
  }
}

TEST(ZqMorvaneProductionDevice, SwitchToStateIsDroppedFromGeneration1_4) {
  for (const uint8_t minor : {4, 7, 8, 10, 12}) {
    SCOPED_TRACE(testing::Message() << "API 1." << int(minor));
    ZqProductionDeviceOverSimulatedArray setup(minor);
    const auto device = setup.Create();
    setup.array->ClearRequests();
    device->SwitchToState(MvControllerState::Streaming);
    setup.driver->_SetUpgradeInProgress(true);
    device->SwitchToState(MvControllerState::StreamingStopped);
    EXPECT_TRUE(setup.array->Requests().empty());
  }

  ZqProductionDeviceOverSimulatedArray setup(0);
  const auto device = setup.Create();
  setup.array->ClearRequests();
  device->SwitchToState(MvControllerState::Streaming);
  const auto switches = setup.array->Requests(0xB0);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].request.requestType, 0x40);
  EXPECT_EQ(switches[0].request.value, 0);
  EXPECT_EQ(switches[0].request.index, 5);
  EXPECT_EQ(switches[0].request.timeoutMs, 1000u);
  setup.driver->_SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->SwitchToState(MvControllerState::StreamingStopped); }),
            kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(setup.array->Requests(0xB0).size(), 1u);
}

TEST(ZqMorvaneProductionDevice, JobEntryPointsPassTheirArgumentsAndMasks) {
  ZqProductionDeviceOverSimulatedArray setup(0);
  RecordingGen1_1_0 device(setup.driver);
  device.UpgradeFirmware(device.package, "XC7A50T");
  device.MockWriteFirmwareConfiguration(device.package, "XC6SLX100");
  device.WriteStaticConfiguration(device.package, "article", "bom", true, false, "serial", "number", "rev");
  device.WriteStaticConfiguration(nullptr, "", "", false, true, "", "", "");
  device.MockWriteStaticConfiguration(device.package, "article", "bom");
  EXPECT_EQ(device.calls, (std::vector<std::string>{
                              "upgrade package XC7A50T 65535 1",
                              "upgrade package XC6SLX100 28 2",
                              "static package [article] [bom] 10 [serial] [number] [rev] 65535",
                              "static none [] [] 01 [] [] [] 65535",
                              "static package [article] [bom] 00 [] [] [] 768",
                          }));

  // The firmware entry points and the static configuration write pass the gate; the mock static
  // write is refused by the run's busy guard instead.
  device.calls.clear();
  setup.driver->_SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.UpgradeFirmware(device.package, "part"); }), kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.MockWriteFirmwareConfiguration(device.package, "part"); }),
            kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device.WriteStaticConfiguration(device.package, "a", "b", false, false, "", "", ""); }),
      kZqMorvaneUpgradeRefusal);
  device.MockWriteStaticConfiguration(device.package, "a", "b");
  EXPECT_EQ(device.calls, (std::vector<std::string>{"static package [a] [b] 00 [] [] [] 768"}));
}

TEST(ZqMorvaneProductionDevice, ForceDeviceVersionRecheckReadsTheArrayAgain) {
  ZqProductionDeviceOverSimulatedArray setup(0);
  const auto device = setup.Create();
  setup.array->version.apiMinor = 3;
  setup.array->version.serialNumber = "SN-0002";
  setup.array->ClearRequests();
  const MvVersion version = device->ForceDeviceVersionRecheck();
  EXPECT_EQ(setup.array->Requests(0xAA).size(), 1u);
  EXPECT_EQ(version.api.GetMinor(), 3);
  EXPECT_EQ(version.serialNumber, "SN-0002");
  EXPECT_EQ(setup.driver->GetDeviceVersion().serialNumber, "SN-0002") << "the driver keeps the new record";
  EXPECT_EQ(setup.array->Requests(0xAA).size(), 1u);
}

TEST(ZqMorvaneProductionDevice, ForwardsToTheDriversStoredDataReaders) {
  // Erased memories: the checked readers refuse the unknown map version, the raw ones decode it.
  ZqProductionDeviceOverSimulatedArray setup(0);
  const auto device = setup.Create();
  auto refusal = [](const char* map) {
    return ZqMorvaneThrown{"MvException", std::string("Stored ") + map + " data map version is new and unknown.", -2};
  };
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetStaticDataMap(); }), refusal("static"));
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetDynamicDataMap(); }), refusal("dynamic"));
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetEepromDataMap(); }), refusal("EEPROM"));
  EXPECT_NE(device->GetRawStaticDataMap(), nullptr);
  EXPECT_NE(device->GetRawDynamicDataMap(), nullptr);
  EXPECT_NE(device->GetRawEepromDataMap(), nullptr);

  setup.array->requests.flash[0x1234] = 0x5A;
  setup.array->requests.eeprom[0x20] = 0xA5;
  EXPECT_EQ(Bytes(device->ReadFromFlash(0x1233, 3)), (std::vector<uint8_t>{0xFF, 0x5A, 0xFF}));
  EXPECT_EQ(Bytes(device->ReadFromEeprom(0x20, 2)), (std::vector<uint8_t>{0xA5, 0xFF}));
  device->WriteToEeprom(0x30, Block({1, 2}));
  EXPECT_EQ(setup.array->requests.eeprom[0x30], 1);
  EXPECT_EQ(setup.array->requests.eeprom[0x31], 2);
}

TEST(ZqMorvaneProductionDevice, WriteToEepromWithRetriesWritesNothingForZeroAttempts) {
  ZqProductionDeviceOverSimulatedArray setup(0);
  const auto device = setup.Create();
  setup.array->ClearRequests();
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->WriteToEepromWithRetries(0x40, Block({7, 8}), 0); }), ZqMorvaneThrown{});
  EXPECT_TRUE(setup.array->Requests().empty());
  EXPECT_EQ(setup.array->requests.eeprom[0x40], 0xFF);

  device->WriteToEepromWithRetries(0x40, Block({7, 8}), 1);
  EXPECT_EQ(setup.array->Requests(0xD0).size(), 1u);
  EXPECT_EQ(setup.array->requests.eeprom[0x40], 7);
}

TEST(ZqMorvaneProductionDevice, TheProtectedDebugLogStillPassesTheDriversGate) {
  ZqProductionDeviceOverSimulatedArray setup(0);
  BareProductionDevice device(setup.driver);
  setup.driver->_SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.DebugLog(); }), kZqMorvaneUpgradeRefusal);
}

TEST(ZqMorvaneProductionDevice, ControllerImageOfAnEmptyStreamIsRefused) {
  auto stream = std::make_shared<ZqBufferIoStream>(std::shared_ptr<const ZqDataBlock>(Block({})));
  EXPECT_EQ(ZqMorvaneThrownBy([&] { Production::GetControllerBinaryImage(stream); }).text, "Reading zero bytes.");
}

}  // namespace

}  // namespace zq_morvane_production_device_interface_test
