#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionNames.h>

#include <zqf/array/usb/driver/MvTaskNames.h>
#include <zqf/array/usb/driver/ZqMorvaneConstants.h>
#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zq_morvane_name_tables_test {

namespace {

using NamedNumbers = std::vector<std::pair<std::string, long long>>;

NamedNumbers PairsOf(const ZqKeyValueList& table) {
  NamedNumbers pairs;
  for (const auto& pair : table) pairs.emplace_back(pair.Key(), pair.Value().GetInt());
  return pairs;
}

TEST(ZqMorvaneNameTables, HoldTheFirmwareNamesAndNumbersInTheirOrder) {
  const NamedNumbers locations = {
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
  };
  const NamedNumbers operations = {
      {"NOOP", 0x0000},
      {"FPGA_INIT_OPERATION", 0x0010},
      {"DISABLE_GPIF_STREAM_OPERATION", 0x0020},
      {"ENABLE_GPIF_STREAM_OPERATION", 0x0021},
      {"DISABLE_AUDIO_STREAM_OPERATION", 0x0030},
      {"ENABLE_AUDIO_STREAM_OPERATION", 0x0031},
      {"DISABLE_CAMERA_STREAM_OPERATION", 0x0050},
      {"ENABLE_CAMERA_STREAM_OPERATION", 0x0051},
      {"DISABLE_SENSOR_STREAM_OPERATION", 0x0040},
      {"ENABLE_SENSOR_STREAM_OPERATION", 0x0041},
      {"SET_AUDIO_SAMPLE_RATE_OPERATION", 0x0070},
      {"SET_CAMERA_FRAME_PAYLOAD_SIZE_OPERATION", 0x0060},
      {"1080p_15fps_JPEG_166MHz", 0x0081},
      {"720p_30fps_JPEG_166MHz", 0x0082},
      {"LI-OV5640-Startup-5MP_110MHz", 0x0083},
      {"QSXGA_15fps_JPEG_110MHz", 0x0083},
      {"QSXGA_15fps_JPEG_166MHz", 0x0084},
      {"LI-OV5640-Startup-960P_110MHz", 0x0085},
      {"MOTION_SENSOR_INIT_OPERATION", 0x0090},
      {"MOTION_SENSOR_LOOP_OPERATION_DEFAULT", 0x00A1},
      {"FPGA_INIT_OPERATION_2", 0x00B0},
      {"FPGA_INIT_OPERATION_3", 0x00C0},
      {"FPGA_INIT_OPERATION_4", 0x00D0},
      {"SET_AUDIO_SOURCE_SELECT_I2S", 0x00E0},
      {"SET_AUDIO_SOURCE_SELECT_PDM", 0x00E1},
      {"MOTION_SENSOR_CLEAR_LOOP", 0x00F0},
      {"DISABLE_AUDIO_IIR_FILTER", 0x0100},
      {"ENABLE_AUDIO_IIR_FILTER", 0x0101},
      {"CLEAR_AUDIO_SUBTRACTION_VALUE", 0x0110},
      {"SET_AUDIO_SUBTRACTION_VALUE", 0x0111},
      {"DISABLE_RPM_INPUT_OPERATION", 0x0120},
      {"ENABLE_RPM_INPUT_OPERATION", 0x0121},
      {"TEMP_SENSOR_INIT_OPERATION", 0x0010},
      {"TEMP_SENSOR_READ_OPERATION", 0x0130},
      {"OV9724_RADA_JPEG", 0x0081},
      {"OV9724_RADA_RAW", 0x0082},
      {"SET_MIC_COUNT", 0x0140},
  };
  const NamedNumbers channels = {
      {"x-axis accelerometer", 1}, {"y-axis accelerometer", 2}, {"z-axis accelerometer", 3}, {"x-axis gyro", 4},
      {"y-axis gyro", 5},          {"z-axis gyro", 6},          {"x-axis magnetometer", 7},  {"y-axis magnetometer", 8},
      {"z-axis magnetometer", 9},  {"temperature", 10},         {"external input 1", 11},    {"external input 2", 12},
  };
  EXPECT_EQ(PairsOf(MvMemorySectionNames()), locations);
  EXPECT_EQ(PairsOf(MvTaskOperationNames()), operations);
  EXPECT_EQ(PairsOf(MvSensorChannelNames()), channels);
  // The driver's second copy of the operations and channels says the same.
  EXPECT_EQ(PairsOf(ZqMorvaneConstants::GetTaskOperations()), operations);
  EXPECT_EQ(PairsOf(ZqMorvaneConstants::GetSensorChannels()), channels);
}

TEST(ZqMorvaneNameTables, ValidDataLocationsAreExactlyTheTableValues) {
  std::set<long long> named;
  for (const auto& pair : MvMemorySectionNames()) named.insert(pair.Value().GetInt());
  for (int value = 0; value <= 255; ++value) {
    EXPECT_EQ(
        ZqMorvaneProductionDevice::IsValidDataLocation(static_cast<ZqMorvaneProductionDevice::MvDataLocation2>(value)),
        named.count(value) == 1)
        << value;
  }
}

TEST(ZqMorvaneNameTables, NumberTheRequiredRegistersOneToSixtySix) {
  const NamedNumbers registers = PairsOf(MvFpgaRegisterNames::GetTable());
  ASSERT_EQ(registers.size(), 66u);
  for (std::size_t i = 0; i < registers.size(); ++i) EXPECT_EQ(registers[i].second, static_cast<long long>(i + 1));
  const NamedNumbers telling = {{"morvane_firmwareVersion_major", 1}, {"morvane_gpif_enableControl", 16},
                                {"morvane_time_newTime", 35},         {"morvane_productconfig", 51},
                                {"morvane_registerlock", 58},         {"morvane_camera1_enableControl", 59},
                                {"morvane_audio_frameFormat", 60},    {"morvane_exposure_camera1_mean", 66}};
  for (const auto& [name, id] : telling) EXPECT_EQ(MvFpgaRegisterNames::GetTable().Get(name).GetInt(), id) << name;
  EXPECT_TRUE(MvFpgaRegisterNames::GetSecondTable().IsEmpty());
}

TEST(ZqMorvaneNameTables, NameTheFpgaFolderOfEachKnownProduct) {
  const std::map<uint16_t, std::string> expected = {
      {0, "fpga_gen1"},       {1, "fpga_gen1"},    {5, "fpga_qrd910ip"}, {6, "fpga_qrd910"},   {7, "fpga_line"},
      {8, "fpga_line"},       {9, "fpga_line"},    {10, "fpga_qrm330"},  {11, "fpga_mictest"}, {12, "fpga_qrd910a"},
      {13, "fpga_qrd910ipa"}, {14, "fpga_plumet"}, {15, "fpga_qrv520a"},
  };
  EXPECT_EQ(kMvFpgaImageProductFolderNameMap, expected);
  std::set<std::string> folders;
  for (const auto& [id, folder] : kMvFpgaImageProductFolderNameMap) folders.insert(folder);
  EXPECT_EQ(folders.size(), 10u);
  for (uint16_t missing : {2, 3, 4, 16, 0xFFFF}) EXPECT_EQ(kMvFpgaImageProductFolderNameMap.count(missing), 0u);
  EXPECT_STREQ(kMvStaticConfigDefinesFileName, "static_config_defines.json");
  EXPECT_STREQ(kMvMinimumFirmwareRequirementKey, "minimum_firmware_requirement");
  EXPECT_STREQ(kMvControllerConfigFileName, "usb-controller-config.dat");
}

}  // namespace

}  // namespace zq_morvane_name_tables_test
