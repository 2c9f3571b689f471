#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/io/ZqIoUtils.h>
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
using ZqUsbDebugCommands::RequireReadableFile;
using ZqUsbDebugCommands::Success;

// The part name of the array's first FPGA.
std::string FirstFpgaPartName(const ZqUsbMicrophoneArrayGen1& array) {
  const auto fpgas = array.GetArrayDescription().GetComponents(ArrayDescription::Component::Fpga);
  if (fpgas.empty()) throw std::runtime_error("Device config is not properly loaded");
  return fpgas.front().partName;
}

}  // namespace

namespace ZqUsbDebugCommands {

void AddConfigurationCommands(Table& table, ZqUsbMicrophoneArrayGen1* array) {
  auto add = [&table](const std::string& name, std::string description, ZqUsbDebugMicArrayGen1::Handler handler) {
    table[name] = {std::move(handler), std::move(description)};
  };

  add("prepareFullStreaming",
      "Prepare the default application streaming configuration. setupFPGA flag to enable streaming or not, default "
      "is 'true'",
      [array](ZqKeyValueList parameters) {
        const bool setupFpga = parameters.GetDefault("setupFPGA", true).GetBoolean();
        array->SetupForDebugging(setupFpga);
        return Success();
      });
  for (const bool mock : {true, false}) {
    add(mock ? "mockWriteFirmwareConfiguration" : "writeFirmwareConfiguration",
        mock ? "Mock-write firmware package, applying only the configuration bits. Parameters: 'firmwarePackagePath' "
               "to the firmware package file"
             : "Write firmware package. Parameters: 'firmwarePackagePath' to the firmware package file",
        [array, mock](ZqKeyValueList parameters) {
          const std::string path = ReadableFilePath(parameters, "firmwarePackagePath");
          const auto archive = ZqIoUtils::OpenZipArchive(path);
          const std::string fpgaPartName = FirstFpgaPartName(*array);
          const auto production = MakeProductionDevice(*array);
          if (mock) {
            production->MockWriteFirmwareConfiguration(archive, fpgaPartName);
          } else {
            production->UpgradeFirmware(archive, fpgaPartName);
          }
          return Success();
        });
  }
  add("mockWriteStaticConfiguration",
      "Mock-write static configuration, applying only the bits necessary to the USB controller. Parameters: "
      "'staticConfigurationPath' to the static configuration file, 'articleIdentifier' and 'bomIdentifier' matching "
      "the static configuration to be applied",
      [array](ZqKeyValueList parameters) {
        const std::string path = parameters.Get("staticConfigurationPath").GetString();
        const std::string article = parameters.Get("articleIdentifier").GetString();
        const std::string bom = parameters.Get("bomIdentifier").GetString();
        RequireReadableFile("staticConfigurationPath", path);
        const auto archive = ZqIoUtils::OpenZipArchive(path);
        MakeProductionDevice(*array)->MockWriteStaticConfiguration(archive, article, bom);
        return Success();
      });
  add("writeStaticConfiguration",
      "write static configuration, applying only the bits necessary to the USB controller. Parameters: "
      "'staticConfigurationPath' to the static configuration file, 'articleIdentifier' and 'bomIdentifier' matching "
      "the static configuration to be applied, keepHostContext, anonymousHardware if vendorId should be brellix or "
      "anonymous, serialNumber device serial number as string, articleNumber, revisionNumber",
      [array](ZqKeyValueList parameters) {
        const std::string path = parameters.Get("staticConfigurationPath").GetString();
        const std::string article = parameters.Get("articleIdentifier").GetString();
        const std::string bom = parameters.Get("bomIdentifier").GetString();
        const bool keepHostContext = parameters.Get("keepHostContext").GetBoolean();
        const bool anonymousHardware = parameters.Get("anonymousHardware").GetBoolean();
        const std::string serialNumber = parameters.Get("serialNumber").GetString();
        const std::string articleNumber = parameters.Get("articleNumber").GetString();
        const std::string revisionNumber = parameters.Get("revisionNumber").GetString();
        RequireReadableFile("staticConfigurationPath", path);
        const auto archive = ZqIoUtils::OpenZipArchive(path);
        MakeProductionDevice(*array)->WriteStaticConfiguration(
            archive, article, bom, keepHostContext, anonymousHardware, serialNumber, articleNumber, revisionNumber);
        return Success();
      });
  add("triggerControllerBootSequenceRetry", "Signal the USB controller to retry it's boot sequence",
      [array](ZqKeyValueList) {
        MakeProductionDevice(*array)->TriggerControllerBootSequenceRetry();
        return Success();
      });
  add("getRegisterMap", "Get the array register map.",
      [array](ZqKeyValueList) { return array->GetMorvaneDevice()->GetRegisterMapAsKeyValueList(); });
  add("getEndpointStatistics", "Get the array libusb statistics.", [array](ZqKeyValueList) {
    ZqValueList records;
    for (const auto& record : array->GetMorvaneDevice()->GetUsbDevice()->GetEndpointStatistics()) {
      records.push_back(ZqKeyValueList{{"transferCount", static_cast<long long>(record.transferCount.load())},
                                       {"byteCount", static_cast<long long>(record.byteCount.load())},
                                       {"errorCount", static_cast<long long>(record.errorCount.load())},
                                       {"endpointAddress", static_cast<long long>(record.endpointAddress)},
                                       {"endpointDirectionIn", record.endpointDirectionIn}});
    }
    return ZqKeyValueList{{"endpointStatistics", records}};
  });
}

}  // namespace ZqUsbDebugCommands
