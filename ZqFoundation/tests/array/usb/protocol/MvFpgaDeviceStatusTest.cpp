#include <zqf/array/usb/protocol/MvFpgaDeviceStatus.h>
#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/ZqErrorText.h"

namespace mv_fpga_device_status_test {

namespace {

TEST(MvFpgaRegisterNames, NamesSixtySixRegistersInIdOrder) {
  const ZqKeyValueList& table = MvFpgaRegisterNames::GetTable();
  ASSERT_EQ(table.Size(), 66u);
  long long expected = 1;
  for (const auto& pair : table) EXPECT_EQ(pair.Value().GetInt(), expected++) << pair.Key();
  EXPECT_EQ(MvFpgaRegisterNames::GetSecondTable().Size(), 0u);

  struct Case {
    uint32_t id;
    const char* name;
  } cases[] = {
      {1, "morvane_firmwareVersion_major"}, {12, "morvane_camera_state"}, {18, "morvane_i2c_runControl1"},
      {47, "morvane_gpio_buttonCount"},     {58, "morvane_registerlock"}, {66, "morvane_exposure_camera1_mean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MvFpgaRegisterNames::FindName(c.id), c.name) << c.id;
    EXPECT_EQ(table.Get(c.name).GetInt(), c.id);
  }
  EXPECT_EQ(MvFpgaRegisterNames::FindName(0), std::nullopt);
  EXPECT_EQ(MvFpgaRegisterNames::FindName(67), std::nullopt);
}

struct Entry {
  uint16_t id;
  std::vector<uint8_t> data;
  int statedLength = -1;  // the data's size unless set
};

std::vector<uint8_t> Block(uint16_t version, uint16_t count, const std::vector<Entry>& entries,
                           std::vector<uint8_t> trailer = {}) {
  std::vector<uint8_t> bytes;
  auto put16 = [&](uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(version);
  put16(count);
  for (const auto& entry : entries) {
    put16(entry.id);
    put16(static_cast<uint16_t>(entry.statedLength < 0 ? entry.data.size() : entry.statedLength));
    bytes.insert(bytes.end(), entry.data.begin(), entry.data.end());
  }
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  return bytes;
}

struct Decoded {
  std::string error = "<no exception>";
  int32_t code = 0;
  std::vector<std::pair<uint16_t, std::string>> names;
  std::vector<std::vector<uint8_t>> data;
  std::vector<std::string> warnings;
};

Decoded Decode(const std::vector<uint8_t>& bytes) {
  Decoded decoded;
  SetCustomLogger([&](ZqPrintLevel level, const std::string& line) {
    if (level == 2) decoded.warnings.push_back(line);
  });
  try {
    for (const auto& entry :
         GetDecodedFpgaDeviceStatusList(ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size()))) {
      decoded.names.emplace_back(entry.id, entry.name);
      const auto* p = static_cast<const uint8_t*>(entry.data->Data());
      decoded.data.emplace_back(p, p + entry.data->Size());
    }
  } catch (const ZqMorvaneDeviceException& e) {
    decoded.error = e.what();
    decoded.code = e.GetErrorCode();
  }
  SetCustomLogger({});
  return decoded;
}

const char* const kNoHeader = "FPGA device status data block does not have enough bytes even for a data header.";
const char* const kNewer = "FPGA device status data block is of a newer format.";
const char* const kNoEntry = "Remaining FPGA device status data not enough for another entry.";
const char* const kNoData = "Remaining FPGA device status data not enough for another entry's data.";
const char* const kUnknown = "Unable to locate FPGA register that matches ID.";
const char* const kMismatch = "FPGA device status data block has an entry count mismatch.";

TEST(GetDecodedFpgaDeviceStatusList, DecodesOrRefusesBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    const char* error;
    std::vector<std::pair<uint16_t, std::string>> names;
  } cases[] = {
      {"empty block", {}, kNoHeader, {}},
      {"three bytes", {0, 0, 0}, kNoHeader, {}},
      {"header only, no entries", Block(1, 0, {}), "<no exception>", {}},
      {"header only, one entry counted", Block(1, 1, {}), kMismatch, {}},
      {"version 256", Block(256, 1, {{12, {1}}}), "<no exception>", {{12, "morvane_camera_state"}}},
      {"version 257", Block(257, 0, {}), kNewer, {}},
      {"version 65535", Block(0xFFFF, 0, {}), kNewer, {}},
      {"unknown id skipped",
       Block(1, 2, {{70, {9, 9}}, {12, {1, 2, 3}}}),
       "<no exception>",
       {{12, "morvane_camera_state"}}},
      {"id 0", Block(1, 1, {{0, {1}}}), kUnknown, {}},
      {"id 66 is the last known", Block(1, 1, {{66, {}}}), "<no exception>", {{66, "morvane_exposure_camera1_mean"}}},
      {"id 67 is unknown", Block(1, 1, {{67, {}}}), "<no exception>", {}},
      {"length past the end", Block(1, 1, {{12, {1, 2}, 3}}), kNoData, {}},
      {"length 65535", Block(1, 1, {{12, {1, 2}, 0xFFFF}}), kNoData, {}},
      {"partial entry header", Block(1, 2, {{12, {1}}}, {5, 0, 1}), kNoEntry, {}},
      {"fewer entries than counted", Block(1, 3, {{1, {}}, {2, {}}}), kMismatch, {}},
      {"trailing bytes ignored",
       Block(1, 1, {{58, {7}}}, {1, 2, 3, 4, 5}),
       "<no exception>",
       {{58, "morvane_registerlock"}}},
      {"count zero with entries", Block(1, 0, {{58, {7}}}), "<no exception>", {}},
      {"in block order",
       Block(0, 3, {{18, {}}, {1, {}}, {47, {}}}),
       "<no exception>",
       {{18, "morvane_i2c_runControl1"}, {1, "morvane_firmwareVersion_major"}, {47, "morvane_gpio_buttonCount"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = Decode(c.block);
    EXPECT_EQ(decoded.error, c.error);
    EXPECT_EQ(decoded.code, c.error == kNewer ? -2 : c.error == std::string("<no exception>") ? 0 : -38);
    if (decoded.error == "<no exception>") {
      EXPECT_EQ(decoded.names, c.names);
    }
  }
}

TEST(GetDecodedFpgaDeviceStatusList, CopiesEachEntrysBytes) {
  const Decoded decoded = Decode(Block(1, 3, {{4, {1, 2, 3}}, {5, {}}, {6, {0xFF, 0}}}, {9}));
  ASSERT_EQ(decoded.error, "<no exception>");
  EXPECT_EQ(decoded.data, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {}, {0xFF, 0}}));
}

TEST(GetDecodedFpgaDeviceStatusList, WarnsOncePerUnknownId) {
  const Decoded decoded = Decode(Block(1, 3, {{70, {1}}, {12, {}}, {65535, {}}}));
  ASSERT_EQ(decoded.error, "<no exception>");
  ASSERT_EQ(decoded.warnings.size(), 2u);
  EXPECT_NE(decoded.warnings[0].find("Warning: Unknown FPGA register ID 70 while decoding status data."),
            std::string::npos)
      << decoded.warnings[0];
  EXPECT_NE(decoded.warnings[1].find("Warning: Unknown FPGA register ID 65535 while decoding status data."),
            std::string::npos)
      << decoded.warnings[1];
}

TEST(GetDecodedFpgaDeviceStatusList, ReadsBlocksBeyondSixtyFourKilobytes) {
  // Two entries whose data make the block longer than a 16-bit byte count holds.
  const Decoded decoded =
      Decode(Block(1, 2, {{1, std::vector<uint8_t>(40000, 1)}, {2, std::vector<uint8_t>(40000, 2)}}));
  ASSERT_EQ(decoded.error, "<no exception>");
  ASSERT_EQ(decoded.data.size(), 2u);
  EXPECT_EQ(decoded.data[1], std::vector<uint8_t>(40000, 2));
}

TEST(GetDecodedFpgaDeviceStatusList, RefusesAnEmptyPointerAsTooShort) {
  EXPECT_EQ(ZqErrorText<ZqMorvaneDeviceException>([] { GetDecodedFpgaDeviceStatusList(nullptr); }), kNoHeader);
}

}  // namespace

}  // namespace mv_fpga_device_status_test
