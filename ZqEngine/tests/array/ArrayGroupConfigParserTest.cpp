/*
 * Checks how JSON text describing groups of arrays becomes a map of layouts ordered by name, first
 * from strings in memory and then from a layouts file in the platform's store. Element, Entry and
 * File nest to build that text, while Names and Serials flatten a result into vectors that compare
 * in one step. The parser tests pass the connected count and serial numbers directly. The store
 * tests need a fixed order: scoped folders first, then the written store, then the configurations
 * and the lookup. Faulty text is expected to be logged and to keep earlier layouts, whereas a file
 * that cannot be deciphered throws.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/array/ArrayGroupConfigParser.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace array_group_config_parser_test {

namespace {

// --- Layout name order ---------------------------------------------------------------------

TEST(CmpByStringAndOmnifirstTest, PutsOmniFirstAndKeepsByteOrderOtherwise) {
  struct Case {
    std::string left;
    std::string right;
    bool less;
  };
  // The results fit "omni" being compared as if it were spelled "0mni": it precedes "1x1" and
  // "Omni", but "0" still precedes it and the empty string is not greater. "omni" and "0mni" are
  // less than each other in neither direction, so they count as equivalent keys. Only the whole
  // name is special, as "omnis" sorts after "1x1". The "\xc3\xa4" pairs need bytes compared as
  // unsigned values, since a signed 0xc3 would be negative and sort before "a".
  const std::vector<Case> cases = {
      {"omni", "1x1", true},   {"1x1", "omni", false},  {"omni", "Omni", true},   {"omni", "0mni", false},
      {"0mni", "omni", false}, {"omni", "omni", false}, {"0", "omni", true},      {"omnis", "1x1", false},
      {"1x1", "2x1", true},    {"2x1", "2x1 b", true},  {"2x1 b", "2x1", false},  {"", "1x1", true},
      {"Z", "a", true},        {"a", "\xc3\xa4", true}, {"\xc3\xa4", "a", false}, {"omni", "", false},
  };
  const cmpByStringAndOmnifirst less;
  for (const Case& c : cases) {
    EXPECT_EQ(less(c.left, c.right), c.less) << '"' << c.left << "\" < \"" << c.right << '"';
  }
}

// --- Reading the layouts text --------------------------------------------------------------

// One element list; without serial number when serial is null.
std::string Element(int index, const char* serial = nullptr, const char* shape = "Circular") {
  // The index doubles as the x offset, so elements of one layout never share a position: index 1
  // sits at x = 1.
  std::string text = "{\"arrayGroupIndex\": " + std::to_string(index) + ", ";
  if (serial != nullptr) {
    text += std::string("\"serialNumber\": \"") + serial + "\", ";
  }
  // Radius and rectangle are written whatever the shape is, so a case with another shape name
  // differs from a valid element in that name alone.
  return text + "\"arrayOutline\": {\"shape\": \"" + shape +
         "\", \"radius\": 0.3, \"flexible\": false, \"enclosingRectangle\": {\"origin\": {\"x\": 0, \"y\": 0}, "
         "\"size\": {\"width\": 0.6, \"height\": 0.6}}}, \"offset\": {\"x\": " +
         std::to_string(index) + ", \"y\": 0, \"z\": 0}, \"rotationX\": 0, \"rotationY\": 0, \"rotationZ\": 0}";
}

std::string Entry(const std::string& name, int arrayCount, const std::vector<std::string>& elements,
                  const std::string& description = "Group") {
  // arrayCount is written as given and not taken from elements.size(), so callers must keep the
  // two in step. Name and description go in unescaped and must not contain quotes or backslashes.
  std::string text = "{\"arrayGroupLegacyLayout\": \"" + name + "\", \"arrayCount\": " + std::to_string(arrayCount) +
                     ", \"Description\": \"" + description + "\", \"arrays\": [";
  for (size_t i = 0; i < elements.size(); ++i) {
    text += (i > 0 ? ", " : "") + elements[i];
  }
  return text + "]}";
}

std::string File(const std::vector<std::string>& entries) {
  std::string text = "{\"version\": 1, \"arraygroups\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    text += (i > 0 ? ", " : "") + entries[i];
  }
  return text + "]}";
}

// Names come out in the map's own order, so comparing them with a list checks the sorting as well
// as the content.
std::vector<std::string> Names(const LegacyArrayGroupMap& layouts) {
  std::vector<std::string> names;
  for (const auto& [name, group] : layouts) {
    names.push_back(name);
  }
  return names;
}

// An element without a serial number still contributes an empty string, so positions in the result
// match positions in the group.
std::vector<std::string> Serials(const ArrayGroup& group) {
  std::vector<std::string> serials;
  for (const auto& element : group.GetArrayGroupElements()) {
    serials.push_back(element.GetSerialNumber());
  }
  return serials;
}

const std::vector<std::string> kTwoSerials = {"A-1", "B-2"};

TEST(ArrayGroupConfigParserTest, ReadsTheLayoutsThatTheConnectedArraysCanForm) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> layouts;
  };
  const std::string one = Entry("1x1", 1, {Element(0)});
  const std::string two = Entry("2x1", 2, {Element(0), Element(1)});
  const std::string four = Entry("2x2", 4, {Element(0), Element(1), Element(2), Element(3)});
  // With two arrays connected, "2x2" needs four and drops out; the rest come back sorted although
  // the file lists them in another order. The key "arraygroups" may hold one object instead of a
  // list and may sit below another key, while entries under a different key and scalars in the
  // list yield nothing. In the last case substr(1) drops the entry's opening brace so that an
  // extra key can be put in front.
  const std::vector<Case> cases = {
      {"counts 1, 2 and 4", File({four, two, one, Entry("omni", 1, {Element(0)})}), {"omni", "1x1", "2x1"}},
      {"a single entry object", "{\"arraygroups\": " + two + "}", {"2x1"}},
      {"nested below other keys", "{\"setup\": {\"arraygroups\": [" + one + "]}}", {"1x1"}},
      {"no entries", File({}), {}},
      {"no arraygroups key", "{\"layouts\": [" + one + "]}", {}},
      {"scalars in the list", "{\"arraygroups\": [1, \"2x1\", null]}", {}},
      {"other keys in an entry", File({"{\"comment\": \"x\", " + one.substr(1)}), {"1x1"}},
  };
  for (const Case& c : cases) {
    const ZqLogCapture log;
    const LegacyArrayGroupMap layouts = ArrayGroupConfigParser::ParseArrayGroupText(c.text, 2, kTwoSerials);
    EXPECT_EQ(Names(layouts), c.layouts) << c.name;
  }
}

TEST(ArrayGroupConfigParserTest, KeepsTheLaterOfTwoEntriesOfOneName) {
  const LegacyArrayGroupMap layouts = ArrayGroupConfigParser::ParseArrayGroupText(
      File({Entry("2x1", 2, {Element(0), Element(1)}, "first"), Entry("2x1", 1, {Element(0)}, "second")}), 2,
      kTwoSerials);
  ASSERT_EQ(Names(layouts), std::vector<std::string>{"2x1"});
  // The name list only shows that one entry survived; the description tells which. The later entry
  // wins even though its arrayCount differs from the earlier one.
  EXPECT_EQ(layouts.at("2x1")->GetDescription(), "second");
}

TEST(ArrayGroupConfigParserTest, GivesConnectedSerialNumbersOnlyToLayoutsOfEveryArray) {
  const LegacyArrayGroupMap layouts = ArrayGroupConfigParser::ParseArrayGroupText(
      File({Entry("2x1", 2, {Element(0), Element(1)}), Entry("2x1 own", 2, {Element(0, "Own"), Element(1)}),
            Entry("1x1", 1, {Element(0)}), Entry("1x1 own", 1, {Element(0, "Own")})}),
      2, kTwoSerials);
  ASSERT_EQ(layouts.size(), 4u);
  // An arrayCount of 2 equals the number of connected arrays, so both elements are filled from
  // kTwoSerials in order.
  EXPECT_EQ(Serials(*layouts.at("2x1")), kTwoSerials);
  // A serial number in the text is kept, and the second element still gets the second connected
  // one, "B-2", not the unused "A-1". The parentheses keep the macro from splitting its arguments
  // at the comma inside the braces.
  EXPECT_EQ(Serials(*layouts.at("2x1 own")), (std::vector<std::string>{"Own", "B-2"}));
  // One array out of two leaves open which one is meant, so the serial number stays empty unless
  // the text names it.
  EXPECT_EQ(Serials(*layouts.at("1x1")), std::vector<std::string>{""});
  EXPECT_EQ(Serials(*layouts.at("1x1 own")), std::vector<std::string>{"Own"});
}

TEST(ArrayGroupConfigParserTest, StopsAtAFaultAndKeepsTheLayoutsBeforeIt) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> layouts;
    std::string logged;
  };
  const std::string first = Entry("1x1", 1, {Element(0)});
  // Valid and small enough for two arrays, so its absence from a result shows that reading ended
  // at the fault before it.
  const std::string last = Entry("2x1", 2, {Element(0), Element(1)});
  const std::string kValueError = "ArrayGroupConfigParser Error: Caught exception in OnZqValueComplete() of handler: ";
  // Faults found when an entry is complete carry the kValueError prefix; a repeated key fails
  // earlier, while it is being added, and has no such prefix. Cutting 20 characters removes the
  // last rotationZ pair and every closing bracket after it, so the second entry stays incomplete
  // while the first is already stored. Trailing text likewise comes too late to affect "1x1". The
  // deep case nests 600 lists inside one object.
  const std::vector<Case> cases = {
      {"no arrayCount",
       File({first, "{\"arrayGroupLegacyLayout\": \"x\", \"Description\": \"d\", \"arrays\": []}", last}),
       {"1x1"},
       kValueError + "ZqKeyValueList::Get() Invalid key: arrayCount"},
      {"no name",
       File({first, "{\"arrayCount\": 1, \"Description\": \"d\", \"arrays\": []}", last}),
       {"1x1"},
       kValueError + "ZqKeyValueList::Get() Invalid key: arrayGroupLegacyLayout"},
      {"count as text",
       File({first, "{\"arrayCount\": [1], \"arrayGroupLegacyLayout\": \"x\"}", last}),
       {"1x1"},
       kValueError},
      {"unknown shape",
       File({first, Entry("bad", 1, {Element(0, nullptr, "rectangular")}), last}),
       {"1x1"},
       kValueError + "Shape is not known:rectangular"},
      {"truncated",
       File({first, last}).substr(0, File({first, last}).size() - 20),
       {"1x1"},
       "ArrayGroupConfigParser Error: "},
      {"trailing text", File({first}) + " {", {"1x1"}, "ArrayGroupConfigParser Error: "},
      {"repeated key",
       File({first, "{\"arrayCount\": 1, \"arrayCount\": 1}", last}),
       {"1x1"},
       "ArrayGroupConfigParser Error: ZqKeyValueList::Add() Key already occupied: arrayCount"},
      {"not JSON", "arraygroups", {}, "ArrayGroupConfigParser Error: "},
      {"empty", "", {}, "ArrayGroupConfigParser Error: "},
      {"too deep",
       "{\"arraygroups\": " + std::string(600, '[') + std::string(600, ']') + "}",
       {},
       "ArrayGroupConfigParser Error: Objects and arrays nest deeper"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the count below from including messages of earlier cases.
    ZqLogCapture log;
    LegacyArrayGroupMap layouts;
    EXPECT_NO_THROW(layouts = ArrayGroupConfigParser::ParseArrayGroupText(c.text, 2, kTwoSerials)) << c.name;
    EXPECT_EQ(Names(layouts), c.layouts) << c.name;
    // Exactly one match means the fault is reported, and not reported again while parsing unwinds.
    EXPECT_EQ(log.Count(c.logged), 1u) << c.name;
  }
}

// --- The layouts of the demo array type ----------------------------------------------------

constexpr const char* kLayoutsFile = "drivers/net/Array/VRC-Spiral64/beamforming/arrayGroups.json";

// Configurations of connected demo arrays, their descriptions read from the platform's store.
std::vector<std::shared_ptr<const ArrayConfiguration>> Configurations(const std::vector<std::string>& serials) {
  // Needs a written store, because each description is looked up there by type and version; only
  // the serial number differs between the arrays.
  std::vector<std::shared_ptr<const ArrayConfiguration>> configurations;
  for (const std::string& serial : serials) {
    const ArrayDescription description("VRC-Spiral64", ZqVersion("1.2.0"), serial, "", nullptr);
    configurations.push_back(std::make_shared<const ArrayConfiguration>(description, 48000.0, 256));
  }
  return configurations;
}

// Called only while a ZqScopedXdgFolders is alive, so the tests change or remove files in the
// scoped store.
std::filesystem::path StoreFolder() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
}

TEST(ArrayGroupLegacyLayoutsTest, OffersTheLayoutsOfTheArrayTypeInBothStoreForms) {
  struct Case {
    std::vector<std::string> serials;
    std::vector<std::string> layouts;
  };
  const std::vector<Case> cases = {
      {{"VRC-Spiral64-0001"}, {"omni", "1x1"}},
      {{"VRC-Spiral64-0001", "VRC-Spiral64-0002"}, {"omni", "1x1", "2x1"}},
      {{"S1", "S2", "S3", "S4"}, {"omni", "1x1", "2x1", "4x1"}},
  };
  for (const bool enciphered : {true, false}) {
    // Declared inside the loop so that the plain and the enciphered store each get their own
    // folders and neither run can read the other's files.
    ZqScopedXdgFolders xdg;
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(enciphered), ZqSpiral64Resources::kNotWritten);
    for (const Case& c : cases) {
      const LegacyArrayGroupMap layouts = ArrayGroup::GetAvailableLegacyArrayGroups(Configurations(c.serials));
      EXPECT_EQ(Names(layouts), c.layouts) << c.serials.size() << " arrays, enciphered " << enciphered;
      // "1x1" is always the first connected array alone, never the file's entry.
      const ArrayGroup& single = *layouts.at("1x1");
      EXPECT_EQ(single.GetDescription(), "Single");
      // Unlike a smaller layout read from the file, this one carries a serial number even when
      // several arrays are connected.
      EXPECT_EQ(Serials(single), std::vector<std::string>{c.serials.front()});
      EXPECT_EQ(single.GetArrayGroupElementWithIndex(0).GetArrayOutline().shape,
                ArrayDescription::ArrayOutline::Circular);
      // Layouts of every connected array take their serial numbers; smaller ones have none.
      EXPECT_EQ(Serials(*layouts.at("omni")), std::vector<std::string>{c.serials.size() == 1 ? c.serials[0] : ""});
      // Only with two arrays does "2x1" cover every connected one; with four it is a smaller
      // layout without serial numbers.
      if (c.serials.size() == 2) {
        EXPECT_EQ(Serials(*layouts.at("2x1")), c.serials);
        // 0.35 has no exact binary form, so the offset is compared within a few units in the last
        // place.
        EXPECT_FLOAT_EQ(
            layouts.at("2x1")->GetArrayGroupElementWithIndex(1).GetTransform().GetComponents().translation.x, 0.35f);
      }
    }
  }
}

TEST(ArrayGroupLegacyLayoutsTest, OffersOnlyTheSingleArrayWithoutLayoutsFile) {
  ZqScopedXdgFolders xdg;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  const auto configurations = Configurations({"VRC-Spiral64-0001", "VRC-Spiral64-0002"});
  // The plain store keeps the file under its readable path, so it can be removed directly. The
  // configurations already exist by then, leaving the layouts lookup as the only step that meets
  // the gap.
  std::filesystem::remove(StoreFolder() / kLayoutsFile);
  EXPECT_EQ(Names(ArrayGroup::GetAvailableLegacyArrayGroups(configurations)), std::vector<std::string>{"1x1"});
  // Without any connected array there is no first one to stand alone, so even "1x1" is not
  // offered.
  EXPECT_TRUE(ArrayGroup::GetAvailableLegacyArrayGroups({}).empty());
}

TEST(ArrayGroupLegacyLayoutsTest, KeepsTheSingleArrayWhenTheFileIsMalformed) {
  ZqScopedXdgFolders xdg;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  {
    // The inner block closes the stream, which flushes the text to disk before the lookup reads
    // it.
    std::ofstream file(StoreFolder() / kLayoutsFile, std::ios::trunc);
    // The comma follows a complete document, so "2x1" has been read before the fault appears.
    // "1x1" is not in this text and must come from the connected arrays.
    file << File({Entry("2x1", 2, {Element(0), Element(1)})}) + ",";
  }
  ZqLogCapture log;
  LegacyArrayGroupMap layouts;
  EXPECT_NO_THROW(layouts = ArrayGroup::GetAvailableLegacyArrayGroups(Configurations({"S1", "S2"})));
  EXPECT_EQ(Names(layouts), (std::vector<std::string>{"1x1", "2x1"}));
  EXPECT_EQ(log.Count("ArrayGroupConfigParser Error: "), 1u);
}

TEST(ArrayGroupLegacyLayoutsTest, PassesOnAFileThatCannotBeDeciphered) {
  ZqScopedXdgFolders xdg;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  const auto configurations = Configurations({"S1"});
  // In the enciphered store the file lies under a hashed name, so the readable path used in the
  // tests above would not find it.
  const std::filesystem::path stored = StoreFolder() / ZqCryptoUtils::GetHashedFilenameForFilepath(kLayoutsFile);
  // Stops here if the hashed name does not match what was written; otherwise resize_file would
  // throw outside the expectation below.
  ASSERT_TRUE(std::filesystem::is_regular_file(stored));
  std::filesystem::resize_file(stored, 64);
  // Malformed text is logged and leaves "1x1" available, but a failure to decipher reaches the
  // caller, who gets no map at all.
  EXPECT_ANY_THROW(ArrayGroup::GetAvailableLegacyArrayGroups(configurations));
}

}  // namespace

}  // namespace array_group_config_parser_test
