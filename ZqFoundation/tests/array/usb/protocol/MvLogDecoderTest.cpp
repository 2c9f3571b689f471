#include <zqf/array/usb/protocol/MvLogDecoder.h>

#include <gtest/gtest.h>

#include <array>

namespace mv_log_decoder_test {

namespace {

TEST(MvLogDecoder, DecodesBootLogCodes) {
  struct Case {
    uint8_t code;
    const char* text;
  } cases[] = {
      {0, "???"},
      {1, "VBus turned off."},
      {6, "3.0 PHY has been turned on."},
      {7, "???"},
      {19, "???"},
      {36, "PORT_CAP or PORT_CFG timeout occured."},
      {69, "Completion of status stage for a FS/HS control transfer."},
      {82, "Number of link errors has crossed the threshold."},
      {127, "???"},
      {128, "[USB 3.0 LTSSM state change from]: SS disabled"},
      {129, "[USB 3.0 LTSSM state change]: Rx detect reset"},
      {140, "[USB 3.0 LTSSM state change]: Polling idle"},
      {141, "[USB 3.0 LTSSM state change]: (none)"},
      {143, "[USB 3.0 LTSSM state change]: (none)"},
      {144, "[USB 3.0 LTSSM state change]: U0"},
      {150, "[USB 3.0 LTSSM state change]: (none)"},
      {151, "[USB 3.0 LTSSM state change]: Compliance"},
      {154, "[USB 3.0 LTSSM state change]: Recovery Idle"},
      {155, "[USB 3.0 LTSSM state change]: (none)"},
      {159, "[USB 3.0 LTSSM state change]: (none)"},
      {160, "[USB 3.0 LTSSM state change]: ???"},
      {170, "[USB 3.0 LTSSM state change]: ???"},
      {171, "Endpoint Memory Block Reset."},
      {175, "USB Endpoint Underrun."},
      {176, "[USB 3.0 LTSSM state change]: ???"},
      {200, "[USB 3.0 LTSSM state change]: ???"},
      {255, "[USB 3.0 LTSSM state change]: ???"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MvLogDecoder::_DecodeFx3BootLogEntry(c.code), c.text) << int(c.code);
    EXPECT_EQ(MvLogDecoder::DecodeBootLogEntry(c.code), (MvBootLogEntry{c.code, c.text})) << int(c.code);
  }
}

TEST(MvLogDecoder, DecodesFileNumbers) {
  struct Case {
    uint8_t number;
    const char* file;
  } cases[] = {
      {0, "<unknown(0)>"}, {1, "main.c"},         {9, "vendor.c"},  {10, "task.c"},        {18, "endpoints.c"},
      {19, "hardware.c"},  {24, "i2c_ltc2990.c"}, {27, "camera.c"}, {28, "<unknown(28)>"}, {255, "<unknown(255)>"},
  };
  for (const auto& c : cases) EXPECT_EQ(MvLogDecoder::_DecodeDebugFileNumber(c.number), c.file) << int(c.number);
}

TEST(MvLogDecoder, DecodesErrorCodes) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "Success"},
      {-1, "Firmware upgrade currently in progress"},
      {-43, "Invalid parameter"},
      {-47, "Some (or all) of the affected flash sectors are write-locked"},
      {-64, "Invalid interface"},
      {5, "Unrecognized"},
      {1, "Unrecognized"},
      {-65, "Unrecognized"},
      {-4, "Unrecognized"},
      {INT32_MIN, "Unrecognized"},
  };
  for (const auto& c : cases) EXPECT_EQ(MvLogDecoder::_DecodeDebugErrorCode(c.code), c.text) << c.code;
}

TEST(MvLogDecoder, DecodesTags) {
  struct Case {
    MvDebugLogInfoTag tag;
    const char* text;
  } cases[] = {
      {0, "None"},
      {1, "FPGA config finished"},
      {16, "Boot task"},
      {17, "Host task trigger"},
      {28, "Endpoint status change"},
      {32, "FPGA config"},
      {33, "Unrecognized"},
      {255, "Unrecognized"},
      {0xFFFFFFFF, "Unrecognized"},
  };
  for (const auto& c : cases) EXPECT_EQ(MvLogDecoder::_DecodeDebugTag(c.tag), c.text) << c.tag;
}

std::array<uint8_t, 12> EntryBytes(uint32_t index, uint8_t flags, uint8_t file, uint16_t line, uint32_t word) {
  return {static_cast<uint8_t>(index),
          static_cast<uint8_t>(index >> 8),
          static_cast<uint8_t>(index >> 16),
          static_cast<uint8_t>(index >> 24),
          flags,
          file,
          static_cast<uint8_t>(line),
          static_cast<uint8_t>(line >> 8),
          static_cast<uint8_t>(word),
          static_cast<uint8_t>(word >> 8),
          static_cast<uint8_t>(word >> 16),
          static_cast<uint8_t>(word >> 24)};
}

TEST(MvLogDecoder, DecodesDebugLogEntries) {
  struct Case {
    const char* name;
    std::array<uint8_t, 12> bytes;
    MvDebugLogEntry expected;
  } cases[] = {
      {"tagged error: the error decoder sees the whole word",
       EntryBytes(7, 0x91, 11, 300, (5u << 24) | 16),
       {7, 1, 5, true, false, false, "usb.c", 300, 16, "Unrecognized"}},
      {"tagged information names its tag",
       EntryBytes(8, 0x12, 1, 2, (28u << 24) | 3),
       {8, 2, 28, false, false, false, "main.c", 2, 3, "Endpoint status change"}},
      {"untagged information keeps the whole word",
       EntryBytes(9, 0x02, 1, 2, (28u << 24) | 3),
       {9, 2, 0, false, false, false, "main.c", 2, (28u << 24) | 3, ""}},
      {"untagged error",
       EntryBytes(0xFFFFFFFF, 0x01, 4, 0xFFFF, static_cast<uint32_t>(-43)),
       {0xFFFFFFFF, 1, 0, false, false, false, "flash.c", 0xFFFF, static_cast<uint32_t>(-43), "Invalid parameter"}},
      {"warning with every flag",
       EntryBytes(1, 0xE4, 28, 10, static_cast<uint32_t>(-40)),
       {1, 4, 0, true, true, true, "<unknown(28)>", 10, static_cast<uint32_t>(-40), "Timeout"}},
      {"tagged warning whose tag bits spoil the code",
       EntryBytes(1, 0x14, 2, 10, (3u << 24) | 0xFFFFD5),
       {1, 4, 3, false, false, false, "fpga_config.c", 10, 0xFFFFD5, "Unrecognized"}},
      {"type 3 with an unknown tag",
       EntryBytes(2, 0x53, 0, 0, 200u << 24),
       {2, 3, 200, false, true, false, "<unknown(0)>", 0, 0, "Unrecognized"}},
      {"tagged with tag 0 gives no text",
       EntryBytes(3, 0x10, 26, 1, 0x00ABCDEF),
       {3, 0, 0, false, false, false, "config.c", 1, 0x00ABCDEF, ""}},
      {"type bits above the mask are not the type",
       EntryBytes(4, 0x0F, 27, 1, 0),
       {4, 7, 0, false, false, false, "camera.c", 1, 0, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MvDebugLogEntry entry = MvLogDecoder::DecodeDebugLogEntry(c.bytes);
    EXPECT_EQ(entry.index, c.expected.index);
    EXPECT_EQ(entry.type, c.expected.type);
    EXPECT_EQ(entry.tag, c.expected.tag);
    EXPECT_EQ(entry.internalError, c.expected.internalError);
    EXPECT_EQ(entry.cascadeError, c.expected.cascadeError);
    EXPECT_EQ(entry.errorData, c.expected.errorData);
    EXPECT_EQ(entry.filename, c.expected.filename);
    EXPECT_EQ(entry.line, c.expected.line);
    EXPECT_EQ(entry.value, c.expected.value);
    EXPECT_EQ(entry.description, c.expected.description);
  }
}

}  // namespace

}  // namespace mv_log_decoder_test
