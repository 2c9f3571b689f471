/*
 * Checks that the array test content written by ZqNetArrayResources agrees with the constants the
 * same helper states, with the library's own map loader and description classes as readers. The
 * fixture writes the files into a temporary folder before a test body runs, and Load turns them
 * into a mapping for one type and firmware version. The map tests then compare addresses, composed
 * values and the presence of single registers. The last test does not use that folder: it writes a
 * store and lets ArrayDescription and ZqCameraData find their data there.
 */
#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/array/description/ZqCameraData.h>
#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Names.h>
#include <zqf/camera/description/ZqLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include "support/ZqNetArrayResources.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zq_net_array_fixtures_test {

namespace names = ZqNetArrayGen2Names;
namespace layout = ZqNetArrayResources;

namespace {

// GoogleTest makes a new fixture object for each test, so the tests do not share a folder and can
// run in any order.
class ZqNetArrayFixturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteTo(mFolder.Path()), ZqNetArrayResources::kNotWritten);
  }
  // Uses EXPECT_TRUE because GoogleTest's ASSERT macros do not compile in a function that returns
  // a value. The caller therefore goes on after a failed load, and its later lookups fail as well;
  // the first message, with the type, is the one to read.
  ArrayNetworkRegisterMapping Load(const std::string& type, const ZqVersion& version) {
    ArrayNetworkRegisterMapping mapping(std::make_shared<ZqPlainArrayStoredFiles>(mFolder.Path()));
    mapping.LoadFile(type, version);
    EXPECT_TRUE(mapping.HasLoadedFile()) << type;
    return mapping;
  }

  // Outlives the mappings, which are locals of the test bodies and are destroyed before the
  // fixture's members.
  ZqTestTempFolder mFolder;
};

}  // namespace

// The maps name everything the array code looks up, at the addresses the test layout states.
TEST_F(ZqNetArrayFixturesTest, RegisterMapsHoldEveryNameAtTheStatedAddress) {
  const auto mapping = Load("S1", ZqVersion(11, 1, 0, ""));
  // The names come from the library header and the addresses from the test layout, so a register
  // that is renamed or moved on one side only shows up here.
  const std::pair<const char*, unsigned> registers[] = {
      {names::Register::kMainmode, layout::Register::kMainmode},
      {names::Register::kIcapCommand, layout::Register::kIcapCommand},
      {names::Register::kForwardControl, layout::Register::kForwardControl},
      {names::Register::kCameraSettings, layout::Register::kCameraSettings},
      {names::Register::kSampleMode, layout::Register::kSampleMode},
      {names::Register::kCameraAccessControl, layout::Register::kCameraAccessControl},
      {names::Register::kCameraDirectControl, layout::Register::kCameraDirectControl},
      {names::Register::kSensorPacketInfo, layout::Register::kSensorPacketInfo},
      {names::Register::kLedControlBlink, layout::Register::kLedControlBlink},
      {names::Register::kLedControlRed, layout::Register::kLedControlRed},
      {names::Register::kLedControlGreen, layout::Register::kLedControlGreen},
      {names::Register::kLedControlBlue, layout::Register::kLedControlBlue},
      {names::Register::kResetTime, layout::Register::kResetTime},
      {names::Register::kCameraRegDataMOSI, layout::Register::kCameraRegDataMOSI},
      {names::Register::kCameraRegAddressMOSI, layout::Register::kCameraRegAddressMOSI},
      {names::Register::kCameraRegCommand, layout::Register::kCameraRegCommand},
      {names::Register::kCameraRegDataMISO, layout::Register::kCameraRegDataMISO},
      {names::Register::kCameraRegAddressMISO, layout::Register::kCameraRegAddressMISO},
      {names::Register::kMicTimingHighFreqWeight, layout::Register::kMicTimingHighFreqWeight},
      {names::Register::kMicTimingLowFreqWeight, layout::Register::kMicTimingLowFreqWeight},
  };
  for (const auto& [name, address] : registers) {
    EXPECT_EQ(mapping.GetRegisterDescription(name).byteOffset, address) << name;
  }
  // S1 lacks this register; MapVariants shows that S3 at the same version has it.
  EXPECT_FALSE(mapping.HasRegisterDescription(names::Register::kDisableControl));

  using namespace names::Value;
  EXPECT_EQ(mapping.BuildRegisterValue("Mainmode", kMainmodeUpdate), layout::Register::kMainmodeUpdate);
  EXPECT_EQ(mapping.BuildRegisterValue("IcapCommand", kIcapCommandStandardReboot),
            layout::Register::kIcapStandardReboot);
  EXPECT_EQ(mapping.BuildRegisterValue("ForwardControl", kForwardControlEnable), 1);
  EXPECT_EQ(mapping.BuildRegisterValue("ForwardControl", kForwardControlDisable), 0);
  // The value is composed from named field values: 0x11 is 0x01 for the camera chip source plus
  // 0x10 for the stop data flag. The next check drops to 0x01 when the flag is disabled, so the
  // disabled state adds no bits.
  EXPECT_EQ(mapping.BuildRegisterValueFromFields("cameraSettings",
                                                 {kCameraSettingsSourceCameraChip, kCameraSettingsStopDataEnable}),
            0x11);
  EXPECT_EQ(mapping.BuildRegisterValueFromFields("cameraSettings",
                                                 {kCameraSettingsSourceCameraChip, kCameraSettingsStopDataDisable}),
            0x01);
  // Three fields that are switched on fill the three lowest bits, and the same three switched off
  // give zero. The pair does not settle which bit belongs to which field.
  EXPECT_EQ(
      mapping.BuildRegisterValueFromFields("LedControlBlink", {kLedControlBlinkExternalControlEnable,
                                                               kLedControlBlinkFrontOffOn, kLedControlBlinkBackOffOn}),
      0x07);
  EXPECT_EQ(mapping.BuildRegisterValueFromFields(
                "LedControlBlink",
                {kLedControlBlinkExternalControlDisable, kLedControlBlinkFrontOffOff, kLedControlBlinkBackOffOff}),
            0x00);
  // Write and read are two separate codes, 1 and 2, and not two states of one flag, so a zero in
  // this register is neither command.
  EXPECT_EQ(mapping.BuildRegisterValueFromFields("cameraRegCommand", {kCameraRegCommandWrite}), 1);
  EXPECT_EQ(mapping.BuildRegisterValueFromFields("cameraRegCommand", {kCameraRegCommandRead}), 2);
  EXPECT_EQ(mapping.BuildRegisterValueFromFields("cameraDirectControl", {kCameraDirectControlHardResetEnable}), 1);
  EXPECT_EQ(mapping.BuildRegisterValueFromFields("cameraDirectControl", {kCameraDirectControlHardResetDisable}), 0);
  const std::pair<const char*, uint8_t> frequencies[] = {
      {kSampleModeFrequency16537_5, layout::Register::kSampleModeFs16537_5},
      {kSampleModeFrequency22050, layout::Register::kSampleModeFs22050},
      {kSampleModeFrequency33075, layout::Register::kSampleModeFs33075},
      {kSampleModeFrequency44100, layout::Register::kSampleModeFs44100},
      {kSampleModeFrequency48000, layout::Register::kSampleModeFs48000},
      {kSampleModeFrequencyDefault16537_5, layout::Register::kSampleModeFsDefault16537_5},
  };
  for (const auto& [name, value] : frequencies) {
    // The rate codes are checked through both the register and the flash field. With regulation
    // on, its bit is added to the code; with regulation off, the flash value is the bare code.
    EXPECT_EQ(mapping.BuildRegisterValueFromFields("sampleMode", {name, kSampleModeRegulationOn}),
              value | layout::Register::kSampleModeRegulationOn)
        << name;
    EXPECT_EQ(mapping.BuildFlashFieldValueFromFields("sampleMode", {name, kSampleModeRegulationOff}), value) << name;
  }
}

TEST_F(ZqNetArrayFixturesTest, FlashMapHoldsTheNetworkSectorFields) {
  const auto mapping = Load("S2", ZqVersion(11, 3, 2, ""));
  const std::pair<const char*, unsigned> fields[] = {
      {names::FlashField::kMac0, layout::FlashField::kMac0},
      {names::FlashField::kMac1, layout::FlashField::kMac1},
      {names::FlashField::kIpUni, layout::FlashField::kIpUni},
      {names::FlashField::kIpMulti, layout::FlashField::kIpMulti},
      {names::FlashField::kCameraInfo, layout::FlashField::kCameraInfo},
      {names::FlashField::kProductId, layout::FlashField::kProductId},
      {names::FlashField::kSampleMode, layout::FlashField::kSampleMode},
      {names::FlashField::kProductVariant, layout::FlashField::kProductVariant},
  };
  for (const auto& [name, start] : fields) {
    // Start address, sector and block are compared together, because a correct start address in
    // another sector would point at different data.
    const auto field = mapping.GetFlashFieldDescription(name);
    EXPECT_EQ(field.startAddress, start) << name;
    EXPECT_EQ(field.sectorIndex, layout::FlashField::kSector) << name;
    EXPECT_EQ(field.blockIndex, 0) << name;
  }
  using namespace names::Value;
  // The same model with the other camera type gives 0 below, so the model adds no bits here and
  // the whole value comes from the type.
  EXPECT_EQ(mapping.BuildFlashFieldValueFromFields("CAMERAINFO", {kCameraInfoTypeFpgaCamera, kCameraInfoModelStandard}),
            layout::FlashField::kCameraInfoFpgaStandard);
  // An Axis camera is the zero byte: HasInternalCamera tests the byte for zero.
  EXPECT_EQ(mapping.BuildFlashFieldValueFromFields("CAMERAINFO", {kCameraInfoTypeIpCamera, kCameraInfoModelStandard}),
            0);
  for (const char* variant : {kProductVariantDcControlCardRevA, kProductVariantDcControlCardRevB,
                              kProductVariantDcControlCardRevC, kProductVariantSimpleDcDc}) {
    // Requires only that the map can build a value for each variant name; the resulting numbers
    // are not compared here.
    EXPECT_NO_THROW(mapping.BuildFlashFieldValueFromFields("productVariant", {variant})) << variant;
  }
}

TEST_F(ZqNetArrayFixturesTest, MapVariants) {
  struct Case {
    const char* type;
    ZqVersion version;
    bool icap, disableControl, sensorPacketInfo;
  };
  // P1 is listed twice because its map depends on the firmware: IcapCommand is absent at 10.9 and
  // present at 11.1. Among these rows only S3 has disableControl, and NN has none of the three
  // registers.
  const Case cases[] = {
      {"S1", ZqVersion(11, 1, 0, ""), true, false, true},   {"S3", ZqVersion(11, 1, 0, ""), true, true, true},
      {"P1", ZqVersion(10, 9, 0, ""), false, false, true},  {"P1", ZqVersion(11, 1, 0, ""), true, false, true},
      {"NN", ZqVersion(10, 9, 0, ""), false, false, false},
  };
  for (const auto& c : cases) {
    // The trace also labels a failure reported inside Load, whose own message gives the type but
    // not the version.
    SCOPED_TRACE(std::string(c.type) + " " + c.version.ToString(ZqVersion::Full));
    const auto mapping = Load(c.type, c.version);
    EXPECT_EQ(mapping.HasRegisterDescription("IcapCommand"), c.icap);
    EXPECT_EQ(mapping.HasRegisterDescription("disableControl"), c.disableControl);
    EXPECT_EQ(mapping.HasRegisterDescription("SensorPacketInfo"), c.sensorPacketInfo);
  }
}

TEST_F(ZqNetArrayFixturesTest, DescriptionsOfTheGeneration2Types) {
  // Has to exist before WriteStore and stay alive while the descriptions are read, so that writing
  // and reading use the same private folders.
  ZqScopedXdgFolders folders;
  // Stops the test here, since without the store the rows below would fail for this one reason.
  ASSERT_TRUE(ZqNetArrayResources::WriteStore());
  struct Case {
    const char* type;
    ZqVersion version;
    ArrayDescription::AudioNetworkProtocol::HeaderFormat header;
    const char* firstLensWord;
  };
  using Header = ArrayDescription::AudioNetworkProtocol::HeaderFormat;
  // The S2 row differs from the others in both header format and lens. P1 gives the same
  // description at both versions, although its register map changes between them.
  const Case cases[] = {
      {"S1", ZqVersion(11, 1, 0, ""), Header::V3, "Aptina"},
      {"S2", ZqVersion(11, 1, 0, ""), Header::V2, "Axis"},
      {"P1", ZqVersion(10, 9, 0, ""), Header::V3, "Aptina"},
      {"P1", ZqVersion(11, 1, 0, ""), Header::V3, "Aptina"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.version.ToString(ZqVersion::Full));
    const ArrayDescription description(c.type, c.version, "QRA670-00001", "QRA670-L2", nullptr);
    EXPECT_TRUE(description.Good());
    EXPECT_EQ(description.GetAudioNetworkProtocol().headerFormat, c.header);
    EXPECT_EQ(description.GetAudioNetworkProtocol().channelsPerPacket, 8);
    const ZqCameraData camera(description, 0);
    // An ASSERT, because front() on an empty list would be undefined behaviour.
    ASSERT_EQ(camera.GetLenses().size(), 2u);
    // The word may stand anywhere in the lens name; find returns npos only when it is missing.
    EXPECT_NE(camera.GetLenses().front()->GetName().find(c.firstLensWord), std::string::npos);
  }
}

}  // namespace zq_net_array_fixtures_test
