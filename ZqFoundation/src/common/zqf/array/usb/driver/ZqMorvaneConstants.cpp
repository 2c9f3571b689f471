/*
 * Holds task operation and sensor channel codes as constant arrays and turns them into key-value
 * lists for callers. BuildTable copies an array entry by entry, and each accessor keeps the
 * outcome in a function-local static that later calls share. The arrays are constexpr and so are
 * ready before any dynamic initializer runs, which lets the namespace-scope references trigger the
 * building at load.
 */
#include <zqf/array/usb/driver/ZqMorvaneConstants.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <cstddef>

namespace {

// The name points at a string literal, so an entry owns nothing and can be a compile-time
// constant.
struct NamedCode {
  const char* name;
  int code;
};

// The firmware's order, which is not the order of the codes.
constexpr NamedCode kTaskOperations[] = {
    {"NOOP", 0x00},
    {"FPGA_INIT_OPERATION", 0x10},
    {"DISABLE_GPIF_STREAM_OPERATION", 0x20},
    {"ENABLE_GPIF_STREAM_OPERATION", 0x21},
    {"DISABLE_AUDIO_STREAM_OPERATION", 0x30},
    {"ENABLE_AUDIO_STREAM_OPERATION", 0x31},
    {"DISABLE_CAMERA_STREAM_OPERATION", 0x50},
    {"ENABLE_CAMERA_STREAM_OPERATION", 0x51},
    {"DISABLE_SENSOR_STREAM_OPERATION", 0x40},
    {"ENABLE_SENSOR_STREAM_OPERATION", 0x41},
    {"SET_AUDIO_SAMPLE_RATE_OPERATION", 0x70},
    {"SET_CAMERA_FRAME_PAYLOAD_SIZE_OPERATION", 0x60},
    {"1080p_15fps_JPEG_166MHz", 0x81},
    {"720p_30fps_JPEG_166MHz", 0x82},
    {"LI-OV5640-Startup-5MP_110MHz", 0x83},
    {"QSXGA_15fps_JPEG_110MHz", 0x83},
    {"QSXGA_15fps_JPEG_166MHz", 0x84},
    {"LI-OV5640-Startup-960P_110MHz", 0x85},
    {"MOTION_SENSOR_INIT_OPERATION", 0x90},
    {"MOTION_SENSOR_LOOP_OPERATION_DEFAULT", 0xA1},
    {"FPGA_INIT_OPERATION_2", 0xB0},
    {"FPGA_INIT_OPERATION_3", 0xC0},
    {"FPGA_INIT_OPERATION_4", 0xD0},
    {"SET_AUDIO_SOURCE_SELECT_I2S", 0xE0},
    {"SET_AUDIO_SOURCE_SELECT_PDM", 0xE1},
    {"MOTION_SENSOR_CLEAR_LOOP", 0xF0},
    {"DISABLE_AUDIO_IIR_FILTER", 0x100},
    {"ENABLE_AUDIO_IIR_FILTER", 0x101},
    {"CLEAR_AUDIO_SUBTRACTION_VALUE", 0x110},
    {"SET_AUDIO_SUBTRACTION_VALUE", 0x111},
    {"DISABLE_RPM_INPUT_OPERATION", 0x120},
    {"ENABLE_RPM_INPUT_OPERATION", 0x121},
    // The firmware initialises the temperature sensor with the FPGA's code.
    {"TEMP_SENSOR_INIT_OPERATION", 0x10},
    {"TEMP_SENSOR_READ_OPERATION", 0x130},
    {"OV9724_RADA_JPEG", 0x81},
    {"OV9724_RADA_RAW", 0x82},
    {"SET_MIC_COUNT", 0x140},
};

// Numbered from 1 without gaps; the list index is the code minus 1.
constexpr NamedCode kSensorChannels[] = {
    {"x-axis accelerometer", 1}, {"y-axis accelerometer", 2}, {"z-axis accelerometer", 3}, {"x-axis gyro", 4},
    {"y-axis gyro", 5},          {"z-axis gyro", 6},          {"x-axis magnetometer", 7},  {"y-axis magnetometer", 8},
    {"z-axis magnetometer", 9},  {"temperature", 10},         {"external input 1", 11},    {"external input 2", 12},
};

// Taking the array by reference lets the compiler deduce N and keeps the range-for working; as a
// pointer the length would be lost. Array order becomes list order, and repeated codes such as
// 0x10, 0x81, 0x82 and 0x83 are passed on as separate entries.
template <std::size_t N>
ZqKeyValueList BuildTable(const NamedCode (&entries)[N]) {
  ZqKeyValueList table;
  for (const NamedCode& entry : entries) table.Add(ZqKeyValuePair(entry.name, ZqValue(entry.code)));
  return table;
}

// Built at load, before any caller can run.
[[maybe_unused]] const ZqKeyValueList& gLoadedTaskOperations = ZqMorvaneConstants::GetTaskOperations();
// Bound only for the side effect of calling the accessor.
[[maybe_unused]] const ZqKeyValueList& gLoadedSensorChannels = ZqMorvaneConstants::GetSensorChannels();

}  // namespace

// Initialization of the local static is thread-safe in C++, and the reference stays valid until
// static destruction, so callers need not copy the list.
const ZqKeyValueList& ZqMorvaneConstants::GetTaskOperations() {
  static const ZqKeyValueList table = BuildTable(kTaskOperations);
  return table;
}

const ZqKeyValueList& ZqMorvaneConstants::GetSensorChannels() {
  static const ZqKeyValueList table = BuildTable(kSensorChannels);
  return table;
}
