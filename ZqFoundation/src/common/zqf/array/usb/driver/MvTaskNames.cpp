/*
 * Supplies three fixed tables that pair names with numeric codes: memory sections, task operations
 * and sensor channels. Each accessor builds its list through MakeList on the first call, keeps it
 * in a function-local static and hands out a reference to that one list. The namespace-scope
 * references call the accessors during static initialization, so the building normally happens at
 * load. Initializers elsewhere may still call an accessor earlier, because the first call does the
 * building whoever makes it.
 */
#include <zqf/array/usb/driver/MvTaskNames.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

namespace {

struct Name {
  const char* name;
  long long value;
};

// Keeps the order of the entries and does no check for repeated names or codes. The initializer
// list lives only as long as the call, which suffices because the result is complete on return.
ZqKeyValueList MakeList(std::initializer_list<Name> names) {
  ZqKeyValueList list;
  for (const Name& entry : names) list.Add({entry.name, ZqValue(entry.value)});
  return list;
}

// Built at load, before any caller can run.
[[maybe_unused]] const ZqKeyValueList& gLoadedMemorySections = MvMemorySectionNames();
// The reference itself is not read; its initializer is there for the call it makes.
[[maybe_unused]] const ZqKeyValueList& gLoadedTaskOperationNames = MvTaskOperationNames();
[[maybe_unused]] const ZqKeyValueList& gLoadedSensorChannelNames = MvSensorChannelNames();

}  // namespace

// Codes are not positions: they run from 1 to 9 and then jump to 32 and 33, so an index into the
// list must not be used as a code.
const ZqKeyValueList& MvMemorySectionNames() {
  static const ZqKeyValueList names = MakeList({
      {"FLASH_ABSOLUTE", 1},
      {"TASK_CONFIG_SECTION", 2},
      {"TASK_INLINE_SECTION", 3},
      {"FX3_IMAGE_SECTION", 4},
      {"FPGA_IMAGE_SECTION", 5},
      {"REGISTER_MAP_CONFIG_SECTION", 6},
      {"FPGA_CONFIG_SECTION", 7},
      {"NODE_MAP_SECTION", 8},
      {"DEVICE_CONFIG_SECTION", 9},
      {"EEPROM", 32},
      {"RAM", 33},
  });
  return names;
}

// Names are unique but codes are not. FPGA_INIT_OPERATION and TEMP_SENSOR_INIT_OPERATION are both
// 16, and 129, 130 and 131 also occur twice, so a code alone does not identify one name.
const ZqKeyValueList& MvTaskOperationNames() {
  static const ZqKeyValueList names = MakeList({
      {"NOOP", 0},
      {"FPGA_INIT_OPERATION", 16},
      {"DISABLE_GPIF_STREAM_OPERATION", 32},
      {"ENABLE_GPIF_STREAM_OPERATION", 33},
      {"DISABLE_AUDIO_STREAM_OPERATION", 48},
      {"ENABLE_AUDIO_STREAM_OPERATION", 49},
      {"DISABLE_CAMERA_STREAM_OPERATION", 80},
      {"ENABLE_CAMERA_STREAM_OPERATION", 81},
      {"DISABLE_SENSOR_STREAM_OPERATION", 64},
      {"ENABLE_SENSOR_STREAM_OPERATION", 65},
      {"SET_AUDIO_SAMPLE_RATE_OPERATION", 112},
      {"SET_CAMERA_FRAME_PAYLOAD_SIZE_OPERATION", 96},
      {"1080p_15fps_JPEG_166MHz", 129},
      {"720p_30fps_JPEG_166MHz", 130},
      {"LI-OV5640-Startup-5MP_110MHz", 131},
      {"QSXGA_15fps_JPEG_110MHz", 131},
      {"QSXGA_15fps_JPEG_166MHz", 132},
      {"LI-OV5640-Startup-960P_110MHz", 133},
      {"MOTION_SENSOR_INIT_OPERATION", 144},
      {"MOTION_SENSOR_LOOP_OPERATION_DEFAULT", 161},
      {"FPGA_INIT_OPERATION_2", 176},
      {"FPGA_INIT_OPERATION_3", 192},
      {"FPGA_INIT_OPERATION_4", 208},
      {"SET_AUDIO_SOURCE_SELECT_I2S", 224},
      {"SET_AUDIO_SOURCE_SELECT_PDM", 225},
      {"MOTION_SENSOR_CLEAR_LOOP", 240},
      {"DISABLE_AUDIO_IIR_FILTER", 256},
      {"ENABLE_AUDIO_IIR_FILTER", 257},
      {"CLEAR_AUDIO_SUBTRACTION_VALUE", 272},
      {"SET_AUDIO_SUBTRACTION_VALUE", 273},
      {"DISABLE_RPM_INPUT_OPERATION", 288},
      {"ENABLE_RPM_INPUT_OPERATION", 289},
      {"TEMP_SENSOR_INIT_OPERATION", 16},
      {"TEMP_SENSOR_READ_OPERATION", 304},
      {"OV9724_RADA_JPEG", 129},
      {"OV9724_RADA_RAW", 130},
      {"SET_MIC_COUNT", 320},
  });
  return names;
}

// Codes start at 1, so code 4, the x-axis gyro, is the fourth entry at index 3.
const ZqKeyValueList& MvSensorChannelNames() {
  static const ZqKeyValueList names = MakeList({
      {"x-axis accelerometer", 1},
      {"y-axis accelerometer", 2},
      {"z-axis accelerometer", 3},
      {"x-axis gyro", 4},
      {"y-axis gyro", 5},
      {"z-axis gyro", 6},
      {"x-axis magnetometer", 7},
      {"y-axis magnetometer", 8},
      {"z-axis magnetometer", 9},
      {"temperature", 10},
      {"external input 1", 11},
      {"external input 2", 12},
  });
  return names;
}
