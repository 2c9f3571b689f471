/*
 * Checks the name constants of the generation-2 arrays from two sides. First each value constant
 * is compared with the name that the naming functions form from its register or flash field, its
 * bit field and its value. Then a register map and a flash map are written to a temporary folder,
 * loaded through ArrayNetworkRegisterMapping, and queried with the same constants. The names are
 * therefore tested both as text and as keys that lead to offsets and bit patterns. The numbers
 * expected in the second test come from the two JSON texts below, so a change to either text has
 * to be carried over to the expectations.
 */
#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Names.h>
#include <zqf/version/ZqVersion.h>

#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zq_net_array_gen2_names_test {

namespace {

namespace Names = ZqNetArrayGen2Names;

// A register map of one array type that uses the names of the generation-2 code.
const char* kRegisterMap = R"({
  "info": {"map": 1},
  "map": {
    "ForwardControl": {"state": "Active", "page": 0, "byteoffsets": [12], "size": 1, "accesstype": "readwrite",
                       "values": {"ENABLE": 1, "DISABLE": 0}},
    "Mainmode": {"state": "Active", "page": 0, "byteoffsets": [13], "size": 1, "accesstype": "readwrite",
                 "values": {"UPDATE": 2}},
    "IcapCommand": {"state": "Active", "page": 0, "byteoffsets": [14], "size": 1, "accesstype": "readwrite",
                    "values": {"STANDARDREBOOT": 5}},
    "sampleMode": {"state": "Active", "page": 0, "byteoffsets": [20], "size": 1, "accesstype": "readwrite",
                   "subfields": {
                     "frequency": {"bitoffsets": [0], "size": 3,
                                   "values": {"FS_16537_5": 1, "FS_22050": 2, "FS_33075": 3, "FS_44100": 4,
                                              "FS_48000": 5, "FS_default_16537_5": 0}},
                     "regulation": {"bitoffsets": [4], "size": 1, "values": {"on": 1, "off": 0}}}},
    "LedControlBlink": {"state": "Active", "page": 0, "byteoffsets": [21], "size": 1, "accesstype": "readwrite",
                        "subfields": {
                          "ExternalControl": {"bitoffsets": [0], "size": 1, "values": {"enable": 1, "disable": 0}},
                          "backoff": {"bitoffsets": [1], "size": 1, "values": {"on": 1, "off": 0}},
                          "frontoff": {"bitoffsets": [2], "size": 1, "values": {"on": 1, "off": 0}}}},
    "cameraSettings": {"state": "Active", "page": 0, "byteoffsets": [22], "size": 1, "accesstype": "readwrite",
                       "subfields": {
                         "source": {"bitoffsets": [0], "size": 1, "values": {"camerachip": 1}},
                         "stopdata": {"bitoffsets": [3], "size": 1, "values": {"Enable": 1, "Disable": 0}}}},
    "disableControl": {"state": "Active", "page": 0, "byteoffsets": [23], "size": 1, "accesstype": "readwrite"}
  }
})";

// Holds a sampleMode of its own, with the same value names as the register map but other bit
// positions: frequency starts at bit 1 instead of 0, regulation at bit 6 instead of 4. A lookup
// that went to the wrong map would therefore give a different number. Just two of the frequencies
// are listed, so a flash query in this test can use no others.
const char* kFlashMap = R"({
  "sector": 2,
  "map": {
    "sampleMode": {"blockIndex": 0, "startAddress": 40, "size": 1, "endian": "big",
                   "subfields": {
                     "frequency": {"bitoffsets": [1], "size": 3, "values": {"FS_44100": 4, "FS_16537_5": 1}},
                     "regulation": {"bitoffsets": [6], "size": 1, "values": {"on": 1, "off": 0}}}},
    "CAMERAINFO": {"blockIndex": 0, "startAddress": 41, "size": 1, "endian": "big",
                   "subfields": {"typeof": {"bitoffsets": [0], "size": 2, "values": {"FPGACAMERA": 1, "IPCAMERA": 2}},
                                 "model": {"bitoffsets": [4], "size": 2, "values": {"standard": 3}}}},
    "PRODUCT_ID": {"blockIndex": 0, "startAddress": 0, "size": 4, "endian": "little"}
  }
})";

}  // namespace

// Each row pairs a constant with the name formed from its parts, so a slip in either one shows up
// as a difference. Several rows, such as those for kCameraRegCommand, kCameraDirectControl and
// kProductVariant, have no entry in the JSON maps above, which makes this comparison the only
// check on them here.
TEST(ZqNetArrayGen2Names, ValueNamesFollowTheNamingRule) {
  struct Case {
    const char* constant;
    std::string formed;
  };
  const Case cases[] = {
      {Names::Value::kForwardControlEnable, Names::RegisterValueName(Names::Register::kForwardControl, "ENABLE")},
      {Names::Value::kForwardControlDisable, Names::RegisterValueName(Names::Register::kForwardControl, "DISABLE")},
      {Names::Value::kIcapCommandStandardReboot,
       Names::RegisterValueName(Names::Register::kIcapCommand, "STANDARDREBOOT")},
      {Names::Value::kMainmodeUpdate, Names::RegisterValueName(Names::Register::kMainmode, "UPDATE")},
      {Names::Value::kCameraSettingsSourceCameraChip,
       Names::BitFieldValueName(Names::Register::kCameraSettings, "source", "camerachip")},
      {Names::Value::kCameraSettingsStopDataEnable,
       Names::BitFieldValueName(Names::Register::kCameraSettings, "stopdata", "Enable")},
      {Names::Value::kCameraSettingsStopDataDisable,
       Names::BitFieldValueName(Names::Register::kCameraSettings, "stopdata", "Disable")},
      {Names::Value::kSampleModeFrequency16537_5, Names::BitFieldValueName("sampleMode", "frequency", "FS_16537_5")},
      {Names::Value::kSampleModeFrequency22050, Names::BitFieldValueName("sampleMode", "frequency", "FS_22050")},
      {Names::Value::kSampleModeFrequency33075, Names::BitFieldValueName("sampleMode", "frequency", "FS_33075")},
      {Names::Value::kSampleModeFrequency44100, Names::BitFieldValueName("sampleMode", "frequency", "FS_44100")},
      {Names::Value::kSampleModeFrequency48000, Names::BitFieldValueName("sampleMode", "frequency", "FS_48000")},
      {Names::Value::kSampleModeFrequencyDefault16537_5,
       Names::BitFieldValueName("sampleMode", "frequency", "FS_default_16537_5")},
      {Names::Value::kSampleModeRegulationOn, Names::BitFieldValueName("sampleMode", "regulation", "on")},
      {Names::Value::kSampleModeRegulationOff, Names::BitFieldValueName("sampleMode", "regulation", "off")},
      {Names::Value::kLedControlBlinkExternalControlEnable,
       Names::BitFieldValueName(Names::Register::kLedControlBlink, "ExternalControl", "enable")},
      {Names::Value::kLedControlBlinkExternalControlDisable,
       Names::BitFieldValueName(Names::Register::kLedControlBlink, "ExternalControl", "disable")},
      {Names::Value::kLedControlBlinkBackOffOn, Names::BitFieldValueName("LedControlBlink", "backoff", "on")},
      {Names::Value::kLedControlBlinkBackOffOff, Names::BitFieldValueName("LedControlBlink", "backoff", "off")},
      {Names::Value::kLedControlBlinkFrontOffOn, Names::BitFieldValueName("LedControlBlink", "frontoff", "on")},
      {Names::Value::kLedControlBlinkFrontOffOff, Names::BitFieldValueName("LedControlBlink", "frontoff", "off")},
      {Names::Value::kCameraRegCommandWrite,
       Names::BitFieldValueName(Names::Register::kCameraRegCommand, "operation", "WRITE")},
      {Names::Value::kCameraRegCommandRead,
       Names::BitFieldValueName(Names::Register::kCameraRegCommand, "operation", "READ")},
      {Names::Value::kCameraDirectControlHardResetEnable,
       Names::BitFieldValueName(Names::Register::kCameraDirectControl, "hardreset", "enable")},
      {Names::Value::kCameraDirectControlHardResetDisable,
       Names::BitFieldValueName(Names::Register::kCameraDirectControl, "hardreset", "disable")},
      {Names::Value::kCameraInfoTypeFpgaCamera,
       Names::BitFieldValueName(Names::FlashField::kCameraInfo, "typeof", "FPGACAMERA")},
      {Names::Value::kCameraInfoTypeIpCamera,
       Names::BitFieldValueName(Names::FlashField::kCameraInfo, "typeof", "IPCAMERA")},
      {Names::Value::kCameraInfoModelStandard,
       Names::BitFieldValueName(Names::FlashField::kCameraInfo, "model", "standard")},
      {Names::Value::kProductVariantDcControlCardRevA,
       Names::BitFieldValueName(Names::FlashField::kProductVariant, "DCCard", "DCControlCard_revA")},
      {Names::Value::kProductVariantDcControlCardRevB,
       Names::BitFieldValueName(Names::FlashField::kProductVariant, "DCCard", "DCControlCard_revB")},
      {Names::Value::kProductVariantDcControlCardRevC,
       Names::BitFieldValueName(Names::FlashField::kProductVariant, "DCCard", "DCControlCard_revC")},
      {Names::Value::kProductVariantSimpleDcDc,
       Names::BitFieldValueName(Names::FlashField::kProductVariant, "DCCard", "simpleDCDC")},
  };
  // One side is a std::string, so the characters are compared and not the pointers. Agreement
  // alone would not reveal an error shared by the constant and the naming function, which is why
  // three names are also compared with literals below.
  for (const Case& c : cases) EXPECT_EQ(c.constant, c.formed);
  // The same key has to serve both maps. The explicit std::string again forces a comparison of the
  // text.
  EXPECT_EQ(std::string(Names::Register::kSampleMode), Names::FlashField::kSampleMode);
  // Mixed cases, as the maps spell them.
  EXPECT_STREQ(Names::Value::kLedControlBlinkExternalControlEnable, "LedControlBlink_ENUM_ExternalControl_enable");
  // The parts are joined as register, "_ENUM_", bit field, "_" and value, with upper and lower
  // case kept: cameraSettings, stopdata and Enable.
  EXPECT_STREQ(Names::Value::kCameraSettingsStopDataEnable, "cameraSettings_ENUM_stopdata_Enable");
  // The value part may contain underscores itself, so such a name cannot be taken apart simply by
  // splitting it at each underscore.
  EXPECT_STREQ(Names::Value::kSampleModeFrequency16537_5, "sampleMode_ENUM_frequency_FS_16537_5");
}

// Runs in the order the mapping needs: write both files, load them by array type and version,
// confirm the load, then query. Registers and flash fields are looked up through separate methods,
// even where they share a name.
TEST(ZqNetArrayGen2Names, LookUpRegistersAndFlashFieldsInARegisterMap) {
  // Declared before the mapping, so it is destroyed after it and the files' folder object outlives
  // their reader.
  ZqTestTempFolder folder;
  // The register map's file name carries the array type and the version, A2 and 10-3-0, and must
  // agree with the arguments of LoadFile below. The flash map's name carries neither.
  for (const auto& [name, content] : {std::pair<const char*, const char*>{"registerMap-A2-10-3-0.json", kRegisterMap},
                                      {"flashMap.json", kFlashMap}}) {
    // kFolder and the name are joined as plain text with no separator added, so a separator
    // between them has to be part of kFolder.
    const auto path = folder / (std::string(ArrayNetworkRegisterMapping::kFolder) + name);
    // Both files may share a parent folder; create_directories accepts one that already exists, so
    // the second pass does not fail.
    std::filesystem::create_directories(path.parent_path());
    ZqTestTempFolder::WriteFile(path, content);
  }
  // The folder's path is the root for the stored files, matching the place where the loop above
  // wrote them.
  ArrayNetworkRegisterMapping mapping(std::make_shared<ZqPlainArrayStoredFiles>(folder.Path()));
  mapping.LoadFile("A2", ZqVersion(10, 3, 0, ""));
  // Stops the test here on failure, since every expectation below depends on the loaded maps.
  ASSERT_TRUE(mapping.HasLoadedFile());

  // The 12 is the single entry of "byteoffsets" for ForwardControl in kRegisterMap.
  EXPECT_EQ(mapping.GetRegisterDescription(Names::Register::kForwardControl).byteOffset, 12);
  // These three registers have their values directly on the register, without subfields, so one
  // name gives the whole value: ENABLE is 1, UPDATE is 2 and STANDARDREBOOT is 5.
  EXPECT_EQ(mapping.BuildRegisterValue(Names::Register::kForwardControl, Names::Value::kForwardControlEnable), 1);
  EXPECT_EQ(mapping.BuildRegisterValue(Names::Register::kMainmode, Names::Value::kMainmodeUpdate), 2);
  EXPECT_EQ(mapping.BuildRegisterValue(Names::Register::kIcapCommand, Names::Value::kIcapCommandStandardReboot), 5);
  // disableControl lists neither values nor subfields, yet it still counts as described.
  EXPECT_TRUE(mapping.HasRegisterDescription(Names::Register::kDisableControl));
  // kRegisterMap has no entry for this register; asking for it answers false rather than failing.
  EXPECT_FALSE(mapping.HasRegisterDescription(Names::Register::kSensorPacketInfo));

  struct Case {
    const char* name;
    // Must not be empty, because the failure message below reads the first element.
    std::vector<std::string> values;
    int expected;
  };
  // Each expected number is the OR of the named values, shifted to their bit offsets. For the
  // first row FS_44100 is 4 at bit 0 and regulation "on" is 1 at bit 4, giving 20. The blink row
  // gives 1 + 2 + 0 = 3, and the camera row 1 + (1 << 3) = 9. A bit field that is not named leaves
  // its bits at 0, as in the FS_48000 row.
  const Case registers[] = {
      {Names::Register::kSampleMode,
       {Names::Value::kSampleModeFrequency44100, Names::Value::kSampleModeRegulationOn},
       4 | 1 << 4},
      {Names::Register::kSampleMode,
       {Names::Value::kSampleModeFrequency16537_5, Names::Value::kSampleModeRegulationOff},
       1},
      {Names::Register::kSampleMode, {Names::Value::kSampleModeFrequencyDefault16537_5}, 0},
      {Names::Register::kSampleMode, {Names::Value::kSampleModeFrequency48000}, 5},
      {Names::Register::kLedControlBlink,
       {Names::Value::kLedControlBlinkExternalControlEnable, Names::Value::kLedControlBlinkBackOffOn,
        Names::Value::kLedControlBlinkFrontOffOff},
       3},
      {Names::Register::kCameraSettings,
       {Names::Value::kCameraSettingsSourceCameraChip, Names::Value::kCameraSettingsStopDataEnable},
       9},
  };
  for (const Case& c : registers) {
    EXPECT_EQ(mapping.BuildRegisterValueFromFields(c.name, c.values), c.expected) << c.name << " " << c.values.front();
  }
  // "sampleMode" names a flash field as well, with bits of its own and the same value names.
  EXPECT_EQ(mapping.GetFlashFieldDescription(Names::FlashField::kSampleMode).startAddress, 40);
  // The same two names gave 20 for the register. Here the flash map's offsets apply: 4 << 1 is 8
  // and 1 << 6 is 64, together 72.
  EXPECT_EQ(
      mapping.BuildFlashFieldValueFromFields(Names::FlashField::kSampleMode, {Names::Value::kSampleModeFrequency44100,
                                                                              Names::Value::kSampleModeRegulationOn}),
      4 << 1 | 1 << 6);
  // IPCAMERA is 2 at bit 0 and standard is 3 at bit 4, so the byte is 2 + 48 = 50.
  EXPECT_EQ(
      mapping.BuildFlashFieldValueFromFields(Names::FlashField::kCameraInfo, {Names::Value::kCameraInfoTypeIpCamera,
                                                                              Names::Value::kCameraInfoModelStandard}),
      2 | 3 << 4);
  // PRODUCT_ID has no subfields, which does not keep it from being found.
  EXPECT_TRUE(mapping.HasFlashFieldDescription(Names::FlashField::kProductId));
  // No such key is in kFlashMap, so the flash lookup answers false just as the register lookup
  // did.
  EXPECT_FALSE(mapping.HasFlashFieldDescription(Names::FlashField::kMac0));
}

}  // namespace zq_net_array_gen2_names_test
