#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/array/usb/protocol/MvExtendedDeviceStatus.h>
#include <zqf/array/usb/protocol/MvFpgaDeviceStatus.h>
#include <zqf/array/usb/protocol/MvLogDecoder.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "ZqUsbDebugCommands.h"

namespace {

using Table = ZqUsbDebugMicArrayGen1::CommandTable;
using ZqUsbDebugCommands::MakeProductionDevice;
using ZqUsbDebugCommands::ReadableFilePath;
using ZqUsbDebugCommands::Success;

ZqValue DeviceNumber(uint64_t value) { return ZqValue(static_cast<long long>(value)); }

// The six counters of one DMA buffer, as both status commands report them.
template <typename Dma>
ZqKeyValueList DmaCounters(const Dma& dma) {
  return ZqKeyValueList{{"gpifOverflowCount", DeviceNumber(dma.gpifOverflowCount)},
                        {"gpifUnderflowCount", DeviceNumber(dma.gpifUnderflowCount)},
                        {"outgoingBufferCount", DeviceNumber(dma.outgoingBufferCount)},
                        {"outgoingBufferAbortCount", DeviceNumber(dma.outgoingBufferAbortCount)},
                        {"outgoingBufferErrorCount", DeviceNumber(dma.outgoingBufferErrorCount)},
                        {"outgoingBufferSuspendCount", DeviceNumber(dma.outgoingBufferSuspendCount)}};
}

template <typename Buffers>
ZqValueList DmaList(const Buffers& buffers) {
  ZqValueList list;
  for (const auto& dma : buffers) list.push_back(DmaCounters(dma));
  return list;
}

// One EEPROM flag: the map member and whether "enabled" is its inverse.
struct EepromFlag {
  const char* setter;
  const char* getter;
  const char* setterText;
  const char* getterText;
  bool EepromDataMap::*flag;
  bool inverted;
};

const EepromFlag kEepromFlags[] = {
    {"setFPGABootingEnabled", "getFPGABootingEnabled", "Set fpga booting enabled. Boolean parameter: 'enabled'.",
     "Get fpga booting enabled. Boolean parameter: 'enabled'.", &EepromDataMap::fpgaBootDisabled, true},
    {"setTaskConfigEnabled", "getTaskConfigEnabled", "Set fpga task config enabled. Boolean parameter: 'enabled'.",
     "Get fpga task config enabled. Boolean parameter: 'enabled'.", &EepromDataMap::taskConfigBootDisabled, true},
    {"setDebugLoggingEnabled", "getDebugLoggingEnabled", "Set debug logging enabled. Boolean parameter: 'enabled'.",
     "Get debug logging enabled. Boolean parameter: 'enabled'.", &EepromDataMap::debugLogging, false},
    {"setAnonymousUSBVendorIdEnabled", "getAnonymousUSBVendorIdEnabled",
     "Set anonymous usb vendor ID enabled. Boolean parameter: 'enabled'.",
     "Get anonymous usb vendor ID enabled. Boolean parameter: 'enabled'.", &EepromDataMap::anonymousHardware, false},
};

ZqMorvaneProductionDevice::MvFpgaImage ReadFpgaImageFile(const std::string& path) {
  return ZqMorvaneProductionDevice::GetFpgaBinaryImage(ZqFileIoStream::Open(path, ZqStream::Mode::Read), path);
}

ZqKeyValueList DebugStatusReply(const ZqMorvaneProductionDevice::MvDebugStatus& s) {
  return ZqKeyValueList{{"runtimeErrorCountTotal", DeviceNumber(s.runtimeErrorCountTotal)},
                        {"runtimeErrorCountSinceLast", DeviceNumber(s.runtimeErrorCountSinceLast)},
                        {"runtimeWarningCountTotal", DeviceNumber(s.runtimeWarningCountTotal)},
                        {"runtimeWarningCountSinceLast", DeviceNumber(s.runtimeWarningCountSinceLast)},
                        {"usb3PhyErrorCountTotal", DeviceNumber(s.usb3PhyErrorCountTotal)},
                        {"usb3PhyErrorCountSinceLast", DeviceNumber(s.usb3PhyErrorCountSinceLast)},
                        {"usb3LinkErrorCountTotal", DeviceNumber(s.usb3LinkErrorCountTotal)},
                        {"usb3LinkErrorCountSinceLast", DeviceNumber(s.usb3LinkErrorCountSinceLast)},
                        {"gpifErrorCountTotal", DeviceNumber(s.gpifErrorCountTotal)},
                        {"gpifErrorCountSinceLast", DeviceNumber(s.gpifErrorCountSinceLast)},
                        {"totalDebugLogEntryCount", DeviceNumber(s.totalDebugLogEntryCount)},
                        {"nodeCount", DeviceNumber(s.nodeCount)},
                        {"dataReferenceCount", DeviceNumber(s.dataReferenceCount)},
                        {"taskCount", DeviceNumber(s.taskCount)},
                        {"bootSequenceCount", DeviceNumber(s.bootSequenceCount)},
                        {"microphoneCount", DeviceNumber(s.microphoneCount)},
                        {"dmaBuffers", DmaList(s.dmaBuffers)},
                        {"sysCallLockWaitCount", DeviceNumber(s.sysCallLockWaitCount)},
                        {"sysCallLockTakenCount", DeviceNumber(s.sysCallLockTakenCount)},
                        {"sysCallLockTimeoutCount", DeviceNumber(s.sysCallLockTimeoutCount)},
                        {"flashWriteChecksumFailCountTotal", DeviceNumber(s.flashWriteChecksumFailCountTotal)},
                        {"flashWriteChecksumFailCountSinceLast", DeviceNumber(s.flashWriteChecksumFailCountSinceLast)}};
}

ZqKeyValueList ExtendedStatusReply(const MvExtendedDeviceStatus& s) {
  ZqKeyValueList reply;
  if (s.isControllerStatusValid) {
    reply.Add(
        {"controller",
         ZqKeyValueList{{"runtimeErrorCountTotal", DeviceNumber(s.runtimeErrorCountTotal)},
                        {"runtimeErrorCountSinceLast", DeviceNumber(s.runtimeErrorCountSinceLast)},
                        {"runtimeWarningCountTotal", DeviceNumber(s.runtimeWarningCountTotal)},
                        {"runtimeWarningCountSinceLast", DeviceNumber(s.runtimeWarningCountSinceLast)},
                        {"usb3PhyErrorCountTotal", DeviceNumber(s.usb3PhyErrorCountTotal)},
                        {"usb3PhyErrorCountSinceLast", DeviceNumber(s.usb3PhyErrorCountSinceLast)},
                        {"usb3LinkErrorCountTotal", DeviceNumber(s.usb3LinkErrorCountTotal)},
                        {"usb3LinkErrorCountSinceLast", DeviceNumber(s.usb3LinkErrorCountSinceLast)},
                        {"controllerGpifErrorCountTotal", DeviceNumber(s.controllerGpifErrorCountTotal)},
                        {"controllerGpifErrorCountSinceLast", DeviceNumber(s.controllerGpifErrorCountSinceLast)},
                        {"dmaStatistics", DmaList(s.dmaStatistics)},
                        {"flashWriteChecksumFailCountTotal", DeviceNumber(s.flashWriteChecksumFailCountTotal)},
                        {"flashWriteChecksumFailCountSinceLast", DeviceNumber(s.flashWriteChecksumFailCountSinceLast)},
                        {"usbSpeed", DeviceNumber(s.usbSpeed)},
                        {"isFpgaLoaded", s.isFpgaLoaded},
                        {"isBootSequenceComplete", s.isBootSequenceComplete},
                        {"isDeviceUpgrading", s.isDeviceUpgrading},
                        {"isFpgaUploadEndpointUp", s.isFpgaUploadEndpointUp},
                        {"isDataCommEndpointsUp", s.isDataCommEndpointsUp},
                        {"isStreamingEndpointsUp", s.isStreamingEndpointsUp},
                        {"isIsoStreamingEndpoints", s.isIsoStreamingEndpoints}}});
  }
  if (s.isFpgaStatusValid) {
    ZqKeyValueList fpga{{"data is encoded", s.isDataEncoded}, {"data is register dump", s.isDataRegisterDump}};
    if (s.isDataEncoded) {
      ZqValueList entries;
      for (const MvFpgaStatusEntry& entry : ZqMorvaneDevice::GetDecodedFpgaDeviceStatusList(s.fpgaStatusData)) {
        entries.push_back(
            ZqKeyValueList{{"registerId", DeviceNumber(entry.id)}, {"registerName", entry.name}, {"data", entry.data}});
      }
      fpga.Add({"data", entries});
    } else if (s.isDataRegisterDump) {
      fpga.Add({"data", s.fpgaStatusData});
    }
    reply.Add({"fpga", fpga});
  }
  return reply;
}

const char* DebugLogType(uint32_t kind) {
  if (kind == 1) return "error";
  if (kind == 4) return "warning";
  return "info";
}

}  // namespace

namespace ZqUsbDebugCommands {

void AddDeviceCommands(Table& table, ZqUsbMicrophoneArrayGen1* array, bool fpgaImageToRam) {
  auto add = [&table](const std::string& name, std::string description, ZqUsbDebugMicArrayGen1::Handler handler) {
    table[name] = {std::move(handler), std::move(description)};
  };

  add("setUsbSpeed",
      "Set usb speed to either 'high' (2.0) or 'super' (3.0). Parameter 'speed' is required. A rediscovery of the "
      "array is required after this api",
      [array](ZqKeyValueList parameters) {
        const std::string speed = parameters.Get("speed").GetString();
        const auto production = MakeProductionDevice(*array);
        if (speed == "high") {
          production->SetUsbSpeed(MvUsbSpeedHigh);
        } else if (speed == "super") {
          production->SetUsbSpeed(MvUsbSpeedSuper);
        } else {
          throw std::runtime_error("Unknown speed: '" + speed + "'");
        }
        return Success();
      });
  add("getUsbSpeed", "Get usb speed as either 'high' (2.0) or 'super' (3.0).", [array](ZqKeyValueList) {
    const MvUsbSpeed code = MakeProductionDevice(*array)->GetUsbSpeed();
    return ZqKeyValueList{{"speed", code == MvUsbSpeedSuper ? "super" : code == MvUsbSpeedHigh ? "high" : "unknown"}};
  });
  for (const EepromFlag& flag : kEepromFlags) {
    add(flag.setter, flag.setterText, [array, flag](ZqKeyValueList parameters) {
      const bool enabled = parameters.Get("enabled").GetBoolean();
      const auto production = MakeProductionDevice(*array);
      auto map = std::make_shared<EepromDataMap>(*production->GetEepromDataMap());
      (*map).*flag.flag = flag.inverted ? !enabled : enabled;
      production->SetEepromDataMap(map);
      return Success();
    });
    add(flag.getter, flag.getterText, [array, flag](ZqKeyValueList) {
      const bool stored = (*MakeProductionDevice(*array)->GetEepromDataMap()).*flag.flag;
      return ZqKeyValueList{{"enabled", flag.inverted ? !stored : stored}};
    });
  }
  add("writeUsbControllerImageToFlash",
      "Write usb controller image to Flash. Parameter: 'usbControllerImagePath' to the firmware file",
      [array](ZqKeyValueList parameters) {
        const std::string path = ReadableFilePath(parameters, "usbControllerImagePath");
        const auto production = MakeProductionDevice(*array);
        const auto image =
            ZqMorvaneProductionDevice::GetControllerBinaryImage(ZqFileIoStream::Open(path, ZqStream::Mode::Read));
        production->ClearFlashProtection();
        production->WriteControllerImageToFlash(image, false);
        return Success();
      });
  add("writeFPGAImageToFlash", "Write FPGA image to Flash. Parameter: 'fpgaImagePath' to the firmware file",
      [array](ZqKeyValueList parameters) {
        const std::string path = ReadableFilePath(parameters, "fpgaImagePath");
        const auto image = ReadFpgaImageFile(path);
        const auto production = MakeProductionDevice(*array);
        production->ClearFlashProtection();
        production->WriteFpgaImageToFlash(image, false);
        return Success();
      });
  if (fpgaImageToRam) {
    add("writeFPGAImageToRAM", "Write FPGA image to RAM. Parameter: 'fpgaImagePath' to the firmware file",
        [array](ZqKeyValueList parameters) {
          const std::string path = ReadableFilePath(parameters, "fpgaImagePath");
          const auto production = MakeProductionDevice(*array);
          const auto image = ReadFpgaImageFile(path);
          const std::shared_ptr<ZqUsbDevice> usb = array->GetMorvaneDevice()->GetUsbDevice();
          const std::shared_ptr<ZqUsbInterface> interface = usb->GetInterface(0);
          usb->ClaimInterface(interface);
          try {
            production->WriteFpgaImageToRam(image);
          } catch (...) {
            usb->ReleaseInterface(interface);
            throw;
          }
          usb->ReleaseInterface(interface);
          array->ResetArrayInformation();
          return Success();
        });
  }
  add("getDebugStatus", "Get debug status.",
      [array](ZqKeyValueList) { return DebugStatusReply(MakeProductionDevice(*array)->GetDebugStatus()); });
  add("getCypressUsbLog", "Get Cypress usb log, from the cypress framework.", [array](ZqKeyValueList) {
    ZqValueList log;
    for (const MvBootLogEntry& entry : array->GetMorvaneDevice()->GetDeviceUsbBootLog()) {
      log.push_back(ZqKeyValueList{{"value", DeviceNumber(entry.code)}, {"description", entry.text}});
    }
    return ZqKeyValueList{{"log", log}};
  });
  add("getDebugLog", "Get debug log. Parameter 'full' to true if you want the full log.",
      [array](ZqKeyValueList parameters) {
        const bool full = parameters.GetDefault("full", false).GetBoolean();
        ZqValueList log;
        for (const MvDebugLogEntry& entry : MakeProductionDevice(*array)->GetDebugLog(full)) {
          log.push_back(ZqKeyValueList{{"type", DebugLogType(entry.type)},
                                       {"description", entry.description},
                                       {"value", ZqValue(static_cast<long long>(static_cast<int32_t>(entry.value)))},
                                       {"internalError", DeviceNumber(entry.internalError ? 1 : 0)},
                                       {"cascadeError", DeviceNumber(entry.cascadeError ? 1 : 0)},
                                       {"errorData", DeviceNumber(entry.errorData ? 1 : 0)},
                                       {"filename", entry.filename},
                                       {"line", DeviceNumber(entry.line)}});
        }
        return ZqKeyValueList{{"log", log}};
      });
  add("getExtendedDeviceStatus", "Get extended device status.",
      [array](ZqKeyValueList) { return ExtendedStatusReply(array->GetMorvaneDevice()->GetExtendedDeviceStatus()); });
}

}  // namespace ZqUsbDebugCommands
