/*
 * Tests the factory settings of network arrays along the way they are used: descriptions are made
 * for an array family, turned into a JSON schema, used to check a set of name and value texts, and
 * the texts are then packed into flash blocks. The flash map decides which optional settings exist
 * and where their bytes go, so most tests load a full map or one with the addresses only. Many
 * start from the valid set in P1Settings and change or remove one entry. The schema does not ask
 * for missing settings; the functions that fill the blocks do.
 */
#include <zqf/array/net/device/ZqNetFactorySettings.h>

#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include "array/net/device/ZqNetProductionTestMaps.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_net_factory_settings_test {

namespace {

namespace fs = ZqNetFactorySettings;
using Settings = fs::Settings;

// Keeps the order of the descriptions, so comparing the names also checks their order.
std::vector<std::string> NamesOf(const fs::Descriptions& descriptions) {
  std::vector<std::string> names;
  for (const auto& description : descriptions) names.push_back(description->GetName());
  return names;
}

// Returns the allowed values of the first description with this name. An unknown name gives an
// empty list, the same as a setting without listed values, so the tests compare with lists that
// are not empty.
std::vector<std::string> ValuesOf(const fs::Descriptions& descriptions, const std::string& name) {
  for (const auto& description : descriptions) {
    if (description->GetName() != name) continue;
    std::vector<std::string> values;
    for (const auto& [value, subParameters] : description->GetSubParameterMap()) values.push_back(value);
    return values;
  }
  return {};
}

// The schema property of `name` as written out.
ZqKeyValueList PropertyOf(const ZqKeyValueList& schema, const std::string& name) {
  return schema.Get("properties").GetKeyValueList().Get(name).GetKeyValueList();
}

const std::vector<std::string> kIdentity = {fs::kSerialNumber, fs::kArticleNumber, fs::kRevisionNumber};
const std::vector<std::string> kNetwork = {fs::kMacAddress0, fs::kMacAddress1, fs::kIpAddress, fs::kMulticastAddress};

// Takes the first list by value and extends the copy, so the shared constants stay as they are and
// calls can be nested.
std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

using zqproduction::With;
using zqproduction::Without;

// A complete set that passes the P1 schema. The two MAC addresses differ in separator and letter
// case on purpose: the block test expects plain bytes from both, and the log test one uniform
// spelling.
Settings P1Settings() {
  return {{fs::kSerialNumber, "QRY00042"},
          {fs::kArticleNumber, "QRY-710-L2-F1"},
          {fs::kRevisionNumber, "Y13-B1.2"},
          {fs::kFallbackArrayType, "P1"},
          {fs::kInternalCameraType, fs::kAxisCamera},
          {fs::kSamplerate, "44100 Hz"},
          {fs::kDcCardVariant, "DC control card revision B"},
          {fs::kMacAddress0, "02:5a:3C:12:23:02"},
          {fs::kMacAddress1, "02-5A-3C-12-23-03"},
          {fs::kIpAddress, "10.0.1.201"},
          {fs::kMulticastAddress, "225.0.1.201"}};
}

}  // namespace

TEST(ZqNetFactorySettings, DescribesTheSettingsOfTheFlashMapInTheirOrder) {
  const ArrayNetworkRegisterMapping full = zqproduction::LoadMaps(zqproduction::kFullFlashMap);
  const ArrayNetworkRegisterMapping addresses = zqproduction::LoadMaps(zqproduction::kAddressFlashMap);
  // A mapping that has not loaded a file is accepted here and treated as one without the optional
  // fields.
  const ArrayNetworkRegisterMapping notLoaded;
  const std::vector<std::string> optional = {fs::kFallbackArrayType, fs::kInternalCameraType, fs::kSamplerate,
                                             fs::kDcCardVariant};
  // The optional settings stand between the identity and the addresses, and each depends on its
  // field being in the flash map.
  EXPECT_EQ(NamesOf(fs::DescribeGen2("P1", full)), Joined(Joined(kIdentity, optional), kNetwork));
  EXPECT_EQ(NamesOf(fs::DescribeGen2("P1", addresses)), Joined(kIdentity, kNetwork));
  EXPECT_EQ(NamesOf(fs::DescribeGen2("T1", notLoaded)), Joined(kIdentity, kNetwork));
  // Generation 1 has the identity only.
  EXPECT_EQ(NamesOf(fs::DescribeGen1("C2")), kIdentity);
}

TEST(ZqNetFactorySettings, AllowsTheValuesOfTheFamily) {
  const ArrayNetworkRegisterMapping full = zqproduction::LoadMaps(zqproduction::kFullFlashMap);
  struct Case {
    const char* family;
    std::vector<std::string> fallback, camera, dcCard;
  };
  const std::vector<std::string> simple = {"Simple DCDC"};
  const std::vector<std::string> brellix = {fs::kBrellixCameraCard};
  // The S family can fall back to any of its three types, P1 and T1 only to themselves. P1 alone
  // may choose between two cameras and between four card variants.
  const Case cases[] = {
      {"S2", {"S1", "S2", "S3"}, brellix, simple},
      {"P1",
       {"P1"},
       {fs::kBrellixCameraCard, fs::kAxisCamera},
       {"DC control card revision A", "DC control card revision B", "DC control card revision C", "Simple DCDC"}},
      {"T1", {"T1"}, brellix, simple},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    const fs::Descriptions descriptions = fs::DescribeGen2(c.family, full);
    EXPECT_EQ(ValuesOf(descriptions, fs::kFallbackArrayType), c.fallback);
    EXPECT_EQ(ValuesOf(descriptions, fs::kInternalCameraType), c.camera);
    // The list ends at 44100 Hz for each family here, so a rate of 48000 Hz cannot be chosen as a
    // factory setting.
    EXPECT_EQ(ValuesOf(descriptions, fs::kSamplerate),
              (std::vector<std::string>{"16537.5 Hz", "22050 Hz", "33075 Hz", "44100 Hz"}));
    EXPECT_EQ(ValuesOf(descriptions, fs::kDcCardVariant), c.dcCard);
  }
  // Every S family takes the formats of "Sx".
  EXPECT_EQ(fs::Gen2FamilyKey("S3"), "Sx");
  // Other families are their own key, and an empty family stays empty instead of being read for
  // its first letter.
  EXPECT_EQ(fs::Gen2FamilyKey("P1"), "P1");
  EXPECT_EQ(fs::Gen2FamilyKey(""), "");
  // The serial number is the first description. Its pattern is shared by the whole S family, so S3
  // accepts the numbers 650, 670 and 640 alike.
  EXPECT_EQ(fs::DescribeGen2("S3", full).front()->AsList().Get("regex").GetString(), "^QRA(650|670|640)-([0-9]{5})$");
}

TEST(ZqNetFactorySettings, RefusesFamiliesWithoutFormats) {
  const ArrayNetworkRegisterMapping full = zqproduction::LoadMaps(zqproduction::kFullFlashMap);
  // The map is complete, so the refusal comes from the family alone. The lookup is case-sensitive:
  // "S1" is known and "s1" is not.
  for (const char* family : {"", "NN", "X1", "s1"}) {
    SCOPED_TRACE(family);
    EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { fs::DescribeGen2(family, full); }), "map::at:  key not found");
  }
  // The generations have separate tables: P1 is known to generation 2 but refused here.
  for (const char* type : {"", "C4", "B1", "P1"}) {
    EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { fs::DescribeGen1(type); }), "map::at:  key not found") << type;
  }
}

TEST(ZqNetFactorySettings, WritesPatternsEnumerationsAndDescriptionsIntoTheSchema) {
  const ArrayNetworkRegisterMapping full = zqproduction::LoadMaps(zqproduction::kFullFlashMap);
  const ZqKeyValueList schema = fs::SchemaOf(fs::DescribeGen2("P1", full)).ToKeyValueList();
  EXPECT_EQ(schema.Get("type").GetString(), "object");
  // Without this key the schema accepts a partial set and even an empty one. A missing setting is
  // only noticed when a flash block is filled.
  EXPECT_FALSE(schema.HasKey("required"));
  // Three identity settings, four optional ones and four addresses.
  EXPECT_EQ(schema.Get("properties").GetKeyValueList().Size(), 11u);

  const ZqKeyValueList revision = PropertyOf(schema, fs::kRevisionNumber);
  EXPECT_EQ(revision.Get("type").GetString(), "string");
  // Three forms are allowed, for example "Y13-B1.2", "Y13-B1.2/A2.3*" and "A10-2.3-2.4-0.0", the
  // last two with an optional star. Each alternative carries its own ^ and $ because a JSON Schema
  // pattern may otherwise match in the middle of a text.
  EXPECT_EQ(revision.Get("pattern").GetString(),
            "(^Y([0-9]{2})-B([0-9]{1,2}[.][0-9]{1,2})$)"
            "|(^Y([0-9]{2})-B([0-9]{1,2}[.][0-9]{1,2})/A([0-9]{1,2}[.][0-9]{1,2})([*]|)$)"
            "|(^A([0-9]{2})-([0-9]{1,2}[.][0-9]{1,2})-([0-9]{1,2}[.][0-9]{1,2})-([0-9]{1,2}[.][0-9]{1,2})([*]|)$)");
  EXPECT_EQ(revision.Get("description").GetString(), "The hardware revision of the microphonearray eg. Y13-B1.2");

  const ZqKeyValueList serial = PropertyOf(schema, fs::kSerialNumber);
  EXPECT_EQ(serial.Get("pattern").GetString(), "^QRY([0-9]{5})$");
  EXPECT_EQ(serial.Get("description").GetString(), "The microphonearray's serial number eg. QRY00001");

  const ZqKeyValueList samplerate = PropertyOf(schema, fs::kSamplerate);
  // A setting with a fixed list of values is limited by "enum" and gets no pattern.
  EXPECT_FALSE(samplerate.HasKey("pattern"));
  EXPECT_EQ(samplerate.Get("enum").GetValueList().Size(), 4u);
  EXPECT_EQ(samplerate.Get("description").GetString(),
            "The microphonearray's supported samplerates, written in flash to make it boot with correct samplerate");

  EXPECT_EQ(PropertyOf(schema, fs::kIpAddress).Get("description").GetString(),
            "The ip address of both ethernet interfaces eg. 10.0.X.X, where X.X equals that of multicast address");
}

TEST(ZqNetFactorySettings, RefusesSettingsTheSchemaRefuses) {
  const ArrayNetworkRegisterMapping full = zqproduction::LoadMaps(zqproduction::kFullFlashMap);
  const auto schema = fs::SchemaOf(fs::DescribeGen2("P1", full));
  EXPECT_NO_THROW(fs::CheckSettings(P1Settings(), schema));
  EXPECT_NO_THROW(fs::CheckSettings(Without(P1Settings(), fs::kDcCardVariant), schema));  // none required
  // "QRY0042" has four digits where the pattern asks for five.
  const std::string text = ZqErrorText<std::invalid_argument>(
      [&] { fs::CheckSettings(With(P1Settings(), fs::kSerialNumber, "QRY0042"), schema); });
  // rfind with position 0 can only match at the start, so this tests the beginning of the message;
  // what follows it is left open apart from the setting's name.
  EXPECT_EQ(text.rfind("Factory settings do not match their schema: ", 0), 0u) << text;
  EXPECT_NE(text.find(fs::kSerialNumber), std::string::npos) << text;
}

// The schemas under python3-jsonschema: valid Draft 7 schemas that take the examples that are
// values and refuse malformed ones.
TEST(ZqNetFactorySettings, SchemaChecksOutWithJsonschema) {
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  const ArrayNetworkRegisterMapping full = zqproduction::LoadMaps(zqproduction::kFullFlashMap);
  struct Case {
    const char* family;  // generation 1 for "C..."
    Settings settings;
    bool passes;
  };
  const Settings p1 = P1Settings();
  // This set and the next two leave out the network addresses and still pass, as nothing is
  // required.
  const Settings t1 = {{fs::kSerialNumber, "QRL810-00001"},
                       {fs::kArticleNumber, "QRB-810-L1-Dx-F1"},
                       {fs::kRevisionNumber, "Y13-B1.2"},
                       {fs::kFallbackArrayType, "T1"},
                       {fs::kInternalCameraType, fs::kBrellixCameraCard},
                       {fs::kSamplerate, "16537.5 Hz"},
                       {fs::kDcCardVariant, "Simple DCDC"}};
  const Settings s2 = {{fs::kSerialNumber, "QRA650-00001"},
                       {fs::kArticleNumber, "QRA-650-M1-L2-F2"},
                       {fs::kRevisionNumber, "A10-2.3-2.4-0.0*"},
                       {fs::kFallbackArrayType, "S2"}};
  const Settings c1 = {{fs::kSerialNumber, "QRA00001"},
                       {fs::kArticleNumber, "QRA-620-S-ODFAI"},
                       {fs::kRevisionNumber, "A10-2.3-2.4-0.0"}};
  // The refused rows hold a single setting, so the refusal can only come from that value. Several
  // are near misses: one digit too few or too many, a leading "x", a MAC group with the letter G,
  // or an address ending in 256. Others are valid for another family, such as a P1 serial number
  // given to T1.
  const Case cases[] = {
      {"P1", p1, true},
      {"T1", t1, true},
      {"S2", s2, true},
      {"C1", c1, true},
      {"P1", {{fs::kArticleNumber, "QRY-710-L-F1"}}, true},  // the legacy article pattern
      {"S2", {{fs::kRevisionNumber, "Y13-B1.2/A2.3*"}}, true},
      {"P1", {}, true},
      // Malformed serials.
      {"P1", {{fs::kSerialNumber, "QRY0001"}}, false},
      {"P1", {{fs::kSerialNumber, "QRY000011"}}, false},
      {"P1", {{fs::kSerialNumber, "xQRY00001"}}, false},
      {"T1", {{fs::kSerialNumber, "QRY00001"}}, false},
      {"S2", {{fs::kSerialNumber, "QRA660-00001"}}, false},
      {"S2", {{fs::kSerialNumber, "QRA[650,670,640]-00001"}}, false},  // the example is a template
      {"C1", {{fs::kSerialNumber, "QRA0001"}}, false},
      // Other malformed values.
      {"C1", {{fs::kArticleNumber, "QRA-610-S-ODFAI"}}, false},
      {"T1", {{fs::kRevisionNumber, "A10-2.3-2.4-0.0"}}, false},  // T1 has no generation-1 pattern
      {"P1", {{fs::kMacAddress0, "02:5A:3C:12:23"}}, false},
      {"P1", {{fs::kMacAddress1, "02:5A:3C:12:23:0G"}}, false},
      {"P1", {{fs::kIpAddress, "10.0.1.256"}}, false},
      {"P1", {{fs::kIpAddress, "192.168.1.2"}}, false},
      {"P1", {{fs::kMulticastAddress, "10.0.1.201"}}, false},
      {"P1", {{fs::kSamplerate, "48000 Hz"}}, false},
      {"T1", {{fs::kInternalCameraType, fs::kAxisCamera}}, false},
      {"T1", {{fs::kFallbackArrayType, "P1"}}, false},
      {"S2", {{fs::kDcCardVariant, "DC control card revision A"}}, false},
  };

  const ZqTestTempFolder folder;
  auto write = [&](const std::string& name, const ZqKeyValueList& list) {
    ZqJsonWriter::WriteKeyValueList(list, ZqFileIoStream::Open(folder / name, ZqStream::Mode::WriteTruncate),
                                    ZqJsonWriter::Compact, ZqJsonWriter::None);
  };
  std::string arguments;
  std::string expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Generation 1 needs no flash map, so the first letter of the family decides which function
    // describes the settings.
    const fs::Descriptions descriptions =
        c.family[0] == 'C' ? fs::DescribeGen1(c.family) : fs::DescribeGen2(c.family, full);
    const ZqKeyValueList schema = fs::SchemaOf(descriptions).ToKeyValueList();
    ZqKeyValueList settings;
    for (const auto& [name, value] : c.settings) settings.Add({name, value});
    // Our own validator agrees.
    EXPECT_EQ(Json::Schema::Validate(settings, schema).Passed(), c.passes) << "case " << i;
    const std::string index = std::to_string(i);
    write("schema" + index + ".json", schema);
    write("settings" + index + ".json", settings);
    // The files are passed as pairs, schema first and settings second, and the script walks its
    // arguments in steps of two. Expected lines are added in the same order, so line i of the
    // output belongs to case i.
    arguments += " " + zqtest::Quoted((folder / ("schema" + index + ".json")).string()) + " " +
                 zqtest::Quoted((folder / ("settings" + index + ".json")).string());
    expected += c.passes ? "pass\n" : "fail\n";
  }
  // check_schema raises an exception for an invalid schema, which ends the script with a nonzero
  // exit code. A schema that is itself wrong therefore fails the exit code check, and not merely
  // one line of the output. Draft 7 is used when a schema does not say which draft it follows.
  ZqTestTempFolder::WriteFile(
      folder / "check.py",
      "import json, sys, jsonschema\n"
      "pairs = sys.argv[1:]\n"
      "for i in range(0, len(pairs), 2):\n"
      "    schema = json.load(open(pairs[i]))\n"
      "    cls = jsonschema.validators.validator_for(schema, default=jsonschema.Draft7Validator)\n"
      "    cls.check_schema(schema)\n"
      "    print('pass' if cls(schema).is_valid(json.load(open(pairs[i + 1]))) else 'fail')\n");
  const zqtest::CommandResult result =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted((folder / "check.py").string()) + arguments);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, expected);
}

TEST(ZqNetFactorySettings, FillsTheIdentityBlockCutToItsFields) {
  struct Case {
    const char* name;
    fs::IdentityLayout layout;
    size_t blockSize;
  };
  const Case cases[] = {{"narrow", fs::kNarrowIdentity, 252}, {"wide", fs::kWideIdentity, 1020}};
  // The three texts have 70, 300 and 130 characters so that cutting is put to the test. The
  // expected block copies at most the limit of the layout, which fits either layout.
  const std::string serial(70, 's');
  const std::string article(300, 'a');
  const std::string revision(130, 'r');
  const Settings settings = {
      {fs::kSerialNumber, serial}, {fs::kArticleNumber, article}, {fs::kRevisionNumber, revision}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0xEE filling makes untouched bytes visible: the result must be zero between and behind
    // the fields, so the function has to clear the block and not only copy the texts.
    std::vector<uint8_t> block(c.blockSize, 0xEE);
    fs::FillIdentityBlock(settings, c.layout, block.data(), block.size());
    std::vector<uint8_t> expected(c.blockSize, 0);
    std::memcpy(&expected[c.layout.serialOffset], serial.data(), std::min(serial.size(), c.layout.serialLimit));
    std::memcpy(&expected[c.layout.articleOffset], article.data(), std::min(article.size(), c.layout.articleLimit));
    std::memcpy(&expected[c.layout.revisionOffset], revision.data(), std::min(revision.size(), c.layout.revisionLimit));
    EXPECT_EQ(block, expected);
  }
  // Short texts are zero-filled.
  std::vector<uint8_t> block(252, 0xEE);
  // In the narrow layout the serial number starts at 2 and the revision at 130. The empty article
  // number is a valid setting and leaves its field zero.
  fs::FillIdentityBlock({{fs::kSerialNumber, "QRY1"}, {fs::kArticleNumber, ""}, {fs::kRevisionNumber, "Y1"}},
                        fs::kNarrowIdentity, block.data(), block.size());
  std::vector<uint8_t> expected(252, 0);
  std::memcpy(&expected[2], "QRY1", 4);
  std::memcpy(&expected[130], "Y1", 2);
  EXPECT_EQ(block, expected);
}

TEST(ZqNetFactorySettings, RefusesIdentityBlocksItCannotFill) {
  const Settings settings = {{fs::kSerialNumber, "a"}, {fs::kArticleNumber, "b"}, {fs::kRevisionNumber, "c"}};
  // One byte too few: the revision field starts at 130 and the identity needs 194 bytes. The block
  // keeps its 0xEE bytes, so the size is checked before anything is cleared.
  std::vector<uint8_t> block(193, 0xEE);
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { fs::FillIdentityBlock(settings, fs::kNarrowIdentity, block.data(), block.size()); }),
            "Flash block of 193 bytes cannot hold the identity (needs 194)");
  EXPECT_EQ(block, std::vector<uint8_t>(193, 0xEE));
  // Both the size of 0 and the missing revision are wrong here. The error names the missing key,
  // so the settings are looked up before the size is checked.
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] {
              fs::FillIdentityBlock(Without(settings, fs::kRevisionNumber), fs::kWideIdentity, block.data(), 0);
            }),
            "map::at:  key not found");
}

TEST(ZqNetFactorySettings, BuildsTheNetworkBlockThroughTheFlashMap) {
  using namespace zqproduction;
  const ArrayNetworkRegisterMapping full = LoadMaps(kFullFlashMap);
  // The two product bytes are given in block order, lower address first.
  struct Case {
    const char* name;
    Settings settings;
    uint8_t camera, product0, product1, sampleMode, variant;
  };
  // Most rows change one or two settings of the P1 set. The rate code depends on the type as well:
  // "44100 Hz" gives 0x84 for P1 but 0x80 for S2. Texts that are not listed do not raise an error
  // and leave their byte at zero. A one-character type fills only the upper byte, so "X" is stored
  // as 0, 'X'.
  const Case cases[] = {
      // PRODUCT_ID is little-endian in this map: the text goes in reversed.
      {"P1, Axis camera, 44100 Hz", P1Settings(), 0x21, '1', 'P', 0x84, 2},
      {"S2 boots the default rate as 44100 Hz",
       With(With(P1Settings(), fs::kFallbackArrayType, "S2"), fs::kInternalCameraType, fs::kBrellixCameraCard), 0x11,
       '2', 'S', 0x80, 2},
      {"16537.5 Hz", With(P1Settings(), fs::kSamplerate, "16537.5 Hz"), 0x21, '1', 'P', 0x81, 2},
      {"22050 Hz", With(P1Settings(), fs::kSamplerate, "22050 Hz"), 0x21, '1', 'P', 0x82, 2},
      {"33075 Hz, simple DCDC",
       With(With(P1Settings(), fs::kSamplerate, "33075 Hz"), fs::kDcCardVariant, "Simple DCDC"), 0x21, '1', 'P', 0x83,
       0},
      {"unlisted texts leave zero", With(With(P1Settings(), fs::kSamplerate, "48000 Hz"), fs::kInternalCameraType, "?"),
       0, '1', 'P', 0, 2},
      {"one-character type", With(P1Settings(), fs::kFallbackArrayType, "X"), 0x21, 0, 'X', 0x84, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> block = fs::BuildGen2NetworkBlock(full, c.settings, 64, "sig");
    std::vector<uint8_t> expected(64, 0);
    // The two MAC addresses, the IP address and the multicast address as 6 + 6 + 4 + 4 = 20 bytes.
    // One copy is enough because the four fields follow each other without a break in this map.
    const uint8_t macs[] = {0x02, 0x5A, 0x3C, 0x12, 0x23, 0x02, 0x02, 0x5A, 0x3C, 0x12,
                            0x23, 0x03, 10,   0,    1,    201,  225,  0,    1,    201};
    std::memcpy(&expected[kMac0At], macs, sizeof(macs));
    expected[kCameraAt] = c.camera;
    expected[kProductAt] = c.product0;
    expected[kProductAt + 1] = c.product1;
    expected[kSampleModeAt] = c.sampleMode;
    expected[kVariantAt] = c.variant;
    EXPECT_EQ(block, expected);
  }

  // The addresses alone, without any optional setting.
  const ArrayNetworkRegisterMapping addresses = LoadMaps(kAddressFlashMap);
  Settings plain = P1Settings();
  // The optional settings are removed to show that they are not looked up when the map lacks their
  // fields; with the full map a missing one throws.
  for (const char* name : {fs::kFallbackArrayType, fs::kInternalCameraType, fs::kSamplerate, fs::kDcCardVariant}) {
    plain.erase(name);
  }
  const std::vector<uint8_t> block = fs::BuildGen2NetworkBlock(addresses, plain, 32, "sig");
  // The addresses take the first 20 bytes of the 32, and the remaining 12 must stay zero.
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 20, block.end()), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(block[kMulticastAt], 225);
}

TEST(ZqNetFactorySettings, LogsTheParsedAddressesAndValues) {
  const ArrayNetworkRegisterMapping full = zqproduction::LoadMaps(zqproduction::kFullFlashMap);
  ZqLogCapture log;
  // The rate is one the block cannot store. It is still logged as given, so the log line alone
  // does not tell that a code was written.
  fs::BuildGen2NetworkBlock(full, With(P1Settings(), fs::kSamplerate, "48000 Hz"), 64, "SIG");
  // The log shows MAC addresses in lower case with colons, whatever spelling was entered; the
  // second one was given with dashes and capitals.
  EXPECT_EQ(log.Count("SIG Parsed new primary MAC address:   02:5a:3c:12:23:02"), 1u);
  EXPECT_EQ(log.Count("SIG Parsed new secondary MAC address: 02:5a:3c:12:23:03"), 1u);
  EXPECT_EQ(log.Count("SIG Parsed new ip address:        10.0.1.201"), 1u);
  EXPECT_EQ(log.Count("SIG Parsed new multicast address: 225.0.1.201"), 1u);
  EXPECT_EQ(log.Count("Camera type: Integrated Axis-IP camera"), 1u);
  EXPECT_EQ(log.Count("Fallback array type: P1"), 1u);
  EXPECT_EQ(log.Count("Samplerate: 48000 Hz"), 1u);
  EXPECT_EQ(log.Count("DC card variant: DC control card revision B"), 1u);
}

TEST(ZqNetFactorySettings, RefusesSettingsTheNetworkBlockCannotTake) {
  using namespace zqproduction;
  const ArrayNetworkRegisterMapping full = LoadMaps(kFullFlashMap);
  const ArrayNetworkRegisterMapping addresses = LoadMaps(kAddressFlashMap);
  // The expected text starts with the kind of exception, so a row tells a malformed value from a
  // missing setting.
  struct Case {
    const char* name;
    Settings settings;
    std::string expected;
  };
  const std::string missing = "out_of_range: map::at:  key not found";
  // The builder does its own checking, as no schema is applied first. A MAC address needs exactly
  // six groups, and an IPv4 address four numbers up to 255. With the full map, removing an address
  // or any of the four optional settings ends in the same failed lookup.
  const Case cases[] = {
      {"five MAC groups", With(P1Settings(), fs::kMacAddress0, "02:5A:3C:12:23"),
       "invalid_argument: ZqNetworkUtils::ParseMacAddress MAC address has invalid format:02:5A:3C:12:23"},
      {"seven MAC groups", With(P1Settings(), fs::kMacAddress1, "1:2:3:4:5:6:7"),
       "invalid_argument: ZqNetworkUtils::ParseMacAddress MAC address has invalid format:1:2:3:4:5:6:7"},
      {"no IPv4 address", With(P1Settings(), fs::kIpAddress, "10.0.1"),
       "invalid_argument: Invalid IPv4 address: 10.0.1"},
      {"no multicast address", With(P1Settings(), fs::kMulticastAddress, "225.0.1.300"),
       "invalid_argument: Invalid IPv4 address: 225.0.1.300"},
      {"no MAC", Without(P1Settings(), fs::kMacAddress1), missing},
      {"no multicast", Without(P1Settings(), fs::kMulticastAddress), missing},
      {"no camera type", Without(P1Settings(), fs::kInternalCameraType), missing},
      {"no fallback type", Without(P1Settings(), fs::kFallbackArrayType), missing},
      {"no samplerate", Without(P1Settings(), fs::kSamplerate), missing},
      {"no DC card", Without(P1Settings(), fs::kDcCardVariant), missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZqThrownText([&] { fs::BuildGen2NetworkBlock(full, c.settings, 64, "sig"); }, kZqNoException),
              c.expected);
  }
  // The field beyond the block, and a map without the address fields.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { fs::BuildGen2NetworkBlock(full, P1Settings(), 28, "sig"); }),
            "Flash field sampleMode lies outside the network block");
  // Building needs a loaded map and throws without one, whereas DescribeGen2 accepts an unloaded
  // map.
  EXPECT_THROW(fs::BuildGen2NetworkBlock(ArrayNetworkRegisterMapping(), P1Settings(), 64, "sig"),
               ArrayNetworkRegisterNotLoadedException);
  // Without the optional fields their settings are not needed.
  EXPECT_NO_THROW(fs::BuildGen2NetworkBlock(addresses, Without(P1Settings(), fs::kFallbackArrayType), 32, "sig"));
}

TEST(ZqNetFactorySettings, ReadsTheNetworkBlockAsStored) {
  using namespace zqproduction;
  const ArrayNetworkRegisterMapping full = LoadMaps(kFullFlashMap);
  std::vector<uint8_t> block(64, 0);
  // Two MAC addresses, the IP address and the multicast address in the order of the map. Values
  // such as 0x00 and 0x0A check that single digits are padded to two.
  const uint8_t bytes[] = {0x0A, 0xBC, 0x00, 0xFF, 0x12, 0x9D, 1, 2, 3, 4, 5, 6, 10, 0, 0, 201, 225, 0, 0, 201};
  std::memcpy(block.data(), bytes, sizeof(bytes));
  struct Case {
    uint8_t variant;
    const char* expected;  // null: no entry
  };
  const Case cases[] = {{1, "DC control card revision A"},
                        {0, "Simple DCDC"},
                        {2, "DC control card revision B"},
                        {3, "DC control card revision C"},
                        {0x77, nullptr}};
  // The block is reused, and only the variant byte changes from one row to the next.
  for (const Case& c : cases) {
    block[kVariantAt] = c.variant;
    // The function adds to the settings it is given: the serial number put in here must still be
    // there afterwards.
    Settings settings = {{fs::kSerialNumber, "kept"}};
    fs::ReadGen2NetworkBlock(full, block.data(), block.size(), settings);
    // MAC addresses are read back in upper case, unlike in the log. Of the four optional settings
    // only the card variant is read; the camera type, fallback type and rate do not appear in the
    // result.
    Settings expected = {{fs::kSerialNumber, "kept"},
                         {fs::kMacAddress0, "0A:BC:00:FF:12:9D"},
                         {fs::kMacAddress1, "01:02:03:04:05:06"},
                         {fs::kIpAddress, "10.0.0.201"},
                         {fs::kMulticastAddress, "225.0.0.201"}};
    // The code 0x77 belongs to no variant, so no entry is made, and no error is raised either.
    if (c.expected != nullptr) expected[fs::kDcCardVariant] = c.expected;
    EXPECT_EQ(settings, expected) << int(c.variant);
  }
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              // The multicast address occupies bytes 16 to 19, so a block of 18 bytes cuts through
              // it. A field must fit completely, not just start inside the block.
              Settings s;
              fs::ReadGen2NetworkBlock(full, block.data(), 18, s);
            }),
            "Flash field IP_MULTI lies outside the network block");
}

TEST(ZqNetFactorySettings, NamesTheFourSamplerates) {
  // The texts are the ones the schema allows, so whole rates are written without decimals while
  // 16537.5 keeps its fraction.
  EXPECT_EQ(fs::SamplerateText(44100), "44100 Hz");
  EXPECT_EQ(fs::SamplerateText(16537.5), "16537.5 Hz");
  EXPECT_EQ(fs::SamplerateText(33075), "33075 Hz");
  EXPECT_EQ(fs::SamplerateText(22050), "22050 Hz");
  // A rate outside the four gives an empty text and no exception, so a caller has to test for it.
  EXPECT_EQ(fs::SamplerateText(48000), "");
  EXPECT_EQ(fs::SamplerateText(0), "");
}

}  // namespace zq_net_factory_settings_test
