/*
 * Supplies the fallback behaviour of an array without production features, and builds a JSON
 * schema from parameter descriptions. The support queries answer false, while reading or writing
 * assembly information, calibration or the changelog throws the same exception type as
 * ZqMicrophoneArray. FactorySettingsSchema uses none of this: it turns each description into one
 * string property.
 */
#include <zqf/array/description/ZqProductionMicrophoneArray.h>

#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <string>
#include <utility>

namespace {

[[noreturn]] void ProductionArrayNotSupported(const char* operation) {
  throw ZqMicrophoneArray::APINotSupportedException(std::string("'") + operation + "' is not supported");
}

}  // namespace

bool ZqProductionMicrophoneArray::SupportsAssemblyInfo() const { return false; }
ZqArrayAssemblyInfo ZqProductionMicrophoneArray::GetAssemblyInfo() const {
  ProductionArrayNotSupported("GetAssemblyInfo");
}
void ZqProductionMicrophoneArray::WriteAssemblyInfo(const ZqArrayAssemblyInfo&) {
  ProductionArrayNotSupported("WriteAssemblyInfo");
}
// Returns a value instead of throwing, although WriteSensorCalibration and GetSensorCalibration
// both throw.
int ZqProductionMicrophoneArray::GetSensorCalibrationType() const { return 0; }
void ZqProductionMicrophoneArray::WriteSensorCalibration(const SensorCalibrationData&) {
  ProductionArrayNotSupported("WriteSensorCalibration");
}
SensorCalibrationData ZqProductionMicrophoneArray::GetSensorCalibration() const {
  ProductionArrayNotSupported("GetSensorCalibration");
}
bool ZqProductionMicrophoneArray::HasAudioCalibrationSupport() const { return false; }
void ZqProductionMicrophoneArray::WriteAudioCalibration(std::shared_ptr<const ZqAudioCalibration>) {
  ProductionArrayNotSupported("WriteAudioCalibration");
}
std::shared_ptr<const ZqAudioCalibration> ZqProductionMicrophoneArray::GetAudioCalibration() const {
  ProductionArrayNotSupported("GetAudioCalibration");
}
bool ZqProductionMicrophoneArray::SupportsDeviceChangelog() const { return false; }
ZqProductionMicrophoneArray::DeviceChangelog ZqProductionMicrophoneArray::GetDeviceChangelog() const {
  ProductionArrayNotSupported("GetDeviceChangelog");
}
void ZqProductionMicrophoneArray::WriteDeviceChangelogEntry(ZqTimestamp, std::string) {
  ProductionArrayNotSupported("WriteDeviceChangelogEntry");
}

Json::Schema::Schema<Json::Schema::Object> ZqProductionMicrophoneArray::FactorySettingsSchema(
    const std::vector<std::shared_ptr<const ZqParameterDescription>>& descriptions) {
  Json::Schema::Schema<Json::Schema::Object> schema("");
  for (const auto& description : descriptions) {
    // A named copy, so that the value lists looped over below stay alive.
    const ZqKeyValueList list = description->AsList();
    auto& property = schema.AddStringProperty(list.Get("name").GetString(), false);
    std::string text = list.Get("userDescriptionText").GetString();
    // A list of valid values takes precedence: if a description has both this and a regex, the
    // regex and its example are ignored.
    if (list.HasKey("validValues")) {
      ZqValueList values;
      for (const ZqValue& value : list.Get("validValues").GetValueList()) {
        // Only the "key" of each valid value enters the enum; any other fields are left out.
        values.push_back(value.GetKeyValueList().Get("key").GetString());
      }
      property.SetEnum(std::move(values));
    } else if (list.HasKey("regex")) {
      std::string pattern = list.Get("regex").GetString();
      // The example is added to the description text, so "Serial number" with example "A12"
      // becomes "Serial number eg. A12".
      if (list.HasKey("example")) text += " eg. " + list.Get("example").GetString();
      if (list.HasKey("legacyRegexes")) {
        // Older forms stay valid as alternatives: "A+" with legacy "B" and "C" gives
        // "(A+)|(B)|(C)". The brackets keep an alternation inside one regex from spilling into its
        // neighbours.
        pattern = "(" + pattern + ")";
        for (const ZqValue& legacy : list.Get("legacyRegexes").GetValueList()) {
          pattern += "|(" + legacy.GetString() + ")";
        }
      }
      property.SetPattern(std::move(pattern));
    }
    // Set last, because the regex branch may still have extended the text.
    property.SetDescription(std::move(text));
  }
  return schema;
}
