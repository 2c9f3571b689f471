/*
 * Checks the bytes that ZqMorvaneProductionDevice writes for register maps and node maps. Small
 * JSON fragments are wrapped by RegisterMap or NodeMap, parsed into a key-value list, encoded and
 * compared with hex written out by hand. Bad input must end in an exception whose type and text
 * are both compared, and log captures check what was logged on the way. The read-back tests hand
 * the blob to other readers, the driver's register map class and a Python script, so the layout is
 * not judged by the hex strings alone.
 */
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include "array/usb/production/ZqMorvaneEncodingTestSupport.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTools.h"

#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>
#include <zqf/array/usb/protocol/ZqMorvaneRegisterMap.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zq_morvane_register_map_encoding_test {

namespace {

using zqmvencoding::BytesFromHex;
using zqmvencoding::KvlFromJson;
using zqmvencoding::kWarningLevel;
using zqtest::ByteVectorOf;

// A register map with version 2.3, the pages "p0" (addressStart 0) and "p1" (4096), and the
// given registers.
std::string RegisterMap(const std::string& registers) {
  return R"({"header": {"versionMajor": 2, "versionMinor": 3},
             "pages": {"p0": {"addressStart": 0}, "p1": {"addressStart": 4096}},
             "registers": {)" +
         registers + "}}";
}

// The result is dereferenced directly, which relies on the encoder reporting failure by exception;
// ZqThrownText catches those further down.
std::vector<uint8_t> EncodeRegisters(const std::string& json) {
  return ByteVectorOf(*ZqMorvaneProductionDevice::EncodeRegisterMapFromKvl(KvlFromJson(json)));
}

// The 72-byte header for n entries with version 2.3.
std::string HeaderHex(unsigned n) {
  // The count is a little-endian 16-bit field whose high byte is fixed at 00 here, so n must stay
  // below 256. For n = 66 the digits are 4 and 2, giving 4200.
  const char digits[] = "0123456789abcdef";
  std::string count = {digits[(n >> 4) & 15], digits[n & 15], '0', '0'};
  // In order: header size 72, format version 0x0100, major 2, minor 3, the count, the 32-bit
  // offset of the entry table and 58 zero bytes, so 8 + 2 + 4 + 58 = 72. The table offset is 0
  // when there are no entries.
  return "4800 0001 0200 0300 " + count + (n ? " 48000000 " : " 00000000 ") + std::string(58 * 2, '0');
}

// An entry takes 8 bytes: 16-bit id, 32-bit address and 16-bit size, low byte first. The address
// is the page's addressStart plus the first byte offset, and the size is the number of offsets.
TEST(ZqMorvaneRegisterMapEncoding, PlacesTheKnownRegistersInIdOrder) {
  struct Case {
    const char* what;
    std::string registers;
    std::string entries;  // hex after the header
    unsigned count;
  };
  // In the first case 4096 + 8 = 0x1008 is stored as 08100000 with size 4. Offsets [11, 8] give
  // 0x100b and size 2, so the value of the later offset plays no part. The unknown register names
  // a page that does not exist and still causes no error. In the last case 4096 + 4294967295 is
  // 0x100000fff, of which the low 32 bits are kept.
  const std::vector<Case> cases = {
      {"consecutive offsets", R"("morvane_camera_state": {"page": "p1", "byteoffsets": [8, 9, 10, 11]})",
       "0c00 08100000 0400", 1},
      {"only the first offset and the count count", R"("morvane_camera_state": {"page": "p1", "byteoffsets": [11, 8]})",
       "0c00 0b100000 0200", 1},
      {"table order whatever the input order; unknown names left out",
       R"("morvane_exposure_camera1_mean": {"page": "p0", "byteoffsets": [1]},
          "morvane_unknown": {"page": "nowhere"},
          "morvane_camera1_enableControl": {"page": "p0", "byteoffsets": [2, 3]},
          "morvane_firmwareVersion_major": {"page": "p1", "byteoffsets": [0]})",
       "0100 00100000 0100  3b00 02000000 0200  4200 01000000 0100", 3},
      {"address cut to 32 bits", R"("morvane_registerlock": {"page": "p1", "byteoffsets": [4294967295]})",
       "3a00 ff0f0000 0100", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeRegisters(RegisterMap(c.registers)), BytesFromHex(HeaderHex(c.count) + c.entries)) << c.what;
  }
}

// An absent register is a warning and not an error: encoding goes on and yields a bare header with
// count 0.
TEST(ZqMorvaneRegisterMapEncoding, WarnsAboutEachMissingRequiredRegister) {
  ZqLogCapture log;
  EXPECT_EQ(EncodeRegisters(RegisterMap("")), BytesFromHex(HeaderHex(0)));
  EXPECT_EQ(log.CountAt(kWarningLevel, "Register map is missing required register \""), 66u);
  EXPECT_EQ(log.CountAt(kWarningLevel, "Register map is missing required register \"morvane_registerlock\""), 1u);
  EXPECT_EQ(log.Count("optional register"), 0u);

  // A fresh capture keeps the first run's warnings out of the counts. One register supplied leaves
  // 66 - 1 = 65 warnings, none of them with its name.
  ZqLogCapture second;
  EncodeRegisters(RegisterMap(R"("morvane_led_control": {"page": "p0", "byteoffsets": [0]})"));
  EXPECT_EQ(second.Count("Register map is missing required register \""), 65u);
  EXPECT_EQ(second.Count("\"morvane_led_control\""), 0u);
}

// A known register that is present but incomplete stops the encoding, unlike an absent one.
TEST(ZqMorvaneRegisterMapEncoding, RefusesRegistersItCannotPlace) {
  struct Case {
    const char* what;
    std::string json;
    std::string error;
  };
  const std::string pages = R"("pages": {"p0": {"addressStart": 0}, "bare": {}})";
  // Puts one entry into an otherwise valid map, so that the entry is the only thing that can be
  // refused.
  const auto withRegister = [&](const std::string& entry) {
    return R"({"header": {"versionMajor": 1, "versionMinor": 0}, )" + pages +
           R"(, "registers": {"morvane_led_control": )" + entry + "}}";
  };
  // Either version number alone is refused, so both are needed. An empty offset list is reported
  // apart from an absent one; neither gives a first offset to take the address from.
  const std::vector<Case> cases = {
      {"major version only", R"({"header": {"versionMajor": 1}, "pages": {}, "registers": {}})",
       "runtime_error: Register map is missing header version"},
      {"minor version only", R"({"header": {"versionMinor": 1}, "pages": {}, "registers": {}})",
       "runtime_error: Register map is missing header version"},
      {"no pages", R"({"header": {"versionMajor": 1, "versionMinor": 0}, "registers": {}})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: pages"},
      {"registers as a list", R"({"header": {"versionMajor": 1, "versionMinor": 0}, "pages": {}, "registers": []})",
       "runtime_error: ZqValue trying to get ValueList as KeyValueList"},
      {"no page", withRegister(R"({"byteoffsets": [0]})"),
       "runtime_error: Register \"morvane_led_control\" is missing \"page\" entry."},
      {"unknown page", withRegister(R"({"page": "p9", "byteoffsets": [0]})"),
       "runtime_error: Register map is missing page \"p9\""},
      {"page without start", withRegister(R"({"page": "bare", "byteoffsets": [0]})"),
       "runtime_error: Page \"bare\" is missing \"addressStart\" entry."},
      {"no byte offsets", withRegister(R"({"page": "p0"})"),
       "runtime_error: Register \"morvane_led_control\" is missing \"byteoffsets\" entry."},
      {"empty byte offsets", withRegister(R"({"page": "p0", "byteoffsets": []})"),
       "runtime_error: Register \"morvane_led_control\" has no byte offsets."},
      {"page name as a number", withRegister(R"({"page": 0, "byteoffsets": [0]})"),
       "runtime_error: ZqValue trying to get Number as String"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { EncodeRegisters(c.json); }), c.error) << c.what;
  }
}

// The array driver's own reader of stored register maps names every register the encoder placed,
// at the address and size the input gave it.
TEST(ZqMorvaneRegisterMapEncoding, TheDriverReadsBackEveryRegister) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  // Each register gets two bytes of its own on page p1, the first at offsets 0 and 1, the second
  // at 2 and 3, so a swapped or shifted entry shows up as a wrong address.
  std::string registers;
  unsigned offset = 0;
  for (const auto& pair : MvFpgaRegisterNames::GetTable()) {
    if (!registers.empty()) registers += ", ";
    registers += "\"" + pair.Key() + "\": {\"page\": \"p1\", \"byteoffsets\": [" + std::to_string(offset) + ", " +
                 std::to_string(offset + 1) + "]}";
    offset += 2;
  }
  const auto blob = ZqMorvaneProductionDevice::EncodeRegisterMapFromKvl(KvlFromJson(RegisterMap(registers)));
  ASSERT_EQ(blob->Size(), 72u + 8u * 66u);
  const ZqMorvaneRegisterMap map(*blob);
  EXPECT_EQ(map.GetHeaderSize(), 72);
  EXPECT_EQ(map.GetFormatVersion(), 0x0100);
  EXPECT_EQ(map.GetMajorVersion(), 2);
  EXPECT_EQ(map.GetMinorVersion(), 3);
  const ZqKeyValueList named =
      map.AsKeyValueList(MvFpgaRegisterNames::GetTable(), MvFpgaRegisterNames::GetSecondTable());
  const ZqKeyValueList& read = named.Get("registers").GetKeyValueList();
  ASSERT_EQ(read.Size(), 66u);
  // Ids count up from 1 in the order the reader lists the registers, so the address follows from
  // the id: id 66 must be at 4096 + 2 * 65 = 4226.
  long long id = 1;
  for (const auto& pair : read) {
    const ZqKeyValueList& entry = pair.Value().GetKeyValueList();
    EXPECT_EQ(entry.Get("id").GetInt(), id) << pair.Key();
    EXPECT_EQ(entry.Get("address").GetInt(), 4096 + 2 * (id - 1)) << pair.Key();
    EXPECT_EQ(entry.Get("size").GetInt(), 2) << pair.Key();
    ++id;
  }

  const std::string lines = zqmvencoding::ReadFlashBlob("registers", *blob);
  // Keeps the first two lines with their newlines: the inner find locates the first newline, the
  // outer one the second, and the last + 1 includes it.
  EXPECT_EQ(lines.substr(0, lines.find('\n', lines.find('\n') + 1) + 1),
            "header size=72 version=0x0100 major=2 minor=3 entries=66 table=72 reserved_zero=True\n"
            "register id=1 address=4096 size=2\n");
}

// The type tables give some ids as numbers and some as text, and "big" has 65537, which does not
// fit 16 bits. Several nodes must bring their own commas.
std::string NodeMap(const std::string& nodes) {
  return R"({"ComponentTypes": {"mic": {"ID": 36}, "flash": {"ID": "12"}, "big": {"ID": 65537}},
             "InterfaceTypes": {"i2c": {"InterfaceID": 2}, "spi": {"InterfaceID": "3"}},
             "ComponentList": [)" +
         nodes + "]}";
}

std::vector<uint8_t> EncodeNodes(const std::string& json) {
  return ByteVectorOf(*ZqMorvaneProductionDevice::EncodeNodeMapFromKvl(KvlFromJson(json)));
}

// The header is a 16-bit version 1 and a 16-bit node count. A node takes 8 bytes: 16-bit part and
// instance ids, then one byte each for interface, bus address, device address and a zero.
TEST(ZqMorvaneNodeMapEncoding, WritesOneRecordPerNodeInInputOrder) {
  struct Case {
    const char* what;
    std::string nodes;
    std::string expected;
  };
  // An absent bus address becomes ff, an absent device address 00. Cutting keeps the low bits:
  // part 65537 becomes 1, instance 65538 becomes 2, bus 257 becomes 1 and device -1 becomes ff.
  const std::vector<Case> cases = {
      {"no nodes", "", "0100 0000"},
      {"addresses given",
       R"({"PartName": "mic", "InterfaceType": "i2c", "InstanceId": 3, "BusAddress": 1, "DeviceAddress": 74})",
       "0100 0100  2400 0300 02 01 4a 00"},
      {"addresses absent", R"({"PartName": "mic", "InterfaceType": "i2c", "InstanceId": 0})",
       "0100 0100  2400 0000 02 ff 00 00"},
      {"ids given as text", R"({"PartName": "flash", "InterfaceType": "spi", "InstanceId": "7"})",
       "0100 0100  0c00 0700 03 ff 00 00"},
      {"in input order, numbers cut to their field",
       R"({"PartName": "big", "InterfaceType": "spi", "InstanceId": 65538, "BusAddress": 257, "DeviceAddress": -1},
          {"PartName": "mic", "InterfaceType": "i2c", "InstanceId": 1})",
       "0100 0200  0100 0200 03 01 ff 00  2400 0100 02 ff 00 00"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeNodes(NodeMap(c.nodes)), BytesFromHex(c.expected)) << c.what;
}

// Part and interface are resolved before the node's name is logged, the instance id and bus
// address after it. An unknown part therefore leaves no line for its node, while a missing
// instance id leaves the name as the last line.
TEST(ZqMorvaneNodeMapEncoding, RefusesNodesItCannotResolveAfterLoggingTheirName) {
  struct Case {
    const char* what;
    std::string json;
    std::string error;
    std::string lastLogged;
  };
  const std::vector<Case> cases = {
      {"no interface types", R"({"ComponentList": [], "ComponentTypes": {}})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: InterfaceTypes", ""},
      {"unknown part", NodeMap(R"({"PartName": "cam", "InterfaceType": "i2c", "InstanceId": 0})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: cam", ""},
      {"unknown interface", NodeMap(R"({"PartName": "mic", "InterfaceType": "usb", "InstanceId": 0})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: usb", ""},
      {"no instance, second node",
       NodeMap(
           R"({"PartName": "mic", "InterfaceType": "i2c", "InstanceId": 0}, {"PartName": "flash", "InterfaceType": "i2c"})"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: InstanceId", "  Node: flash"},
      {"bus address as text",
       NodeMap(R"({"PartName": "mic", "InterfaceType": "i2c", "InstanceId": 0, "BusAddress": "1"})"),
       "runtime_error: ZqValue trying to get String as Number", "  Node: mic"},
  };
  for (const Case& c : cases) {
    ZqLogCapture log;
    EXPECT_EQ(ZqThrownText([&] { EncodeNodes(c.json); }), c.error) << c.what;
    const auto lines = log.Lines();
    const std::string last = lines.empty() ? std::string() : lines.back();
    // Only the end of the line is compared, so a prefix does not matter. The min keeps the
    // unsigned start position from wrapping when the line is shorter than the expected text. An
    // empty expectation matches any line here, which is why the line count is checked next.
    EXPECT_EQ(last.substr(last.size() - std::min(last.size(), c.lastLogged.size())), c.lastLogged) << c.what;
    EXPECT_EQ(lines.size(), c.lastLogged.empty() ? 0u : log.Count("  Node: ")) << c.what;
  }
}

// The node count is 16-bit: more nodes are refused, not stored with a wrapped count.
TEST(ZqMorvaneNodeMapEncoding, RefusesMoreNodesThanTheCountHolds) {
  ZqKeyValueList map = KvlFromJson(NodeMap(""));
  ZqValueList nodes;
  // 65535 is the largest count 16 bits hold, so this list is just accepted and one more node is
  // refused.
  for (int i = 0; i < 65535; ++i)
    nodes.Add(ZqKeyValueList{{"PartName", "mic"}, {"InterfaceType", "i2c"}, {"InstanceId", i}});
  map.AddOrOverwrite({"ComponentList", nodes});
  EXPECT_EQ(ZqMorvaneProductionDevice::EncodeNodeMapFromKvl(map)->Size(), 4u + 8u * 65535u);
  nodes.Add(ZqKeyValueList{{"PartName", "mic"}, {"InterfaceType", "i2c"}, {"InstanceId", 0}});
  map.AddOrOverwrite({"ComponentList", nodes});
  EXPECT_EQ(ZqThrownText([&] { ZqMorvaneProductionDevice::EncodeNodeMapFromKvl(map); }),
            "runtime_error: Node map has more than 65535 nodes.");
}

// 513 is 0x0201 and would read as 258 with its bytes swapped, and 200 would turn negative as a
// signed byte. The second node covers ids given as text and the default addresses.
TEST(ZqMorvaneNodeMapEncoding, AnIndependentReaderFindsEveryNode) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  const auto blob = ZqMorvaneProductionDevice::EncodeNodeMapFromKvl(KvlFromJson(
      NodeMap(R"({"PartName": "mic", "InterfaceType": "i2c", "InstanceId": 513, "BusAddress": 6, "DeviceAddress": 200},
                 {"PartName": "flash", "InterfaceType": "spi", "InstanceId": 0})")));
  EXPECT_EQ(zqmvencoding::ReadFlashBlob("nodes", *blob),
            "header version=1 nodes=2\n"
            "node part=36 instance=513 interface=2 bus=6 device=200 reserved=0\n"
            "node part=12 instance=0 interface=3 bus=255 device=0 reserved=0\n");
}

}  // namespace

}  // namespace zq_morvane_register_map_encoding_test
