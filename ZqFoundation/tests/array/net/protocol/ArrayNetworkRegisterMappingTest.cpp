/*
 * Checks how ArrayNetworkRegisterMapping finds a JSON register map for an array type and firmware
 * version, reads it along with the flash map, and turns names into addresses, bit patterns and
 * byte orders. The fixture writes small maps into a temporary folder; Loaded() stores both, loads
 * them for type T with firmware 4.2.0 and hands the mapping to the test. The search tests call
 * FindFileFrom directly and compare paths, while the failure test goes through LoadFile and
 * watches the log and the loaded state.
 */
#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace array_network_register_mapping_test {

namespace {

// The entries make a wrong rule show: offsets out of order (7, 5, 6 and 2, 1), a value above one
// byte (258), a value name with an underscore, a register without byteoffsets, one that is not
// Active, and pages, which sits in the map but is no register. Several tests rely on these
// numbers.
const char* kRegisterMap = R"({
  "info": {"map": 1},
  "map": {
    "pages": {"0": "main"},
    "Mainmode": {"state": "Active", "page": 1, "byteoffsets": [7, 5, 6], "size": 1, "accesstype": "readwrite",
                 "values": {"IDLE": 0, "UPDATE": 2, "BIG": 258}},
    "I2CStatusOut1": {"state": "Active", "page": 2, "size": 1, "accesstype": "readonly",
                      "subfields": {
                        "busy": {"bitoffsets": [0], "size": 1, "values": {"false": 0, "true": 1}},
                        "errorflag": {"bitoffsets": [2, 1], "size": 1, "values": {"off": 0, "on": 1}},
                        "level": {"bitoffsets": [4], "size": 4, "values": {"max": 15, "high_gain": 9}}}},
    "Retired": {"state": "Obsolete", "page": 3, "size": 1, "accesstype": "readreset"}
  }
})";

// The sector stands once beside the map and is expected in a field's description as sectorIndex 4.
// SerialNumber and MacAddress share the size 4 but differ in endian, so one source array can test
// both byte orders.
const char* kFlashMap = R"({
  "sector": 4,
  "map": {
    "SerialNumber": {"blockIndex": 2, "startAddress": 16, "size": 4, "endian": "little"},
    "MacAddress": {"blockIndex": 2, "startAddress": 20, "size": 4, "endian": "big"},
    "CAMERAINFO": {"blockIndex": 3, "startAddress": 0, "size": 1, "endian": "big",
                   "subfields": {"typeof": {"bitoffsets": [0], "size": 2, "values": {"IPCAMERA": 2}}}}
  }
})";

class ArrayNetworkRegisterMappingTest : public ::testing::Test {
 protected:
  // Opening a file for writing does not create its folders, so they are made first. Writing a name
  // again replaces that map, which the test of broken maps relies on.
  void Write(const std::string& name, const std::string& content) {
    const auto path = mFolder / (std::string(ArrayNetworkRegisterMapping::kFolder) + name);
    std::filesystem::create_directories(path.parent_path());
    ZqTestTempFolder::WriteFile(path, content);
  }
  std::shared_ptr<ZqPlainArrayStoredFiles> Files() { return std::make_shared<ZqPlainArrayStoredFiles>(mFolder.Path()); }
  std::string MapPath(const std::string& name) {
    return (mFolder / (std::string(ArrayNetworkRegisterMapping::kFolder) + name)).string();
  }
  // The file name must spell the type and version given to LoadFile, with dashes between the
  // numbers. EXPECT_TRUE does not stop the test, so after a failed load the later expectations
  // fail as well; look at this one first.
  ArrayNetworkRegisterMapping Loaded() {
    Write("registerMap-T-4-2-0.json", kRegisterMap);
    Write("flashMap.json", kFlashMap);
    ArrayNetworkRegisterMapping mapping(Files());
    mapping.LoadFile("T", ZqVersion(4, 2, 0, ""));
    EXPECT_TRUE(mapping.HasLoadedFile());
    return mapping;
  }

  ZqTestTempFolder mFolder;
};

}  // namespace

TEST_F(ArrayNetworkRegisterMappingTest, ReadsRegistersAndTheirValues) {
  const auto mapping = Loaded();
  const auto mainmode = mapping.GetRegisterDescription("Mainmode");
  EXPECT_EQ(mainmode.page, 1);
  // Of the offsets 7, 5 and 6 the lowest is expected, not the first or the last.
  EXPECT_EQ(mainmode.byteOffset, 5);
  EXPECT_EQ(mainmode.size, 1);
  EXPECT_EQ(mainmode.accessType, 2);
  EXPECT_EQ(mapping.GetRegisterDescription("I2CStatusOut1").byteOffset, -1);
  EXPECT_EQ(mapping.GetRegisterDescription("I2CStatusOut1").accessType, 1);
  // Retired is complete but its state is Obsolete, and pages has no state at all; neither may turn
  // up as a register.
  EXPECT_FALSE(mapping.HasRegisterDescription("Retired"));
  EXPECT_FALSE(mapping.HasRegisterDescription("pages"));

  EXPECT_EQ(mapping.BuildRegisterValue("Mainmode", "Mainmode_VALUE_UPDATE"), 2);
  EXPECT_EQ(mapping.BuildRegisterValue("Mainmode", "Mainmode_VALUE_BIG"), 2);  // low 8 bits of 258
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mapping.BuildRegisterValue("Mainmode", "Mainmode_VALUE_FAST"); }),
            "Register value does not exist.");
}

// An entry reads register_ENUM_field_value. Its part is the value shifted left by the field's
// start bit, and the parts are added: busy at bit 0 and errorflag at bit 1 give 1 + 2 = 3.
TEST_F(ArrayNetworkRegisterMappingTest, CombinesBitFields) {
  const auto mapping = Loaded();
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    int expected;
  };
  // errorflag lists the offsets 2 and 1; starting at 2 would give 1 + 4 = 5 instead of 3. Cutting
  // level_high_gain at its last underscore would leave an unknown field level_high. The last case
  // is 15 * 16 + 2 = 242, which is 0xF2.
  const Case cases[] = {
      {"none", {}, 0},
      {"busy", {"I2CStatusOut1_ENUM_busy_true"}, 1},
      {"last bit offset counts", {"I2CStatusOut1_ENUM_busy_true", "I2CStatusOut1_ENUM_errorflag_on"}, 3},
      {"value name with underscore", {"I2CStatusOut1_ENUM_level_high_gain"}, 9 << 4},
      {"low 8 bits of the sum", {"I2CStatusOut1_ENUM_level_max", "I2CStatusOut1_ENUM_errorflag_on"}, 0xF2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mapping.BuildRegisterValueFromFields("I2CStatusOut1", c.entries), c.expected);
  }
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { mapping.BuildRegisterValueFromFields("I2CStatusOut1", {"I2CStatusOut1_ENUM_busy_maybe"}); }),
            "Could not find value for field 'I2CStatusOut1_ENUM_busy_maybe'");
}

// Adding one part twice would spill into the neighbouring bit: busy_true given twice would sum to
// 2, the pattern of errorflag_on. The error joins register and field without a separator, the form
// of key that AsList() uses too.
TEST_F(ArrayNetworkRegisterMappingTest, RefusesASubFieldNamedTwice) {
  const auto mapping = Loaded();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              mapping.BuildRegisterValueFromFields("I2CStatusOut1",
                                                   {"I2CStatusOut1_ENUM_busy_true", "I2CStatusOut1_ENUM_busy_true"});
            }),
            "Field 'I2CStatusOut1busy' is named more than once");
}

TEST_F(ArrayNetworkRegisterMappingTest, ReadsFlashFields) {
  const auto mapping = Loaded();
  const auto serial = mapping.GetFlashFieldDescription("SerialNumber");
  EXPECT_EQ(serial.sectorIndex, 4);
  EXPECT_EQ(serial.blockIndex, 2);
  EXPECT_EQ(serial.startAddress, 16);
  EXPECT_EQ(serial.size, 4);
  EXPECT_EQ(serial.byteOrder, ArrayNetworkFlashField::Little);

  // The call takes no length, so the buffers have to match the field's size of 4. The
  // little-endian field reverses the bytes and the big-endian one keeps their order.
  const unsigned char source[4] = {1, 2, 3, 4};
  unsigned char little[4] = {};
  unsigned char big[4] = {};
  mapping.CopyFlashDataAccordingToFlashField("SerialNumber", little, source);
  mapping.CopyFlashDataAccordingToFlashField("MacAddress", big, source);
  EXPECT_EQ(std::vector<int>(little, little + 4), (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(std::vector<int>(big, big + 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(mapping.BuildFlashFieldValueFromFields("CAMERAINFO", {"CAMERAINFO_ENUM_typeof_IPCAMERA"}), 2);
}

// Before a load, asking whether a register exists answers false, while fetching or building throws
// the not-loaded exception. After a load an unknown name throws the not-supported one. The texts
// are compared whole, including the method name in them, which can differ from the method called.
TEST_F(ArrayNetworkRegisterMappingTest, LookUpsBeforeLoadingAndOfUnknownNames) {
  ArrayNetworkRegisterMapping empty;
  EXPECT_FALSE(empty.HasRegisterDescription("Mainmode"));
  EXPECT_EQ(ZqErrorText<ArrayNetworkRegisterNotLoadedException>([&] { empty.GetRegisterDescription("Mainmode"); }),
            "ArrayNetworkRegisterMapping::GetRegisterAddress registers not loaded");
  EXPECT_EQ(ZqErrorText<ArrayNetworkRegisterNotLoadedException>([&] { empty.GetFlashFieldDescription("X"); }),
            "ArrayNetworkRegisterMapping::GetFlashRegisterAddress registers not loaded");
  EXPECT_EQ(ZqErrorText<ArrayNetworkRegisterNotLoadedException>([&] { empty.BuildRegisterValue("X", "Y"); }),
            "ArrayNetworkRegisterMapping::BuildRegisterValue registers not loaded");

  const auto mapping = Loaded();
  EXPECT_EQ(ZqErrorText<ArrayNetworkRegisterNotSupportedException>([&] { mapping.GetRegisterDescription("Nope"); }),
            "ArrayNetworkRegisterMapping::GetRegisterAddress could not find register with name Nope");
  EXPECT_EQ(ZqErrorText<ArrayNetworkRegisterNotSupportedException>(
                [&] { mapping.BuildFlashFieldValueFromFields("Nope", {}); }),
            "ArrayNetworkRegisterMapping::BuildRegisterValue could not find register with name Nope");
  EXPECT_EQ(ZqErrorText<ArrayNetworkRegisterNotSupportedException>([&] { mapping.GetFlashFieldDescription("Nope"); }),
            "ArrayNetworkRegisterMapping::GetFlashRegisterAddress could not find register with name Nope");
}

TEST_F(ArrayNetworkRegisterMappingTest, FindsLowerBuildsAndMinors) {
  Write("registerMap-T-4-1-7.json", kRegisterMap);
  Write("registerMap-T-3-9-9.json", kRegisterMap);  // another major is never taken
  const auto files = Files();
  // There is no 4.2 map, so the search goes down to minor 1 and takes build 7 there, although the
  // asked build is 0.
  EXPECT_EQ(ArrayNetworkRegisterMapping::FindFileFrom(*files, "T", ZqVersion(4, 2, 0, "")),
            MapPath("registerMap-T-4-1-7.json"));
  // Within the asked minor a higher build is not taken: 7 is above 6, and the result is an empty
  // string.
  EXPECT_EQ(ArrayNetworkRegisterMapping::FindFileFrom(*files, "T", ZqVersion(4, 1, 6, "")), "");
  EXPECT_EQ(ArrayNetworkRegisterMapping::FindFileFrom(*files, "T", ZqVersion(4, 1, 101, "")),
            MapPath("registerMap-T-4-1-7.json"));
  // Neither minor 3 nor minor 2 has a map, so the search must pass over more than one minor.
  EXPECT_EQ(ArrayNetworkRegisterMapping::FindFileFrom(*files, "T", ZqVersion(4, 3, 101, "")),
            MapPath("registerMap-T-4-1-7.json"));
}

// The lookup table sends a type and version to another type's map. It writes versions with dots,
// whereas file names use dashes. The entry "bad" names no type and version, and must not disturb
// the lookup of 4.2.0.
TEST_F(ArrayNetworkRegisterMappingTest, FollowsTheLookupTable) {
  Write("registerMap-U-4-0-3.json", kRegisterMap);
  Write("minimalregistermaplookup.json", R"({"map": {"T-4.2.0": "U-4.0.3", "T-4.1.9": "bad"}})");
  const auto files = Files();
  EXPECT_EQ(ArrayNetworkRegisterMapping::FindFileFrom(*files, "T", ZqVersion(4, 2, 0, "")),
            MapPath("registerMap-U-4-0-3.json"));
  // The type's own map comes first.
  Write("registerMap-T-4-2-0.json", kRegisterMap);
  // The redirect for 4.2.0 is still in the table, so this result proves the order of the search.
  EXPECT_EQ(ArrayNetworkRegisterMapping::FindFileFrom(*files, "T", ZqVersion(4, 2, 0, "")),
            MapPath("registerMap-T-4-2-0.json"));
}

// One mapping object meets a missing map and then five unusable ones, and must stay not loaded
// after each. LoadFile reports these failures through the log and HasLoadedFile(); an exception
// escaping from it would fail the test.
TEST_F(ArrayNetworkRegisterMappingTest, MissingOrBrokenMapsLeaveItNotLoaded) {
  ZqLogCapture log;
  ArrayNetworkRegisterMapping mapping(Files());
  mapping.LoadFile("T", ZqVersion(1, 0, 0, ""));
  EXPECT_FALSE(mapping.HasLoadedFile());
  EXPECT_EQ(log.Count("ArrayNetworkRegisterMapping::LoadFile file not found for type: T and firmware: 1.0.0"), 1u);

  struct Case {
    const char* name;
    std::string map;
  };
  // Apart from the first, these are refused for their content: page is absent, size is a string,
  // the list of bit offsets is empty, or a key is repeated, which many JSON readers accept
  // silently.
  const Case cases[] = {
      {"not json", "{\"map\": {"},
      {"missing page", R"({"map": {"A": {"state": "Active", "size": 1, "accesstype": "readonly"}}})"},
      {"mistyped size", R"({"map": {"A": {"state": "Active", "page": 1, "size": "1", "accesstype": "x"}}})"},
      {"empty bit offsets", R"({"map": {"A": {"state": "Active", "page": 1, "size": 1, "accesstype": "x",
                                  "subfields": {"b": {"bitoffsets": [], "size": 1}}}}})"},
      {"repeated key", R"({"map": {"A": {"state": "Active", "state": "Active"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("registerMap-T-2-0-0.json", c.map);
    mapping.LoadFile("T", ZqVersion(2, 0, 0, ""));
    EXPECT_FALSE(mapping.HasLoadedFile());
    EXPECT_EQ(ZqErrorText<ArrayNetworkRegisterNotLoadedException>([&] { mapping.GetRegisterDescription("A"); }),
              "ArrayNetworkRegisterMapping::GetRegisterAddress registers not loaded");
  }
  EXPECT_GE(log.Count("ArrayNetworkRegisterMapping::LoadFile parse error for type: T and firmware: 2.0.0"), 5u);
  EXPECT_GE(log.Count("ArrayNetworkRegisterMapping::ParseError error in parser"), 5u);
}

TEST_F(ArrayNetworkRegisterMappingTest, ListsItsContent) {
  const auto mapping = Loaded();
  // Registers are nested by name. Their values and bit fields are keyed by the register name and
  // their own name run together, as in MainmodeUPDATE, unlike the _VALUE_ and _ENUM_ names that
  // the build methods take.
  const ZqKeyValueList list = mapping.AsList();
  const auto& mainmode = list.Get("registers").GetKeyValueList().Get("Mainmode").GetKeyValueList();
  EXPECT_EQ(mainmode.Get("address").GetInt(), 5);
  EXPECT_EQ(mainmode.Get("type").GetInt(), 2);
  EXPECT_EQ(mainmode.Get("values").GetKeyValueList().Get("MainmodeUPDATE").GetInt(), 2);
  const auto& status = list.Get("registers").GetKeyValueList().Get("I2CStatusOut1").GetKeyValueList();
  const auto& errorflag = status.Get("bitfields").GetKeyValueList().Get("I2CStatusOut1errorflag").GetKeyValueList();
  EXPECT_EQ(errorflag.Get("bitFieldStartOffset").GetInt(), 1);
  const auto& serial = list.Get("flashFields").GetKeyValueList().Get("SerialNumber").GetKeyValueList();
  EXPECT_EQ(serial.Get("sectorIndex").GetInt(), 4);
  EXPECT_EQ(serial.Get("endian").GetInt(), 0);

  auto cleared = Loaded();
  // Clearing brings back the state before a load, in which these queries answer false and do not
  // throw.
  cleared.ClearMaps();
  EXPECT_FALSE(cleared.HasLoadedFile());
  EXPECT_FALSE(cleared.HasRegisterDescription("Mainmode"));
}

}  // namespace array_network_register_mapping_test
