#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <iterator>

namespace {

// In id order: the n-th name has id n.
constexpr const char* kRegisterNames[] = {
    "morvane_firmwareVersion_major",
    "morvane_firmwareVersion_minor",
    "morvane_firmwareVersion_build",
    "morvane_audio_enableControl",
    "morvane_audio_sampleMode",
    "morvane_audio_iirFilter",
    "morvane_audio_sourceSelect",
    "morvane_audio_subtractionValue",
    "morvane_camera_enableControl",
    "morvane_camera_pinDirectControl",
    "morvane_camera_pinControlSequence",
    "morvane_camera_state",
    "morvane_camera_framePayloadSize",
    "morvane_sensor_enableControl",
    "morvane_sensor_streamVersion",
    "morvane_gpif_enableControl",
    "morvane_i2c_runControlStopAddress1",
    "morvane_i2c_runControl1",
    "morvane_i2c_runControlStatus1",
    "morvane_i2c_runControlStopAddress2",
    "morvane_i2c_runControl2",
    "morvane_i2c_runControlStatus2",
    "morvane_i2c_runControlStopAddress3",
    "morvane_i2c_runControl3",
    "morvane_i2c_runControlStatus3",
    "morvane_i2c_runControlStopAddress4",
    "morvane_i2c_runControl4",
    "morvane_i2c_runControlStatus4",
    "morvane_i2c_runControlStopAddress5",
    "morvane_i2c_runControl5",
    "morvane_i2c_runControlStatus5",
    "morvane_i2c_runControlStopAddress6",
    "morvane_i2c_runControl6",
    "morvane_i2c_runControlStatus6",
    "morvane_time_newTime",
    "morvane_time_systemTime",
    "morvane_time_periodWeight0",
    "morvane_time_periodWeight1",
    "morvane_led_control",
    "morvane_led_intensityRed",
    "morvane_led_intensityGreen",
    "morvane_led_intensityBlue",
    "morvane_led_blinkRate",
    "morvane_led2_control",
    "morvane_led2_intensity",
    "morvane_led2_blinkRate",
    "morvane_gpio_buttonCount",
    "morvane_audio_pinConfig000",
    "morvane_i2c_pinConfig002",
    "morvane_audio_numberOfMics",
    "morvane_productconfig",
    "morvane_gpio_misc_output",
    "morvane_sensor_rpm1ID",
    "morvane_sensor_rpm2ID",
    "morvane_i2c_commandBusId",
    "morvane_i2c_returnData",
    "morvane_i2c_returnStatus",
    "morvane_registerlock",
    "morvane_camera1_enableControl",
    "morvane_audio_frameFormat",
    "morvane_exposure_camera0_min",
    "morvane_exposure_camera0_max",
    "morvane_exposure_camera0_mean",
    "morvane_exposure_camera1_min",
    "morvane_exposure_camera1_max",
    "morvane_exposure_camera1_mean",
};
static_assert(std::size(kRegisterNames) == MvFpgaRegisterNames::kHighestId);

ZqKeyValueList BuildTable() {
  ZqKeyValueList table;
  int id = 1;
  for (const char* name : kRegisterNames) table.Add(ZqKeyValuePair(name, ZqValue(id++)));
  return table;
}

std::optional<std::string> FindIn(const ZqKeyValueList& table, uint32_t id) {
  for (const auto& pair : table)
    if (pair.Value().GetInt() == static_cast<long long>(id)) return pair.Key();
  return std::nullopt;
}

// Filled at load, before any caller can run.
const ZqKeyValueList& gLoadedTable = MvFpgaRegisterNames::GetTable();

}  // namespace

const ZqKeyValueList& MvFpgaRegisterNames::GetTable() {
  static const ZqKeyValueList table = BuildTable();
  return table;
}

const ZqKeyValueList& MvFpgaRegisterNames::GetSecondTable() {
  static const ZqKeyValueList table;
  return table;
}

std::optional<std::string> MvFpgaRegisterNames::FindName(uint32_t id) {
  if (auto name = FindIn(GetTable(), id)) return name;
  return FindIn(GetSecondTable(), id);
}
