#pragma once

// What a simulated generation-1 USB array keeps and offers beyond the protocol simulation of
// ZqSimulatedArray.h: its device configuration (the node map of its parts) in flash, its host
// context in EEPROM, the tasks of its FPGA, sensor inputs and cameras, its USB configurations
// with the streaming endpoints, and the array object made over it.

#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/video/ZqMipiVideoCameraDiscovery.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "array/usb/driver/ZqSimulatedArray.h"
#include "camera/lens/ZqLensLists.h"

// Part numbers of the simulated array's parts.
namespace ZqSimulatedUsbArrayParts {
constexpr uint16_t kFpga = 0;
constexpr uint16_t kImu = 2;  // accelerometer, gyroscope and temperature
constexpr uint16_t kMagnetometer = 3;
constexpr uint16_t kOv5640 = 5;
constexpr uint16_t kGpio = 7;
constexpr uint16_t kGps = 8;
constexpr uint16_t kTemperature = 9;
constexpr uint16_t kOv9724 = 32;
constexpr uint16_t kMicrophone = 100;
}  // namespace ZqSimulatedUsbArrayParts

// The node map of a device configuration in its binary form (a zip archive whose "data" entry
// holds it). It starts with four microphones, the FPGA and an OV5640 camera, each instance 0;
// tests add what they need. The description reader needs a microphone part and a camera.
class ZqSimulatedUsbArrayDescription {
 public:
  ZqSimulatedUsbArrayDescription() {
    for (int i = 0; i < 4; ++i)
      Add("INMP421", "Microphone", ZqSimulatedUsbArrayParts::kMicrophone, i, "M" + std::to_string(i));
    Add("XC7A35T", "FPGA", ZqSimulatedUsbArrayParts::kFpga, 0, "FPGA");
    Add("OV5640", "Camera", ZqSimulatedUsbArrayParts::kOv5640, 0, "Front");
  }
  // Without the FPGA or with another camera the tests build the description anew.
  static ZqSimulatedUsbArrayDescription MicrophonesOnly() { return ZqSimulatedUsbArrayDescription(0); }

  // One instance of a part (the part's class, number and sub-class are those of its first
  // instance); bus and device address -1 leave them out.
  ZqSimulatedUsbArrayDescription& Add(const std::string& part, const std::string& className, int64_t id,
                                      int64_t instanceId, const std::string& instanceName, int64_t bus = -1,
                                      int64_t device = -1, const std::string& sub = "") {
    if (!mTypes.HasKey(part)) {
      ZqKeyValueList type{{"Class", className}, {"ID", ZqValue(static_cast<double>(id))}};
      if (!sub.empty()) type.Add({"Sub", sub});
      mTypes.Add({part, ZqValue(type)});
    }
    ZqKeyValueList instance{{"PartName", part},
                            {"InstanceId", ZqValue(static_cast<double>(instanceId))},
                            {"InstanceName", instanceName},
                            {"Coordinates", ZqValue(ZqKeyValueList{{"x", 0.0}, {"y", 0.0}, {"z", 0.0}})}};
    if (bus >= 0) instance.Add({"BusAddress", ZqValue(static_cast<double>(bus))});
    if (device >= 0) instance.Add({"DeviceAddress", ZqValue(static_cast<double>(device))});
    mComponents.Add(ZqValue(instance));
    return *this;
  }
  // The accelerometer, gyroscope and temperature sensor of one motion sensor instance.
  ZqSimulatedUsbArrayDescription& AddImu(int64_t instanceId, int64_t bus, int64_t device) {
    return Add("LSM9DS1-AG", "Motionsensor-9axis", ZqSimulatedUsbArrayParts::kImu, instanceId,
               "IMU" + std::to_string(instanceId), bus, device);
  }
  ZqSimulatedUsbArrayDescription& AddMagnetometer(int64_t instanceId, int64_t bus, int64_t device) {
    return Add("LSM9DS1-M", "Motionsensor-9axis", ZqSimulatedUsbArrayParts::kMagnetometer, instanceId,
               "Mag" + std::to_string(instanceId), bus, device, "#Magnetometer");
  }
  ZqSimulatedUsbArrayDescription& AddGpioInput(int64_t instanceId) {
    return Add("GPIO-input", "GPIO", ZqSimulatedUsbArrayParts::kGpio, instanceId, "In" + std::to_string(instanceId));
  }

  std::shared_ptr<ZqDataBlock> Block() const {
    const ZqKeyValueList top{
        {"node_map",
         ZqValue(ZqKeyValueList{{"ComponentList", ZqValue(mComponents)}, {"ComponentTypes", ZqValue(mTypes)}})},
        {"arrayGeometry",
         ZqValue(ZqKeyValueList{
             {"outline", ZqValue(ZqKeyValueList{{"circle", ZqValue(ZqKeyValueList{{"radius", 0.2}})}})}})}};
    auto archive = ZqIoUtils::CreateZipArchive();
    archive->AddData("data", ZqBinaryWriter::WriteKeyValueList(top));
    const std::shared_ptr<const ZqDataBlock> zip = archive->Finalize();
    return ZqHeapDataBlock::CreateByCopyingData(zip->Data(), zip->Size());
  }

 private:
  explicit ZqSimulatedUsbArrayDescription(int) {
    for (int i = 0; i < 4; ++i)
      Add("INMP421", "Microphone", ZqSimulatedUsbArrayParts::kMicrophone, i, "M" + std::to_string(i));
  }

  ZqValueList mComponents;
  ZqKeyValueList mTypes;
};

namespace ZqSimulatedUsbArray {

constexpr uint32_t kDeviceConfigSector = 0x10;
constexpr uint32_t kHostContextOffset = 0x1000;
// The production log lies before the host context: 15 entries of 256 bytes.
constexpr uint32_t kProductionLogOffset = 0x100;
constexpr uint32_t kProductionLogEntryBytes = 256;

inline void PutLittleEndian(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The device configuration in flash with the static data map that names it.
inline void PutDeviceConfig(ZqSimulatedArrayController& array, const ZqDataBlock& config) {
  std::vector<uint8_t> map(ZqMorvaneDataMaps::kStaticMapBytes, 0);
  PutLittleEndian(map, 0, ZqMorvaneDataMaps::kStaticMapBytes, 2);
  PutLittleEndian(map, 2, 0x0100, 2);
  PutLittleEndian(map, 20, kDeviceConfigSector, 4);
  PutLittleEndian(map, 24, static_cast<uint32_t>(config.Size()), 4);
  auto& flash = array.requests.flash;
  std::copy(map.begin(), map.end(), flash.begin() + ZqMorvaneDataMaps::kStaticMapFlashAddress);
  const auto* bytes = static_cast<const uint8_t*>(config.Data());
  std::copy(bytes, bytes + config.Size(), flash.begin() + kDeviceConfigSector * ZqMorvaneDataMaps::kSectorBytes);
}

// An EEPROM data map with or without a host context (with one, its encoded bytes) and an empty
// production log.
inline void PutHostContext(ZqSimulatedArrayController& array, const ZqMorvaneHostContext* context) {
  const std::shared_ptr<ZqDataBlock> blob = context ? context->Encode() : nullptr;
  std::vector<uint8_t> map(ZqMorvaneDataMaps::kEepromMapBytes, 0);
  PutLittleEndian(map, 0, ZqMorvaneDataMaps::kEepromMapBytes, 2);
  PutLittleEndian(map, 2, 0x0100, 2);
  PutLittleEndian(map, 4, kHostContextOffset, 4);
  PutLittleEndian(map, 8, blob ? static_cast<uint32_t>(blob->Size()) : 0, 4);
  PutLittleEndian(map, 12, kProductionLogOffset, 4);
  PutLittleEndian(map, 16, kProductionLogEntryBytes, 2);
  auto& eeprom = array.requests.eeprom;
  std::copy(map.begin(), map.end(), eeprom.begin());
  if (blob) {
    const auto* bytes = static_cast<const uint8_t*>(blob->Data());
    std::copy(bytes, bytes + blob->Size(), eeprom.begin() + kHostContextOffset);
  }
}
inline void PutHostContext(ZqSimulatedArrayController& array, const ZqMorvaneHostContext& context) {
  PutHostContext(array, &context);
}

// The host context the simulated array keeps now (empty without one).
inline ZqMorvaneHostContext StoredHostContext(ZqSimulatedArrayController& array) {
  const auto& eeprom = array.requests.eeprom;
  const uint32_t size = eeprom[8] | (eeprom[9] << 8) | (eeprom[10] << 16) | (static_cast<uint32_t>(eeprom[11]) << 24);
  if (size == 0 || size == 0xFFFFFFFF) return ZqMorvaneHostContext();
  return ZqMorvaneHostContext(ZqHeapDataBlock::CreateByCopyingData(eeprom.data() + kHostContextOffset, size));
}

// A rectilinear lens with the given sensor offsets.
inline std::shared_ptr<const CameraLens> Lens(double xOffset, double yOffset, const std::string& serial = "SN-0001") {
  return std::make_shared<const CameraLens>(
      ZqWholeLensList({{"Image sensor x offset", xOffset},
                       {"Image sensor y offset", yOffset},
                       {"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 90.0}}}}),
      serial);
}

// The tasks the array's FPGA, RPM inputs and cameras answer beyond the simulation's own, and the
// FPGA's sample rate of 44100 Hz.
inline void FurnishTasks(ZqSimulatedArrayController& array) {
  auto& tasks = array.tasks;
  for (const uint16_t operation : {48, 49, 64, 65, 80, 81, 112})
    tasks.AddTask(operation, ZqSimulatedUsbArrayParts::kFpga);
  for (const uint16_t operation : {0x120, 0x121}) tasks.AddTask(operation, ZqSimulatedUsbArrayParts::kGpio);
  tasks.Put(ZqSimulatedUsbArrayParts::kFpga, 0, 112, {0x44, 0xAC, 0x00, 0x00});
}

// The stream capabilities (2 present, 1 optional, 0 none) over both endpoints: endpoint 0 and,
// from API 1.8 on while the data interface is claimed, runtime data id 42.
inline void SetCapabilities(ZqSimulatedArrayController& array, uint8_t audio, uint8_t video, uint8_t sensor) {
  array.gen1_2To1_5.SetCapabilities(audio, video, sensor);
  std::vector<uint8_t> record(SimulatedArrayGen1_2To1_5State::kCapabilitiesSize, 0);
  record[4] = audio;
  record[5] = video;
  record[6] = sensor;
  array.runtime.SetValue(SimulatedArrayGen1_6To1_8State::kCapabilitiesId, record);
}

// The streaming endpoints: bulk audio 0x81, video 0x82 and sensor 0x83, isochronous 0x87, 0x88
// and 0x89, as the device's endpoint table reports them.
inline void PutEndpointTable(ZqSimulatedArrayController& array) {
  array.requests.SetEndpoints({{0x81, 2}, {0x82, 3}, {0x83, 4}, {0x87, 8}, {0x88, 9}, {0x89, 10}});
}

inline std::vector<ZqUsbEndpoint> BulkEndpoints() {
  return {ZqUsbEndpoint{0x81, true, 512, 0, 0}, ZqUsbEndpoint{0x82, true, 512, 0, 0},
          ZqUsbEndpoint{0x83, true, 512, 0, 0}};
}
inline std::vector<ZqUsbEndpoint> IsoEndpoints() {
  return {ZqUsbEndpoint{0x87, true, 0x1400, 1, 0}, ZqUsbEndpoint{0x88, true, 0x1400, 1, 0},
          ZqUsbEndpoint{0x89, true, 0x0400, 1, 0}};
}

// Configuration 1 only, whose data interface 0 also carries the bulk streaming endpoints; or
// configurations 1 and 2, where interface 1 of configuration 2 streams in bulk (setting 0) or
// isochronously (setting 1). Set before the driver is made, which then activates 1 or 2.
inline void OfferConfigurations(ZqSimulatedArrayController& array, bool streamingInterface) {
  auto dataInterface = [](bool withStreams) {
    auto data = std::make_shared<ZqUsbInterface>();
    data->number = 0;
    data->alternateSettingCount = 1;
    std::vector<ZqUsbEndpoint> endpoints = {ZqUsbEndpoint{0x05, false, 512, 0, 0},
                                            ZqUsbEndpoint{0x85, true, 512, 0, 0}};
    if (withStreams) {
      for (const ZqUsbEndpoint& endpoint : BulkEndpoints()) endpoints.push_back(endpoint);
    }
    data->endpoints = {endpoints};
    return data;
  };
  auto first = std::make_shared<ZqUsbConfig>();
  first->value = 1;
  first->interfaces = {dataInterface(!streamingInterface)};
  std::vector<std::shared_ptr<ZqUsbConfig>> configurations = {first};
  if (streamingInterface) {
    auto second = std::make_shared<ZqUsbConfig>();
    second->value = 2;
    auto streaming = std::make_shared<ZqUsbInterface>();
    streaming->number = 1;
    streaming->alternateSettingCount = 2;
    streaming->endpoints = {BulkEndpoints(), IsoEndpoints()};
    second->interfaces = {dataInterface(false), streaming};
    configurations.push_back(second);
  }
  array.SetConfigurations(configurations, 0);
  if (array.IsOpen()) array.GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
}

// A simulated array of API 1.<apiMinor> with the given description in flash, no host context,
// the endpoint table, every stream capability and the tasks above; `streamingInterface` offers configuration 2;
// `identity` places it on the bus.
inline std::shared_ptr<ZqSimulatedArrayController> MakeController(
    uint8_t apiMinor, const ZqSimulatedUsbArrayDescription& description = ZqSimulatedUsbArrayDescription(),
    bool streamingInterface = false,
    ZqSimulatedUsbDevice::Identity identity = ZqSimulatedArrayController::ArrayIdentity()) {
  auto array = MakeSimulatedArray(identity);
  array->version.apiMinor = apiMinor;
  OfferConfigurations(*array, streamingInterface);
  PutDeviceConfig(*array, *description.Block());
  PutHostContext(*array, nullptr);
  PutEndpointTable(*array);
  SetCapabilities(*array, 2, 2, 2);
  FurnishTasks(*array);
  return array;
}

// The driver the factory makes for the array (without pausing), and the array over it. The
// MIPI camera discovery outlives every array.
inline std::shared_ptr<ZqMorvaneDevice> MakeDriver(const std::shared_ptr<ZqSimulatedArrayController>& array) {
  return ZqMorvaneDevice::CreateMorvaneDevice(array, [](std::chrono::milliseconds) {});
}
inline ZqMipiVideoCameraDiscovery& MipiCameras() {
  static ZqMipiVideoCameraDiscovery cameras;
  return cameras;
}
inline std::unique_ptr<ZqUsbMicrophoneArrayGen1> MakeArray(const std::shared_ptr<ZqSimulatedArrayController>& array) {
  return std::make_unique<ZqUsbMicrophoneArrayGen1>(MakeDriver(array), MipiCameras());
}

}  // namespace ZqSimulatedUsbArray
