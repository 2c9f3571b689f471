/*
 * Pins the contents of the two ZqMorvaneConstants tables. ExpectTable walks a table next to a list
 * of expected names and codes and also looks each name up, so both order and lookup are held
 * fixed. Two further tests check how names behave as keys: several may share one code, and letter
 * case counts. A new entry in a table needs the same entry at the same place here.
 */
#include <zqf/array/usb/driver/ZqMorvaneConstants.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zq_morvane_constants_test {

namespace {

struct Entry {
  std::string name;
  long long code;
};

// Compares the whole table: position, name and code of every pair, and that the code is stored
// as a number (the task data carries it as an integer).
void ExpectTable(const ZqKeyValueList& table, const std::vector<Entry>& expected) {
  // Has to be fatal, because the loop uses position as an index into expected and a longer table
  // would read past its end. ASSERT_EQ leaves only this function, which must return void for it;
  // the calling test goes on.
  ASSERT_EQ(table.Size(), expected.size());
  std::size_t position = 0;
  for (const ZqKeyValuePair& pair : table) {
    const Entry& entry = expected[position];
    EXPECT_EQ(pair.Key(), entry.name) << "position " << position + 1;
    EXPECT_EQ(pair.Value().GetValueType(), ZqValue::ZqValueType::Number) << entry.name;
    EXPECT_EQ(pair.Value().GetInt(), entry.code) << entry.name;
    // The same code has to come back by name, not only by position. A name entered twice with two
    // codes would fail at one of its rows.
    EXPECT_EQ(table.Get(entry.name).GetInt(), entry.code) << entry.name;
    ++position;
  }
}

// The order is not that of the codes: the camera pair 0x50 and 0x51 stands before the sensor pair
// 0x40 and 0x41, and 0x70 before 0x60. Sorting the table by code or by name would fail here.
TEST(ZqMorvaneConstantsTest, ListsTheTaskOperationsInFirmwareOrder) {
  // Each ENABLE code is its DISABLE code plus 1, as in 0x30 and 0x31. Codes from 0x100 on do not
  // fit a byte: cut to one, 0x110 would turn into 0x10, which is FPGA_INIT_OPERATION. NOOP is 0,
  // so a 0 from a lookup can be a real code.
  ExpectTable(ZqMorvaneConstants::GetTaskOperations(), {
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
                                                           {"TEMP_SENSOR_INIT_OPERATION", 0x10},
                                                           {"TEMP_SENSOR_READ_OPERATION", 0x130},
                                                           {"OV9724_RADA_JPEG", 0x81},
                                                           {"OV9724_RADA_RAW", 0x82},
                                                           {"SET_MIC_COUNT", 0x140},
                                                       });
}

// Codes run from 1 to 12 without a gap, so a channel's code is its position in the table counted
// from 1, and 0 names no channel.
TEST(ZqMorvaneConstantsTest, ListsTheSensorChannelsInChannelOrder) {
  ExpectTable(ZqMorvaneConstants::GetSensorChannels(), {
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
}

// Both names of a pair have to stay in the table as keys of their own: 0x83, 0x10, 0x81 and 0x82
// each occur twice. A search from code to name is therefore ambiguous for these four codes.
TEST(ZqMorvaneConstantsTest, NamesSharingACodeLookUpTheSameCode) {
  const ZqKeyValueList& table = ZqMorvaneConstants::GetTaskOperations();
  struct Case {
    const char* name;
    const char* sameAs;
  };
  const std::vector<Case> cases = {
      {"QSXGA_15fps_JPEG_110MHz", "LI-OV5640-Startup-5MP_110MHz"},
      {"TEMP_SENSOR_INIT_OPERATION", "FPGA_INIT_OPERATION"},
      {"OV9724_RADA_JPEG", "1080p_15fps_JPEG_166MHz"},
      {"OV9724_RADA_RAW", "720p_30fps_JPEG_166MHz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.Get(c.name).GetInt(), table.Get(c.sameAs).GetInt()) << c.name;
  }
}

TEST(ZqMorvaneConstantsTest, NamesAreCaseSensitive) {
  struct Case {
    // A reference, so a case holds no copy of the table. Because of it a Case can be copied but
    // not assigned, which is enough for filling the vector from a list.
    const ZqKeyValueList& table;
    const char* name;
  };
  const std::vector<Case> cases = {
      {ZqMorvaneConstants::GetTaskOperations(), "noop"},
      {ZqMorvaneConstants::GetTaskOperations(), "set_mic_count"},
      {ZqMorvaneConstants::GetSensorChannels(), "Temperature"},
      {ZqMorvaneConstants::GetSensorChannels(), "X-axis gyro"},
  };
  // HasKey is asked instead of Get, so the test does not depend on what Get does with an unknown
  // name. Each name matches an entry but for its case, as noop does NOOP.
  for (const Case& c : cases) EXPECT_FALSE(c.table.HasKey(c.name)) << c.name;
}

}  // namespace

}  // namespace zq_morvane_constants_test
