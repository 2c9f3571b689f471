#pragma once

#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqFakeArrayMemories.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// What a fake array keeps for its production view besides its memories: the lenses (there is
// no lens model to store them in the host context yet), the factory settings, the sensor
// calibration kind and the recoveries asked for.
struct ZqFakeProductionState {
  std::vector<std::shared_ptr<const CameraLens>> lenses;
  std::map<std::string, std::string> factorySettings;
  int sensorCalibrationType = 1;
  int vitalizeCount = 0;
};

// The production view of a fake array, stored in its simulated memories as a USB array stores
// it: the host context (ZqMorvaneHostContext: assembly info, audio and sensor calibrations) in the
// first 32768 bytes of "EepromMain", and the changelog in the rest of "EepromMain" as 256 slots of
// 128 bytes: a used mark 0x01 (0xFF: free), the time in nanoseconds (signed 64-bit
// little-endian), the text's length in one byte and at most 118 bytes of text (a longer text is
// cut, as the device's production log cuts it). An "EepromMain" whose host-context area starts
// with eight bytes 0xFF holds no host context. The view keeps plain references to the array's
// memories and state and must not outlive them. Failures of the memories pass unchanged; a
// failed write leaves what was stored before.
class ZqFakeProductionMicrophoneArray : public ZqProductionMicrophoneArray {
 public:
  static constexpr const char* kEeprom = "EepromMain";
  static constexpr uint64_t kHostContextOffset = 0;
  static constexpr uint64_t kChangelogOffset = ZqMorvaneHostContext::kSizeBytes;
  static constexpr uint64_t kChangelogSlotBytes = 128;
  static constexpr uint64_t kChangelogSlots = 256;
  static constexpr uint64_t kChangelogTextBytes = kChangelogSlotBytes - 10;

  ZqFakeProductionMicrophoneArray(ZqFakeArrayMemories& memories, ZqFakeProductionState& state)
      : mMemories(memories), mState(state) {}

  bool SupportsAssemblyInfo() const override { return true; }
  ZqArrayAssemblyInfo GetAssemblyInfo() const override { return ReadHostContext().GetArrayAssemblyInfo(); }
  void WriteAssemblyInfo(const ZqArrayAssemblyInfo& info) override {
    ZqMorvaneHostContext context = ReadHostContext();
    context.SetArrayAssemblyInfo(info);
    WriteHostContext(context);
  }

  std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() override { return mState.lenses; }
  void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) override {
    mState.lenses = std::move(lenses);
  }

  // "Serial number" (1 to 5 digits) and "Vendor ID" (two choices).
  std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() override {
    return {ZqParameterDescription::Create("Serial number", "The microphonearray's serial number", "^[0-9]{1,5}$",
                                           "00032, serial number in digits, max 5", {}),
            ZqParameterDescription::Create(
                "Vendor ID", "Which USB vendor id the array uses",
                ZqParameterDescription::ValidValues{{"Anonymous vendor ID", {}}, {"Brellix public vendor ID", {}}})};
  }
  // A string property per setting, with its description and either its valid values or its regex.
  Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() override {
    Json::Schema::Schema<Json::Schema::Object> schema("factorySettings");
    for (const auto& parameter : ListFactorySettings()) {
      const ZqKeyValueList list = parameter->AsList();
      auto& property = schema.AddStringProperty(parameter->GetName(), false);
      property.SetDescription(list.Get("userDescriptionText").GetString());
      if (list.HasKey("validValues")) {
        ZqValueList values;
        for (const ZqValue& value : list.Get("validValues").GetValueList()) {
          values.Add(value.GetKeyValueList().Get("key"));
        }
        property.SetEnum(std::move(values));
      } else if (list.HasKey("regex")) {
        property.SetPattern(list.Get("regex").GetString());
      }
    }
    return schema;
  }
  std::map<std::string, std::string> ReadFactorySettings() override { return mState.factorySettings; }
  // Settings of other names than those listed throw std::invalid_argument "Unknown factory
  // setting: <name>" and nothing is written. Answers "Wrote <n> factory settings".
  std::string WriteFactorySettings(std::map<std::string, std::string> settings) override {
    const auto known = ListFactorySettings();
    for (const auto& [name, value] : settings) {
      if (std::none_of(known.begin(), known.end(), [&name = name](const auto& p) { return p->GetName() == name; })) {
        throw std::invalid_argument("Unknown factory setting: " + name);
      }
    }
    for (auto& [name, value] : settings) mState.factorySettings[name] = value;
    return "Wrote " + std::to_string(settings.size()) + " factory settings";
  }

  int GetSensorCalibrationType() const override { return mState.sensorCalibrationType; }
  void WriteSensorCalibration(const SensorCalibrationData& calibration) override {
    ZqMorvaneHostContext context = ReadHostContext();
    context.SetSensorCalibration(calibration);
    WriteHostContext(context);
  }
  SensorCalibrationData GetSensorCalibration() const override { return ReadHostContext().GetSensorCalibration(); }

  bool HasAudioCalibrationSupport() const override { return true; }
  // An empty pointer throws std::invalid_argument "WriteAudioCalibration without a calibration".
  void WriteAudioCalibration(std::shared_ptr<const ZqAudioCalibration> calibration) override {
    if (!calibration) throw std::invalid_argument("WriteAudioCalibration without a calibration");
    ZqMorvaneHostContext context = ReadHostContext();
    context.SetAudioCalibration(*calibration);
    WriteHostContext(context);
  }
  // Empty when the host context holds none.
  std::shared_ptr<const ZqAudioCalibration> GetAudioCalibration() const override {
    return ReadHostContext().GetAudioCalibration();
  }

  bool SupportsDeviceChangelog() const override { return true; }
  DeviceChangelog GetDeviceChangelog() const override {
    DeviceChangelog changelog;
    for (uint64_t slot = 0; slot < kChangelogSlots; ++slot) {
      const std::vector<uint8_t> bytes =
          mMemories.Read(kEeprom, kChangelogOffset + slot * kChangelogSlotBytes, kChangelogSlotBytes);
      if (bytes[0] != 0x01) break;
      uint64_t nanoseconds = 0;
      for (int i = 0; i < 8; ++i) nanoseconds |= static_cast<uint64_t>(bytes[1 + i]) << (8 * i);
      const size_t length = std::min<size_t>(bytes[9], kChangelogTextBytes);
      changelog.emplace(ZqTimestamp(static_cast<long long>(nanoseconds)),
                        std::string(bytes.begin() + 10, bytes.begin() + 10 + static_cast<std::ptrdiff_t>(length)));
    }
    return changelog;
  }
  // An empty text throws std::runtime_error "There is no text in the log entry"; a full log
  // std::runtime_error "Production log is full"; nothing is written then.
  void WriteDeviceChangelogEntry(ZqTimestamp time, std::string text) override {
    if (text.empty()) throw std::runtime_error("There is no text in the log entry");
    uint64_t slot = 0;
    while (slot < kChangelogSlots &&
           mMemories.Read(kEeprom, kChangelogOffset + slot * kChangelogSlotBytes, 1)[0] == 0x01) {
      ++slot;
    }
    if (slot == kChangelogSlots) throw std::runtime_error("Production log is full");
    std::vector<uint8_t> bytes(kChangelogSlotBytes, 0xFF);
    const size_t length = std::min<size_t>(text.size(), kChangelogTextBytes);
    bytes[0] = 0x01;
    const auto nanoseconds = static_cast<uint64_t>(time.GetNanoSeconds());
    for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<uint8_t>(nanoseconds >> (8 * i));
    bytes[9] = static_cast<uint8_t>(length);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), bytes.begin() + 10);
    mMemories.Write(kEeprom, kChangelogOffset + slot * kChangelogSlotBytes, bytes.data(), bytes.size());
  }

  void VitalizeArray() override { ++mState.vitalizeCount; }

 private:
  ZqMorvaneHostContext ReadHostContext() const {
    const std::vector<uint8_t> bytes = mMemories.Read(kEeprom, kHostContextOffset, ZqMorvaneHostContext::kSizeBytes);
    if (std::all_of(bytes.begin(), bytes.begin() + 8, [](uint8_t byte) { return byte == 0xFF; })) {
      return ZqMorvaneHostContext();
    }
    return ZqMorvaneHostContext(
        ZqHeapDataBlock::CreateByCopyingData(bytes.data(), static_cast<unsigned long>(bytes.size())));
  }
  void WriteHostContext(const ZqMorvaneHostContext& context) {
    const auto block = context.Encode();
    mMemories.Write(kEeprom, kHostContextOffset, std::as_const(*block).Data(), block->Size());
  }

  ZqFakeArrayMemories& mMemories;
  ZqFakeProductionState& mState;
};
