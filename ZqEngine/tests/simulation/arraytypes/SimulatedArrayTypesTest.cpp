/*
 * Checks how the name of a requested array becomes a simulated one, stage by stage: aliases, the
 * network table, static configuration file names, the choice among them, and the finished result.
 * ResolveType maps an alias to a network code or a USB type; a code leads to a table row, a USB
 * type to the best matching static configuration. Build ties these stages together and returns
 * group attributes, a description and a configuration. The first tests call the stages on plain
 * strings, while those on SimulatedArrayBuildTest need a description store written before Build
 * runs.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/simulation/arraytypes/SimulatedArrayTypes.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cctype>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Types = SimulatedArrayTypes;

// An absent name gives the default type QRD910. A name that is no alias comes back unchanged, so
// ResolveType reports no error for unknown input; Build does that later. For example "qra610"
// gives C2 whatever its case, while "c1" passes through as "c1" and then matches no network code.
TEST(SimulatedArrayTypesTest, ResolvesAliasesInAnyLetterCase) {
  struct Case {
    std::optional<std::string> array;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "QRD910"},
      {"Qrl", "T1"},
      {"qrl", "T1"},
      {"QRL810", "T1"},
      {"QRA620", "C1"},
      {"qra610", "C2"},
      {"TESSAVAN", "P1"},
      {"QRY710", "P1"},
      {"haltvane g2", "QRD910IP"},
      {"PARVOLIN", "QRD910"},
      {"Brenmor-72", "Kesta72"},
      {"dravik-350", "V350-1"},
      {"Ostmere-360", "VF360-1"},
      {"tervish-370", "V370"},
      // Codes stay as written, also in another case: they are no aliases.
      {"C1", "C1"},
      {"c1", "c1"},
      {"Kesta24", "Kesta24"},
      {"V340-1", "V340-1"},
      // Only case is ignored.
      {" Qrl", " Qrl"},
      {"Qrl ", "Qrl "},
      {"Haltvane  G2", "Haltvane  G2"},
      {"", ""},
      {"/some/where/host-config.zip", "/some/where/host-config.zip"},
  };
  for (const Case& c : cases) {
    // The optional is unwrapped for the message because std::optional has no stream output of its
    // own.
    EXPECT_EQ(Types::ResolveType(c.array), c.expected) << c.array.value_or("(absent)");
  }
}

// In a Turkish single-byte locale "I" lower-cases to a dotless i: the aliases must still match.
TEST(SimulatedArrayTypesTest, IgnoresTheProcessLocaleWhenLowerCasing) {
  ZQ_REQUIRE_TOOL("localedef");
  ZqTestTempFolder folder;
  const std::string name = "tr_TR.ISO-8859-9";
  // A name that contains a slash makes localedef write the compiled locale to that path instead of
  // the system's locale archive, so the test needs no rights outside its temporary folder.
  const zqtest::CommandResult made =
      zqtest::Run("localedef -i tr_TR -f ISO-8859-9 " + zqtest::Quoted((folder / name).string()));
  ASSERT_EQ(made.exitCode, 0) << "localedef made no Turkish locale: " << made.output;
  // LOCPATH tells the C library where to look for locales. It has to be set before setlocale is
  // asked for the new name, and stay set while that name is loaded.
  const ZqScopedEnvironment path("LOCPATH", folder.Path().string());
  // With a null second argument setlocale only reports the current locale. The answer is copied
  // into a string because a later setlocale call may overwrite the buffer it points to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
  const bool localeLowersIDifferently = std::tolower('I') != 'i';
  // The results are collected while the Turkish locale is active and compared only after the old
  // one is back. An assertion that left the test here would leave the whole process, and the tests
  // after it, in that locale. PARVOLIN holds the critical "I"; the other two names hold none.
  const std::string parvolin = Types::ResolveType(std::string("PARVOLIN"));
  const std::string haltvane = Types::ResolveType(std::string("HALTVANE G2"));
  const std::string qrl = Types::ResolveType(std::string("QRL"));
  std::setlocale(LC_ALL, previous.c_str());
  // Without this check the test could pass for the wrong reason: in a locale that lower-cases "I"
  // to "i", a locale-dependent conversion would find the aliases as well.
  ASSERT_TRUE(localeLowersIDifferently) << "the fixture's locale does not show the fault";
  EXPECT_EQ(parvolin, "QRD910");
  EXPECT_EQ(haltvane, "QRD910IP");
  EXPECT_EQ(qrl, "T1");
}

TEST(SimulatedArrayTypesTest, SchemaTypesResolveToNetworkCodesOrUsbTypes) {
  const std::set<std::string> usbTypes{"V340-1",   "V350-1",  "VF360-1", "V370",   "QRD910",
                                       "QRD910IP", "Kesta24", "Kesta48", "Kesta72"};
  // The schema lists the names a user may write, aliases included, so several of them lead to one
  // type: 37 names come down to 19 distinct types. The checks on the first and last entry also pin
  // the order of the list.
  const std::vector<std::string>& schema = Types::SchemaArrayTypes();
  EXPECT_EQ(schema.size(), 37u);
  EXPECT_EQ(schema.front(), "B0");
  EXPECT_EQ(schema.back(), "Brenmor-72");
  std::set<std::string> resolved;
  for (const std::string& value : schema) {
    const std::string type = Types::ResolveType(value);
    resolved.insert(type);
    // Each resolved name must be known on one of the two sides. An alias whose target is
    // misspelled would pass through ResolveType unnoticed and fail here, with both names in the
    // message.
    EXPECT_TRUE(Types::FindNetworkArrayType(type) || usbTypes.count(type)) << value << " -> " << type;
  }
  // Ten network codes and nine USB types.
  EXPECT_EQ(resolved.size(), 19u);
}

TEST(SimulatedArrayTypesTest, KnowsTheNetworkTable) {
  struct Case {
    const char* code;
    const char* firmware;
    const char* serial;
    const char* partNumber;
  };
  for (const Case& c : {Case{"B0", "1.100.1", "B0 Simulated", "unknown"},
                        Case{"C2", "7.206.1", "QRA 660 (C2) Simulated", "QRA-610-S-ODFCI"},
                        Case{"C3", "8.0.1", "QRA 630 (C3) Simulated", "QRA-630-S-BDFAI"},
                        Case{"P1", "11.1.1", "QRY 710 (P1) Simulated", "QRY-710-S-BC0DI"},
                        Case{"T1", "1.1.1", "QRL 810 (T1) Simulated", "QRL-810-S-D"},
                        Case{"VRC-Spiral64", "1.2.0", "VRC-Spiral64 Simulated", "unknown"}}) {
    // The row is dereferenced below, hence the assertion: a missing code ends the test instead of
    // reading through an empty result.
    const auto row = Types::FindNetworkArrayType(c.code);
    ASSERT_TRUE(row) << c.code;
    EXPECT_EQ(row->defaultFirmware.ToString(ZqVersion::Full), c.firmware) << c.code;
    EXPECT_EQ(row->arraySerial, c.serial) << c.code;
    EXPECT_EQ(row->partNumber, c.partNumber) << c.code;
  }
  // The lookup is exact. It neither ignores case nor resolves aliases nor trims blanks, so callers
  // have to pass the output of ResolveType. QRD910 is refused because it is a USB type, not a
  // network code.
  for (const char* notCode : {"c1", "QRA620", "QRD910", "", "T1 "}) {
    EXPECT_FALSE(Types::FindNetworkArrayType(notCode)) << notCode;
  }
}

TEST(SimulatedArrayTypesTest, ParsesStaticConfigNames) {
  struct Case {
    const char* file;
    const char* prefix;
    const char* fullName;
    const char* version;
    bool bom;
  };
  // The full name is the file name without ".zip", and a two-part version is printed with a zero
  // third part. The prefix stops before "_rev" as well as before a dash, yet keeps the "-1" of
  // V340-1. If both markers occur, "BOM" supplies the version: QRD910-host-BOM1.3-v2.1 gives
  // 1.3.0, not 2.1.0.
  for (const Case& c : {Case{"Kesta24-v1.2.zip", "Kesta24", "Kesta24-v1.2", "1.2.0", false},
                        Case{"V340-1-BOM1.0.zip", "V340-1", "V340-1-BOM1.0", "1.0.0", true},
                        Case{"VF360-1_rev-v2.3.zip", "VF360-1", "VF360-1_rev-v2.3", "2.3.0", false},
                        Case{"QRD910-host-BOM1.3-v2.1.zip", "QRD910", "QRD910-host-BOM1.3-v2.1", "1.3.0", true},
                        Case{"V370-v1.1.zip", "V370", "V370-v1.1", "1.1.0", false}}) {
    const Types::StaticConfigName name = Types::ParseStaticConfigName(c.file);
    EXPECT_EQ(name.typePrefix, c.prefix) << c.file;
    EXPECT_EQ(name.fullName, c.fullName) << c.file;
    EXPECT_EQ(name.version.ToString(ZqVersion::Full), c.version) << c.file;
    EXPECT_EQ(name.isBomVersion, c.bom) << c.file;
  }
  // No marker at all, a marker without digits, and a marker followed by letters are refused alike.
  // The message quotes the file name with its extension, which tells the user which file to
  // rename.
  for (const char* file : {"Kesta24-config.zip", "Kesta24-v.zip", "Kesta24-BOMx.y.zip"}) {
    try {
      Types::ParseStaticConfigName(file);
      ADD_FAILURE() << file << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unable to parse version number for static config ") + file);
    }
  }
}

// The full name chosen among static configurations listed in this order, or "" for none.
std::string Choose(const std::string& resolvedType, const std::vector<std::string>& files) {
  // Empty until a first candidate is accepted. ReplacesChoice sees just the current choice and the
  // next candidate, so the result comes from a single pass: for v1.0, v1.3, v1.1 the second file
  // replaces the first and the third changes nothing.
  std::optional<Types::StaticConfigName> choice;
  for (const std::string& file : files) {
    const Types::StaticConfigName name = Types::ParseStaticConfigName(file);
    if (Types::ReplacesChoice(resolvedType, name, choice)) {
      choice = name;
    }
  }
  return choice ? choice->fullName : "";
}

TEST(SimulatedArrayTypesTest, ChoosesAStaticConfiguration) {
  struct Case {
    std::string type;
    std::vector<std::string> files;
    std::string chosen;
  };
  // A requested string can match in two ways: as the type prefix, where kind and version decide,
  // or as the full name, which settles the choice. "Kesta24-v1.0" is no prefix of any listed file
  // in the parsed sense, so v1.3 and v1.5 do not compete with it. Both comparisons respect case,
  // as the last row shows.
  const Case cases[] = {
      {"Kesta24", {"Kesta24-v1.0.zip"}, "Kesta24-v1.0"},
      // A "v" version wins over a "BOM" version, whatever the order and the numbers.
      {"Kesta24", {"Kesta24-BOM2.0.zip", "Kesta24-v1.0.zip"}, "Kesta24-v1.0"},
      {"Kesta24", {"Kesta24-v1.0.zip", "Kesta24-BOM2.0.zip"}, "Kesta24-v1.0"},
      // Of two of a kind the greater version; equal versions keep the earlier file.
      {"Kesta24", {"Kesta24-v1.0.zip", "Kesta24-v1.3.zip", "Kesta24-v1.1.zip"}, "Kesta24-v1.3"},
      {"Kesta24", {"Kesta24-BOM1.1.zip", "Kesta24-BOM1.0.zip"}, "Kesta24-BOM1.1"},
      {"Kesta24", {"Kesta24-a-v1.0.zip", "Kesta24-b-v1.0.zip"}, "Kesta24-a-v1.0"},
      // The first bill of materials of V340-1 and VF360-1 is chosen only by its full name.
      {"V340-1", {"V340-1-BOM1.0.zip"}, ""},
      {"VF360-1", {"VF360-1-BOM1.0.zip"}, ""},
      {"V340-1-BOM1.0", {"V340-1-BOM1.0.zip"}, "V340-1-BOM1.0"},
      {"V340-1", {"V340-1-BOM1.0.zip", "V340-1-BOM1.1.zip"}, "V340-1-BOM1.1"},
      {"V350-1", {"V350-1-BOM1.0.zip"}, "V350-1-BOM1.0"},
      // A full name is chosen over any other candidate.
      {"Kesta24-v1.0", {"Kesta24-v1.3.zip", "Kesta24-v1.0.zip", "Kesta24-v1.5.zip"}, "Kesta24-v1.0"},
      {"Kesta24", {"Kesta48-v1.0.zip", "Kesta72-v1.0.zip"}, ""},
      {"kesta24", {"Kesta24-v1.0.zip"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Choose(c.type, c.files), c.chosen) << c.type << " among " << c.files.size() << ": " << c.files.front();
  }
}

TEST(SimulatedArrayTypesTest, WritesTheSampleRateWithOneDecimal) {
  struct Case {
    double rate;
    const char* text;
  };
  // Whole rates keep their ".0" and further decimals are rounded away, so 48000.04 becomes
  // "48000.0" while the half of 16537.5 survives. The text ends up in the ArraySampleRate
  // attribute.
  for (const Case& c : {Case{44100, "44100.0"}, Case{22050, "22050.0"}, Case{16537.5, "16537.5"},
                        Case{33075, "33075.0"}, Case{48000.04, "48000.0"}}) {
    EXPECT_EQ(Types::SampleRateText(c.rate), c.text) << c.rate;
  }
}

// Keeps the order of the list, so comparing the result with a vector catches a moved key as well
// as a missing, extra or renamed one.
std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const ZqKeyValuePair& pair : list) {
    keys.push_back(pair.Key());
  }
  return keys;
}

// These are in the order Build is expected to write them. A USB array has the same keys with
// ArrayDeviceConfiguration appended, which its test adds to a copy.
const std::vector<std::string> kNetworkKeys{
    "Type",      "ArraySerial",     "ArrayPartNumber", "ArrayRevisionNumber", "ArrayFirmwareVersion",
    "ArrayType", "ArrayIdentifier", "ArraySampleRate"};

// In folders of the test's own, the demo array's description folder.
class SimulatedArrayBuildTest : public ::testing::Test {
 protected:
  // Runs before each test on a fresh fixture, so static configurations written by one test are not
  // meant to be seen by the next. Tests that need them add them in their own body, before the
  // first Build.
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  }

  // The enciphered store with USB static configurations of these file names, each describing
  // the demo array.
  static bool WriteStaticConfigs(const std::vector<std::string>& names) {
    const std::filesystem::path folder =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
    // The folder and each file name are quoted separately because they become part of one command
    // line, where a blank in a path would otherwise split the argument.
    std::string arguments = "--enciphered " + zqtest::Quoted(folder.string());
    for (const std::string& name : names) {
      arguments += " --static-config " + zqtest::Quoted(name);
    }
    // This has to be a named local. It is destroyed only after the return expression has been
    // evaluated, so the variable stays set for the whole run of the script; a temporary would be
    // gone before the script started.
    const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
    return ZqSpiral64Resources::RunScript(arguments);
  }

  // Being a member, it is constructed before SetUp writes the store and destroyed after the test
  // body has finished with it.
  ZqScopedXdgFolders mFolders;
};

TEST_F(SimulatedArrayBuildTest, BuildsANetworkArrayWithItsAttributes) {
  struct Case {
    std::optional<std::string> array;
    std::optional<ZqVersion> firmware;
    double rate;
    const char* firmwareText;
    const char* rateText;
  };
  // No array named and no static configuration of the default type: the demo array.
  for (const Case& c : {Case{"VRC-Spiral64", std::nullopt, 44100, "1.2.0", "44100.0"},
                        Case{"VRC-Spiral64", ZqVersion("1.0.3"), 22050, "1.0.3", "22050.0"},
                        Case{std::nullopt, std::nullopt, 44100, "1.2.0", "44100.0"}}) {
    // A given firmware replaces the default of the table row: the second case asks for 1.0.3 and
    // must find it in the attributes, while the others get 1.2.0.
    const SimulatedArray array = Types::Build(c.array, c.rate, c.firmware);
    const ZqKeyValueList& attributes = array.groupAttributes;
    const std::string what = c.array.value_or("(absent)") + " " + c.firmwareText;
    EXPECT_EQ(Keys(attributes), kNetworkKeys) << what;
    EXPECT_EQ(attributes.Get("Type").GetString(), "MicrophoneArray") << what;
    EXPECT_EQ(attributes.Get("ArraySerial").GetString(), "VRC-Spiral64 Simulated") << what;
    EXPECT_EQ(attributes.Get("ArrayPartNumber").GetString(), "unknown") << what;
    EXPECT_EQ(attributes.Get("ArrayRevisionNumber").GetString(), "ZqSimulation") << what;
    EXPECT_EQ(attributes.Get("ArrayFirmwareVersion").GetString(), c.firmwareText) << what;
    EXPECT_EQ(attributes.Get("ArrayType").GetString(), "VRC-Spiral64") << what;
    // The value differs from build to build, so only its length can be fixed here. The comparison
    // after the loop covers the difference.
    EXPECT_EQ(attributes.Get("ArrayIdentifier").GetString().size(), 8u) << what;
    EXPECT_EQ(attributes.Get("ArraySampleRate").GetString(), c.rateText) << what;
    ASSERT_TRUE(array.description && array.configuration) << what;
    EXPECT_TRUE(array.description->Good()) << what;
    EXPECT_EQ(array.configuration->GetArraySampleRate(), c.rate) << what;

    // Whoever plays the recording rebuilds the same array from the attributes.
    const std::shared_ptr<ArrayConfiguration> rebuilt = ArrayConfiguration::Create(attributes);
    EXPECT_EQ(rebuilt->GetArraySampleRate(), c.rate) << what;
    // The block size is not among the attributes. Equal values show that it follows from them in
    // the same way on both sides.
    EXPECT_EQ(rebuilt->GetProcessingBlockSize(), array.configuration->GetProcessingBlockSize()) << what;
  }
  // Two builds with identical arguments must still get different identifiers, so that their
  // recordings can be told apart.
  EXPECT_NE(Types::Build(std::string("VRC-Spiral64"), 44100, std::nullopt).groupAttributes.Get("ArrayIdentifier"),
            Types::Build(std::string("VRC-Spiral64"), 44100, std::nullopt).groupAttributes.Get("ArrayIdentifier"));
}

// The default type named, or its alias, without a static configuration of it: refused by name,
// never played as another array.
TEST_F(SimulatedArrayBuildTest, TheDefaultTypeNamedWithoutItsConfigurationIsAnUnknownArray) {
  // An absent array falls back to the demo array, but a name that leads to the same default type
  // does not. The error quotes the resolved type, hence the same text for all three spellings.
  for (const char* named : {"QRD910", "Parvolin", "parvolin"}) {
    EXPECT_EQ(ZqErrorText<std::logic_error>([&] { Types::Build(std::string(named), 44100, std::nullopt); }),
              "Unknown array QRD910")
        << named;
  }
}

TEST_F(SimulatedArrayBuildTest, BuildsAUsbArrayFromAHostConfigurationPath) {
  const std::shared_ptr<const ZqDataBlock> binary = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(binary, ZqSpiral64Resources::kNotWritten);
  ZqTestTempFolder folder;
  const std::string path = (folder / "host-config.zip").string();
  // The explicit size keeps zero bytes in the binary data; a string built from the pointer alone
  // would end at the first of them.
  ZqTestTempFolder::WriteFile(path, std::string(static_cast<const char*>(binary->Data()), binary->Size()));

  const SimulatedArray array = Types::Build(path, 44100, ZqVersion("3.4.5"));
  const ZqKeyValueList& attributes = array.groupAttributes;
  std::vector<std::string> keys = kNetworkKeys;
  keys.push_back("ArrayDeviceConfiguration");
  EXPECT_EQ(Keys(attributes), keys);
  // A file given by path supplies no type name, so the serial starts with "unknown". With a
  // configuration chosen by name it starts with the type prefix instead, as in
  // "Kesta24-Simulated".
  EXPECT_EQ(attributes.Get("ArraySerial").GetString(), "unknown-Simulated");
  EXPECT_EQ(attributes.Get("ArrayPartNumber").GetString(), "unknown");
  EXPECT_EQ(attributes.Get("ArrayRevisionNumber").GetString(), "ZqSimulation");
  // The firmware value has no effect on a USB array.
  EXPECT_EQ(attributes.Get("ArrayFirmwareVersion").GetString(), "0.0.0-simulated");
  EXPECT_EQ(attributes.Get("ArrayType").GetString(), "usb-gen1");
  EXPECT_EQ(attributes.Get("ArraySampleRate").GetString(), "44100.0");
  const std::shared_ptr<const ZqDataBlock> configuration = attributes.Get("ArrayDeviceConfiguration").GetData();
  ASSERT_TRUE(configuration);
  // The sizes are asserted before the bytes are compared, since memcmp would otherwise read past
  // the end of a shorter block.
  ASSERT_EQ(configuration->Size(), binary->Size());
  EXPECT_EQ(std::memcmp(configuration->Data(), binary->Data(), binary->Size()), 0);
  EXPECT_TRUE(array.description->Good());

  const std::shared_ptr<ArrayConfiguration> rebuilt = ArrayConfiguration::Create(attributes);
  EXPECT_EQ(rebuilt->GetArraySampleRate(), 44100.0);
  EXPECT_EQ(rebuilt->GetProcessingBlockSize(), array.configuration->GetProcessingBlockSize());
}

TEST_F(SimulatedArrayBuildTest, RefusesTypesItCannotResolve) {
  ZqTestTempFolder folder;
  const std::string textFile = (folder / "host-config.txt").string();
  // The file has to exist to get the message about supported files. A path to nothing takes the
  // other branch and is reported as an unknown array.
  ZqTestTempFolder::WriteFile(textFile, "not an archive");
  const std::string missingZip = (folder / "missing.zip").string();
  struct Case {
    std::string array;
    std::string error;
  };
  // The message shows the type after alias resolution, so "Brenmor-48" is reported as Kesta48.
  // Kesta24 is a valid USB type and fails here just because this test writes no static
  // configuration.
  const Case cases[] = {
      // A network code in another case is no network code and no static configuration.
      {"c1", "Unknown array c1"},
      {"Kesta24", "Unknown array Kesta24"},
      {"Brenmor-48", "Unknown array Kesta48"},
      {"NoSuchArray", "Unknown array NoSuchArray"},
      // A missing file is taken as a type name.
      {missingZip, "Unknown array " + missingZip},
      {textFile, "Only host-config.zip files are supported when specifying static configs with full path"},
  };
  for (const Case& c : cases) {
    try {
      Types::Build(c.array, 44100, std::nullopt);
      ADD_FAILURE() << c.array << ": no error";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(e.what(), c.error) << c.array;
    }
  }
}

TEST_F(SimulatedArrayBuildTest, ChoosesAmongTheStaticConfigurations) {
  ZQ_REQUIRE_PROVIDED(WriteStaticConfigs({"Kesta24-BOM2.0.zip", "Kesta24-v1.0.zip", "Kesta48-v1.1.zip",
                                          "QRD910-v3.0.zip", "V340-1-BOM1.0.zip"}),
                      ZqSpiral64Resources::kNotWritten);
  struct Case {
    std::optional<std::string> array;
    std::string partNumber;
    std::string serial;
  };
  // The part number is the full name of the chosen file and the serial is built from its type
  // prefix. For "brenmor-48" the alias gives Kesta48, the file is Kesta48-v1.1.zip, and the serial
  // becomes "Kesta48-Simulated".
  const Case cases[] = {
      {"Kesta24", "Kesta24-v1.0", "Kesta24-Simulated"},
      {"Kesta24-BOM2.0", "Kesta24-BOM2.0", "Kesta24-Simulated"},
      {"brenmor-48", "Kesta48-v1.1", "Kesta48-Simulated"},
      {"V340-1-BOM1.0", "V340-1-BOM1.0", "V340-1-Simulated"},
      // The default type is found, so the demo array is not taken.
      {std::nullopt, "QRD910-v3.0", "QRD910-Simulated"},
      {"Parvolin", "QRD910-v3.0", "QRD910-Simulated"},
  };
  for (const Case& c : cases) {
    const std::string what = c.array.value_or("(absent)");
    const SimulatedArray array = Types::Build(c.array, 44100, std::nullopt);
    const ZqKeyValueList& attributes = array.groupAttributes;
    EXPECT_EQ(attributes.Get("ArrayPartNumber").GetString(), c.partNumber) << what;
    EXPECT_EQ(attributes.Get("ArraySerial").GetString(), c.serial) << what;
    EXPECT_EQ(attributes.Get("ArrayType").GetString(), "usb-gen1") << what;
    EXPECT_EQ(attributes.Get("ArrayFirmwareVersion").GetString(), "0.0.0-simulated") << what;
    ASSERT_TRUE(attributes.HasKey("ArrayDeviceConfiguration")) << what;
    EXPECT_TRUE(array.description->Good()) << what;
    EXPECT_EQ(ArrayConfiguration::Create(attributes)->GetArraySampleRate(), 44100.0) << what;
  }
  // Three ways to find nothing: V340-1 has just the BOM1.0 file that needs its full name, Kesta72
  // has no file, and "kesta24" is neither an alias nor equal to a prefix.
  for (const char* array : {"V340-1", "Kesta72", "kesta24"}) {
    try {
      Types::Build(std::string(array), 44100, std::nullopt);
      ADD_FAILURE() << array << ": no error";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(e.what(), std::string("Unknown array ") + array);
    }
  }
}

TEST_F(SimulatedArrayBuildTest, RefusesAStaticConfigurationNameWithoutVersion) {
  ZQ_REQUIRE_PROVIDED(WriteStaticConfigs({"Kesta24-v1.0.zip", "Kesta24-latest.zip"}), ZqSpiral64Resources::kNotWritten);
  try {
    // Kesta24-v1.0.zip alone would satisfy the request. The unreadable name beside it still fails
    // the build, so one misnamed file in the folder affects requests that do not mean it. The
    // error is a runtime_error, not the logic_error of an unknown array.
    Types::Build(std::string("Kesta24"), 44100, std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to parse version number for static config Kesta24-latest.zip");
  }
}

TEST_F(SimulatedArrayBuildTest, RefusesNetworkArraysWithoutDescription) {
  // The demo store has no firmware folder of major version 9, and no folder of "B0" at all.
  EXPECT_ANY_THROW(Types::Build(std::string("VRC-Spiral64"), 44100, ZqVersion("9.0.0")));
  // The network table does know B0, so the name is accepted and the failure comes later, from the
  // lack of a description. Type and text of the error are left open.
  EXPECT_ANY_THROW(Types::Build(std::string("B0"), 44100, std::nullopt));
}

}  // namespace
