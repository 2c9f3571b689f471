/*
 * Checks the bytes produced for task configurations and for camera register tables read from C
 * header text, along with the lookups for valid operation codes and hardware part names. A
 * configuration goes from JSON through a key-value list to a blob of header, references, tasks,
 * boot entries and finally inline data blocks. The camera path parses a text stream instead and
 * yields a block of the same form as an inline register write block. Expected bytes are written as
 * hex, refusals are compared by exception type and text, and the 16-bit counts are tried at and
 * just past their limit.
 */
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include "array/usb/production/ZqMorvaneEncodingTestSupport.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zq_morvane_task_config_encoding_test {

namespace {

using zqmvencoding::BytesFromHex;
using zqmvencoding::KvlFromJson;
using zqmvencoding::kWarningLevel;
using zqtest::ByteVectorOf;

std::vector<uint8_t> Encode(const std::string& json) {
  return ByteVectorOf(*ZqMorvaneProductionDevice::EncodeTaskConfigFromKvl(KvlFromJson(json)));
}

// A configuration with the three lists, the given text spliced into each.
std::string Config(const std::string& references, const std::string& tasks = "", const std::string& boot = "") {
  // The fragments go in as they are, so several entries must bring their own commas. An empty
  // string leaves a list that is present but empty, which the encoder accepts, while a missing
  // boot sequence is refused.
  return R"({"data references": [)" + references + R"(], "tasks": [)" + tasks + R"(], "boot sequence": [)" + boot +
         "]}";
}

// The header holds version 1 and the reference, task and boot counts, 16 bits each. A reference
// takes 12 bytes (16-bit id, a zero byte, a location byte, 32-bit size and address), a task 8 (id,
// operation, source, part) and a boot entry 6 (id, task, node).
TEST(ZqMorvaneTaskConfigEncoding, EncodesHeaderRecordsAndInlineBlocksLittleEndian) {
  struct Case {
    const char* what;
    std::string json;
    std::string expected;  // hex, blanks ignored
  };
  // An inline block has a version byte, a type byte and a 16-bit item count, then 5 bytes per
  // item. Its reference gets a computed size and address: after one reference and one task the
  // block starts at 8 + 12 + 8 = 28 (1c), and two writes make it 4 + 2 * 5 = 14 (0e) bytes,
  // whatever the 99s in the input say. With three references the first block is at 8 + 36 = 44
  // (2c), and the second follows its 9 bytes at 53 (35).
  const std::vector<Case> cases = {
      {"empty lists", Config(""), "0100 0000 0000 0000"},
      {"absolute flash reference", Config(R"({"id": 5, "location": "FLASH_ABSOLUTE", "size": 16, "address": 4096})"),
       "0100 0100 0000 0000  0500 00 01 10000000 00100000"},
      {"address before offset", Config(R"({"id": 1, "location": "EEPROM", "size": 2, "address": 258, "offset": 7})"),
       "0100 0100 0000 0000  0100 00 20 02000000 02010000"},
      {"offset when no address", Config(R"({"id": 1, "location": "RAM", "size": 2, "offset": 7})"),
       "0100 0100 0000 0000  0100 00 21 02000000 07000000"},
      {"numbers cut to their field",
       Config(R"({"id": 65537, "location": "NODE_MAP_SECTION", "size": 4294967297, "address": -1})"),
       "0100 0100 0000 0000  0100 00 08 01000000 ffffffff"},
      {"task with masked source id",
       Config("", R"({"id": 2, "name": "SET_MIC_COUNT", "source id": 32773, "part id": 36})"),
       "0100 0000 0100 0000  0200 4001 0500 2400"},
      {"names sharing a code",
       Config("", R"({"id": 1, "name": "TEMP_SENSOR_INIT_OPERATION", "source id": 0, "part id": 21},
                     {"id": 2, "name": "QSXGA_15fps_JPEG_110MHz", "source id": 1, "part id": 5})"),
       "0100 0000 0200 0000  0100 1000 0000 1500  0200 8300 0100 0500"},
      {"boot sequence",
       Config("", "",
              R"({"id": 1, "task id": 2, "node instance id": 3}, {"id": 4, "task id": 5, "node instance id": 6})"),
       "0100 0000 0000 0200  0100 0200 0300  0400 0500 0600"},
      {"inline register writes after one task",
       Config(R"({"id": 9, "location": "TASK_INLINE_SECTION", "size": 99, "address": 99,
                  "data": [{"address": 12296, "delayMs": 5, "data": 66}, {"address": 1, "delayMs": 0, "data": 255}]})",
              R"({"id": 1, "name": "NOOP", "source id": 0, "part id": 0})"),
       "0100 0100 0100 0000  0900 00 03 0e000000 1c000000  0100 0000 0000 0000"
       "  01 01 0200  0830 0500 42  0100 0000 ff"},
      {"inline sensor registers with defaults and channel names",
       Config(R"({"id": 1, "location": "TASK_INLINE_SECTION", "data type": 2,
                  "data": [{"address": 107}, {"address": 2, "data": 3, "size": 4, "register": "z-axis gyro"}]})"),
       "0100 0100 0000 0000  0100 00 03 0e000000 14000000  01 02 0200  00 6b 00 00 00  00 02 03 04 06"},
      {"two inline blocks in reference order, an absolute one between",
       Config(R"({"id": 1, "location": "TASK_INLINE_SECTION", "data": [{"address": 1, "delayMs": 2, "data": 3}]},
                 {"id": 2, "location": "FLASH_ABSOLUTE", "size": 1, "address": 2},
                 {"id": 3, "location": "TASK_CONFIG_SECTION", "data": []})"),
       "0100 0300 0000 0000  0100 00 03 09000000 2c000000  0200 00 01 01000000 02000000"
       "  0300 00 02 04000000 35000000  01 01 0100 0100 0200 03  01 01 0000"},
  };
  // The source id keeps 15 bits, so 32773 (0x8005) comes out as 5. Other oversized numbers are cut
  // at the width of their field, such as size 4294967297 to 1.
  for (const Case& c : cases) EXPECT_EQ(Encode(c.json), BytesFromHex(c.expected)) << c.what;
}

// The texts also fix which check comes first: a "source" key is refused before a missing "source
// id" is noticed, and with neither address nor offset the error names offset, the fallback that is
// tried last.
TEST(ZqMorvaneTaskConfigEncoding, RefusesInputItCannotEncode) {
  struct Case {
    const char* what;
    std::string json;
    std::string error;
  };
  // Gives the data type cases a valid task record, so that nothing in the task list can fail
  // first.
  const std::string task = R"({"id": 1, "name": "NOOP", "source id": 0, "part id": 0})";
  // Operation names are matched exactly, so noop is unknown although NOOP is valid. Data type 3 is
  // refused even with an empty data list. Register writes, the default type, need a delay, whereas
  // a sensor register (type 2) can do with its address alone.
  const std::vector<Case> cases = {
      {"no boot sequence", R"({"data references": [], "tasks": []})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: boot sequence"},
      {"tasks not a list", R"({"data references": [], "tasks": {}, "boot sequence": []})",
       "runtime_error: ZqValue trying to get KeyValueList as ValueList"},
      {"unknown location", Config(R"({"id": 1, "location": "FLASH", "size": 1, "address": 0})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: FLASH"},
      {"reference without size", Config(R"({"id": 1, "location": "RAM", "address": 0})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: size"},
      {"reference without address or offset", Config(R"({"id": 1, "location": "RAM", "size": 1})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: offset"},
      {"id given as text", Config(R"({"id": "1", "location": "RAM", "size": 1, "address": 0})"),
       "runtime_error: ZqValue trying to get String as Number"},
      {"source given", Config("", R"({"id": 1, "name": "NOOP", "source id": 0, "source": 0, "part id": 0})"),
       "runtime_error: Failed to parse task list. \"source\" is only allowed run-time. Use \"source id\"."},
      {"source given without source id", Config("", R"({"id": 1, "name": "NOOP", "source": 0, "part id": 0})"),
       "runtime_error: Failed to parse task list. \"source\" is only allowed run-time. Use \"source id\"."},
      {"unknown operation", Config("", R"({"id": 1, "name": "noop", "source id": 0, "part id": 0})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: noop"},
      {"boot entry without node", Config("", "", R"({"id": 1, "task id": 1})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: node instance id"},
      {"unknown data type", Config(R"({"id": 1, "location": "TASK_INLINE_SECTION", "data type": 3, "data": []})", task),
       "runtime_error: Unknown i2c data type. Unable to process binary data."},
      // The data type is only looked at once every record is written.
      {"boot error before the data type",
       Config(R"({"id": 1, "location": "TASK_INLINE_SECTION", "data type": 3, "data": []})", task, R"({"id": 1})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: task id"},
      {"register write without delay",
       Config(R"({"id": 1, "location": "TASK_INLINE_SECTION", "data": [{"address": 1, "data": 2}]})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: delayMs"},
      {"sensor register without address",
       Config(R"({"id": 1, "location": "TASK_INLINE_SECTION", "data type": 2, "data": [{"data": 2}]})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: address"},
      {"unknown sensor channel",
       Config(
           R"({"id": 1, "location": "TASK_INLINE_SECTION", "data type": 2, "data": [{"address": 1, "register": "humidity"}]})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: humidity"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { Encode(c.json); }), c.error) << c.what;
  }
}

// The counts are 16-bit: a longer list is refused, not stored with a wrapped count.
TEST(ZqMorvaneTaskConfigEncoding, RefusesListsLongerThanTheirCountField) {
  // 65536 entries are one more than 16 bits hold; the stored count would wrap to 0.
  ZqValueList entries;
  for (int i = 0; i < 65536; ++i) entries.Add(ZqKeyValueList{{"id", i}, {"task id", 0}, {"node instance id", 0}});
  ZqKeyValueList config{{"data references", ZqValueList()}, {"tasks", ZqValueList()}, {"boot sequence", entries}};
  EXPECT_EQ(ZqThrownText([&] { ZqMorvaneProductionDevice::EncodeTaskConfigFromKvl(config); }),
            "runtime_error: \"boot sequence\" has more than 65535 entries.");

  // The item count of an inline block is a 16-bit field of its own with its own check. With a
  // single reference the header counts stay small, so only the item list can cause the refusal.
  ZqValueList items;
  for (int i = 0; i < 65536; ++i) items.Add(ZqKeyValueList{{"address", i}, {"delayMs", 0}, {"data", 0}});
  ZqKeyValueList inlineConfig{
      {"data references",
       ZqValueList{ZqValue(ZqKeyValueList{{"id", 1}, {"location", "TASK_INLINE_SECTION"}, {"data", items}})}},
      {"tasks", ZqValueList()},
      {"boot sequence", ZqValueList()}};
  EXPECT_EQ(ZqThrownText([&] { ZqMorvaneProductionDevice::EncodeTaskConfigFromKvl(inlineConfig); }),
            "runtime_error: Inline task data has more than 65535 entries.");

  // One entry fewer is accepted, which puts the limit at exactly 65535 and the size at 8 + 6 *
  // 65535 = 393218 bytes.
  entries = ZqValueList();
  for (int i = 0; i < 65535; ++i) entries.Add(ZqKeyValueList{{"id", i}, {"task id", 0}, {"node instance id", 0}});
  config.AddOrOverwrite({"boot sequence", entries});
  EXPECT_EQ(ZqMorvaneProductionDevice::EncodeTaskConfigFromKvl(config)->Size(), 8u + 6u * 65535u);
}

// What read_flash_blob.py, a reader written from the layout alone with Python's struct, finds
// in an encoded configuration with every kind of record.
TEST(ZqMorvaneTaskConfigEncoding, AnIndependentReaderFindsEveryRecord) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  // The values need the width of their fields: 70000 and 65536 do not fit 16 bits, 300 does not
  // fit a byte, and 130 would turn negative as a signed byte.
  const auto blob = ZqMorvaneProductionDevice::EncodeTaskConfigFromKvl(KvlFromJson(Config(
      R"({"id": 7, "location": "FPGA_IMAGE_SECTION", "size": 70000, "offset": 65536},
         {"id": 8, "location": "TASK_INLINE_SECTION", "data": [{"address": 12296, "delayMs": 300, "data": 130}]},
         {"id": 9, "location": "TASK_INLINE_SECTION", "data type": 2, "data": [{"address": 40, "data": 1, "size": 2, "register": "external input 1"}]})",
      R"({"id": 3, "name": "ENABLE_RPM_INPUT_OPERATION", "source id": 65535, "part id": 42})",
      R"({"id": 1, "task id": 3, "node instance id": 513})")));
  // The records end after 8 + 3 * 12 + 8 + 6 = 58 bytes, where the first block starts; it takes 4
  // + 5 = 9 bytes, which puts the second at 67. Source 65535 loses its top bit and reads 32767,
  // and reference 7 has no address, so its offset 65536 stands there.
  EXPECT_EQ(zqmvencoding::ReadFlashBlob("task", *blob),
            "header version=1 references=3 tasks=1 boot=1\n"
            "reference id=7 reserved=0 location=5 size=70000 address=65536\n"
            "reference id=8 reserved=0 location=3 size=9 address=58\n"
            "reference id=9 reserved=0 location=3 size=9 address=67\n"
            "task id=3 operation=0x0121 source=32767 part=42\n"
            "boot id=1 task=3 node=513\n"
            "block version=1 type=1 items=1\n"
            "  write address=12296 delay=300 data=130\n"
            "block version=1 type=2 items=1\n"
            "  sensor reserved=0 address=40 data=1 size=2 channel=11\n");
}

TEST(ZqMorvaneTaskConfigEncoding, PartConfigIsNotEncodedYet) {
  ZqLogCapture log;
  EXPECT_EQ(ZqMorvaneProductionDevice::EncodePartConfigFromKvl(KvlFromJson(R"({"parts": []})")), nullptr);
  EXPECT_EQ(log.CountAt(kWarningLevel, "Part config is not yet implemented."), 1u);
}

std::vector<uint8_t> FromHeader(const std::string& text) {
  return ByteVectorOf(*ZqMorvaneProductionDevice::GetCameraTaskDataFromHeaderFile(ZqBufferIoStream::Open(text)));
}

// A line counts as an entry when an opening brace is followed by a closing one. The text gives
// address, data and an optional delay, but the block stores the delay before the data, so {0x0100,
// 0x01, 0x05} becomes 0001 0500 01.
TEST(ZqMorvaneCameraTaskData, ReadsTheRegisterTableOfACHeader) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // Numbers are read as hexadecimal with or without 0x, so 3008 gives the bytes 08 30, and text
  // after the digits is ignored, as in 0x0A ms. Values are cut to their field: -1 becomes ffff and
  // 0x1FF becomes ff. The declaration line and the closing line of the first case each lack one
  // brace and are passed over. Text without entries still yields a block, with count 0.
  const std::vector<Case> cases = {
      {"two entries, one without delay",
       "static struct x y[] = {\n{0x0100, 0x01, 0x05}, /* start */\n{0x0101, 0x02}\n};",
       "01 01 0200  0001 0500 01  0101 0000 02"},
      {"no brace lines", "#pragma once\n\n// nothing here\n", "01 01 0000"},
      {"empty text", "", "01 01 0000"},
      {"braces in the wrong order or alone are skipped", "} {0x1, 0x2}\n{0x1, 0x2\n0x1, 0x2}\n", "01 01 0000"},
      {"blanks, signs, no prefix, text after the digits, CRLF lines",
       "  {  3008 , +0x42, 0x0A ms}, // Software reset\r\n{-1, 0x1FF}\r\n", "01 01 0200  0830 0a00 42  ffff 0000 ff"},
      {"only the first braces of a line", "{0x10, 0x20} {1, 2, 3, 4}\n", "01 01 0100  1000 0000 20"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromHeader(c.text), BytesFromHex(c.expected)) << c.what;
}

// The number of values is checked before they are converted: {} is reported as having one value,
// the empty text between the braces, and not as a failed conversion. Conversion errors are those
// of std::stoi, passed on unchanged.
TEST(ZqMorvaneCameraTaskData, RefusesLinesItCannotRead) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  // 0x100000000 needs 33 bits, so std::stoi throws before the value could be cut to its field,
  // unlike 0x1FF, which fits an int and is cut.
  const std::vector<Case> cases = {
      // N counts the entries read, not the lines.
      {"four values in the second entry", "a\nb\n\n{0x1, 0x2}\nc\n{0x1, 0x2, 0x3, 0x4}\n",
       "runtime_error: Input header file line 2 has 4 values."},
      {"one value", "{0x1}", "runtime_error: Input header file line 1 has 1 values."},
      {"nothing between the braces", "{}", "runtime_error: Input header file line 1 has 1 values."},
      {"no digits", "{0x1, zz}", "invalid_argument: stoi"},
      {"an empty value", "{0x1, 0x2,}", "invalid_argument: stoi"},
      {"beyond the int range", "{0x100000000, 0x1}", "out_of_range: stoi"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZqThrownText([&] { FromHeader(c.text); }), c.error) << c.what;
}

TEST(ZqMorvaneCameraTaskData, ReadsStreamsUpToOneMebibyte) {
  const std::string entry = "{0x1, 0x2}\n";
  // Blanks fill the stream up to exactly 1048576 bytes, entry included. They stand on the entry's
  // own line, so they also show that a very long line is read.
  std::string text(1024 * 1024 - entry.size(), ' ');
  text += entry;
  EXPECT_EQ(FromHeader(text), BytesFromHex("01 01 0100 0100 0000 02"));
  // The extra blank comes after the last newline and would be skipped as a line without braces, so
  // the length alone causes the refusal.
  EXPECT_EQ(ZqThrownText([&] { FromHeader(text + " "); }),
            "runtime_error: Input streams larger than 1MB not supported.");
}

// The item count is 16-bit: more entries are refused, not stored with a wrapped count.
TEST(ZqMorvaneCameraTaskData, RefusesMoreEntriesThanTheCountHolds) {
  std::string text;
  // At 6 bytes a line even 65536 entries take only 393216 bytes, well below the stream limit, so
  // the entry limit is the one reached.
  for (int i = 0; i < 65535; ++i) text += "{1,2}\n";
  EXPECT_EQ(ZqMorvaneProductionDevice::GetCameraTaskDataFromHeaderFile(ZqBufferIoStream::Open(text))->Size(),
            4u + 5u * 65535u);
  EXPECT_EQ(ZqThrownText([&] { FromHeader(text + "{1,2}\n"); }),
            "runtime_error: Input header file has more than 65535 entries.");
  // A null stream gets an exception with its own message, unlike an empty stream, which yields a
  // block without items.
  EXPECT_EQ(ZqThrownText([] { ZqMorvaneProductionDevice::GetCameraTaskDataFromHeaderFile(nullptr); }),
            "runtime_error: No camera register header given.");
}

// Comparing whole sets makes an extra code fail as much as a missing one. The codes have gaps:
// 0x81 is valid, 0x80 is not.
TEST(ZqMorvaneTaskNames, ValidOperationsAreExactlyTheCodesOfTheTable) {
  const std::set<unsigned> expected = {0x00, 0x10, 0x20, 0x21,  0x30,  0x31,  0x40,  0x41,  0x50,  0x51,  0x60,
                                       0x70, 0x81, 0x82, 0x83,  0x84,  0x85,  0x90,  0xA1,  0xB0,  0xC0,  0xD0,
                                       0xE0, 0xE1, 0xF0, 0x100, 0x101, 0x110, 0x111, 0x120, 0x121, 0x130, 0x140};
  std::set<unsigned> valid;
  // The counter is wider than the 16-bit code on purpose: an unsigned short would wrap from 0xFFFF
  // to 0 and the loop would never end.
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    if (ZqMorvaneProductionDevice::IsValidTaskOperation(static_cast<unsigned short>(code))) valid.insert(code);
  }
  EXPECT_EQ(valid, expected);
}

// Names are compared character for character. An id without a name gives a fallback text and no
// exception; 43 comes right after a named id, and 0xFFFF is the top of the range.
TEST(ZqMorvaneTaskNames, NamesTheHardwarePartIds) {
  const std::vector<std::pair<unsigned short, std::string>> cases = {
      {0, "ICS 43432 (microphone)"},
      {1, "LSM9DS1 [1/2] (motion sensor)"},
      {7, "XC6SLX45 2CSG324I (Spartan-6 FPGA)"},
      {13, "OV5640 MIPI FF D105 V1.1 (camera)"},
      {21, "MCP9804 (temp. sensor)"},
      {22, "HPP845E131R5 (humidity sensor)"},
      {24, "INMP521 SPS (microphone, sound preasure sensor)"},
      {29, "I/O card #1"},
      {35, "AT24C01D MAHM (EEPROM, OV9724 camera PCB)"},
      {39, "M24512 [2/2] (EEPROM, ID)"},
      {42, "XC7A50T 1CSG325 (Artix-7 FPGA)"},
      {43, "Unknown part ID"},
      {0xFFFF, "Unknown part ID"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(ZqMorvaneProductionDevice::GetNameForTaskPartId(id), name) << id;
}

}  // namespace

}  // namespace zq_morvane_task_config_encoding_test
