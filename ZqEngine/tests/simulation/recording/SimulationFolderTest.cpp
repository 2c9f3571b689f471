/*
 * Exercises the three files a simulation folder keeps, "config.json", "config_schema.json" and
 * "error.json", through the calls that create, store, load and delete them. The tests that touch
 * the disk build their own folder first, so they share no state and can run in any order. Results
 * are looked at in two ways: as raw text where formatting or an untouched file matters, and parsed
 * where only the content counts. The later tests turn to failure: damaged reports, a full disk,
 * and a description that must be refused before it is read.
 */
#include <core/simulation/recording/SimulationFolder.h>

#include <core/simulation/arraytypes/SimulatedArrayTypes.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/ZqErrorText.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace simulation_folder_test {

namespace {

// Lets expected values be written as JSON literals and compared as lists, so that spacing and line
// breaks in a file do not matter.
ZqKeyValueList Parse(const std::string& text) {
  return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).FromJson(text);
}

// Keeps the order of iteration, so a comparison with a literal vector also checks the order of the
// keys unless the caller sorts them first.
std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& pair : list) {
    keys.push_back(pair.Key());
  }
  return keys;
}

// The node at a path of object keys and item indices ("properties/video/properties/frameRate").
ZqValue At(const ZqKeyValueList& root, const std::vector<std::string>& path) {
  // Starts from the whole document, so an empty path gives the root itself.
  ZqValue node(root);
  for (const std::string& step : path) {
    // The kind of the current node decides how a step is read: in
    // "properties/video/properties/dimensions/items/0" the node at "items" is a list, so "0"
    // becomes index 0; below an object it would be looked up as a key. A step into a list that
    // does not start with a number makes std::stoul throw.
    if (node.GetValueType() == ZqValue::ZqValueType::ValueList) {
      node = ZqValue(node.GetValueList()[std::stoul(step)]);
    } else {
      // The next node is built as a temporary before the assignment replaces the node it is taken
      // from.
      node = ZqValue(node.GetKeyValueList().Get(step));
    }
  }
  return node;
}

// One call has to produce both files, and the description is then read back from disk, so the
// values below have passed through writing and parsing.
TEST(SimulationFolderTest, WritesTheDefaultDescriptionAndSchemaIntoAnEmptyFolder) {
  ZqTestTempFolder temp;
  const SimulationFolder folder(temp.Path());
  // True means that the description was written by this call; the test for existing files expects
  // false.
  EXPECT_TRUE(folder.CreateDefaultDescriptionIfMissing());
  EXPECT_TRUE(std::filesystem::exists(temp / "config_schema.json"));
  EXPECT_FALSE(std::filesystem::exists(temp / "error.json"));

  const ZqKeyValueList description = folder.LoadDescription();
  // The order is checked as well as the names, since this is the order in which a user meets the
  // keys in the file.
  EXPECT_EQ(Keys(description), (std::vector<std::string>{"fileDuration", "array", "ambientNoiseLevel", "video",
                                                         "backgroundArrayFiles", "pointSources"}));
  EXPECT_EQ(description, SimulationFolder::DefaultDescription());
  EXPECT_EQ(description.Get("array").GetString(), "QRD910");
  EXPECT_EQ(description.Get("fileDuration").GetDouble(), 10.0);
  EXPECT_EQ(description.Get("ambientNoiseLevel").GetDouble(), 30.0);
  EXPECT_TRUE(description.Get("backgroundArrayFiles").GetValueList().Size() == 0);
  const ZqKeyValueList& video = description.Get("video").GetKeyValueList();
  EXPECT_EQ(Keys(video), (std::vector<std::string>{"dimensions", "frameRate"}));
  EXPECT_EQ(video.Get("dimensions"), ZqValue(ZqValueList{ZqValue(1600), ZqValue(1200)}));
  const ZqValueList& sources = description.Get("pointSources").GetValueList();
  // An assertion that ends the test, because the next line takes element 0.
  ASSERT_EQ(sources.Size(), 1u);
  const ZqKeyValueList& source = sources[0].GetKeyValueList();
  EXPECT_EQ(Keys(source), (std::vector<std::string>{"position", "soundSource", "start", "end", "label"}));
  // The position is an object with the key "point", not a bare list of three numbers.
  EXPECT_EQ(source.Get("position"), ZqValue(Parse(R"({"point": [0, 0, 10]})")));
  EXPECT_EQ(Keys(source.Get("soundSource").GetKeyValueList()), (std::vector<std::string>{"type", "spl", "frequency"}));
  EXPECT_EQ(source.Get("soundSource"), ZqValue(Parse(R"({"type": "sin", "spl": 60, "frequency": 1000})")));
  EXPECT_EQ(source.Get("label").GetString(), "1kHz");
  // Formatted JSON: one member per line.
  EXPECT_NE(ZqTestTempFolder::ReadFile(temp / "config.json").find("\n    \"array\": \"QRD910\""), std::string::npos);
}

// Both files hold content that the program would not write itself, and "mine" is not even JSON, so
// any rewrite of either would show in the byte-for-byte comparisons.
TEST(SimulationFolderTest, LeavesAnExistingDescriptionAndSchemaAlone) {
  ZqTestTempFolder temp;
  ZqTestTempFolder::WriteFile(temp / "config.json", R"({"fileDuration": 3})");
  ZqTestTempFolder::WriteFile(temp / "config_schema.json", "mine");
  const SimulationFolder folder(temp.Path());
  EXPECT_FALSE(folder.CreateDefaultDescriptionIfMissing());
  // Called directly, so that the schema's own check for an existing file is exercised even though
  // the call above reported nothing created.
  folder.WriteSchemaIfMissing();
  EXPECT_EQ(ZqTestTempFolder::ReadFile(temp / "config.json"), R"({"fileDuration": 3})");
  EXPECT_EQ(ZqTestTempFolder::ReadFile(temp / "config_schema.json"), "mine");
  EXPECT_FALSE(std::filesystem::exists(temp / "error.json"));
}

// Pins the texts and values of the schema document in memory; no folder is needed. A changed help
// text, default or type in the schema needs the same change in the table here.
TEST(SimulationFolderTest, SchemaHoldsTheHelpTextsDefaultsAndEnumerations) {
  const ZqKeyValueList schema = SimulationFolder::SchemaDocument();
  EXPECT_EQ(schema.Get("type").GetString(), "object");
  const ZqKeyValueList& properties = schema.Get("properties").GetKeyValueList();
  std::vector<std::string> keys = Keys(properties);
  // Sorted because only the set of properties is checked here, not their order in the schema.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"ambientNoiseLevel", "array", "backgroundArrayFiles", "fileDuration",
                                            "firmware", "help", "pointSources", "sampleRate", "timestamp", "video"}));

  // One schema node and what it must hold. An absent description or default is checked too, so a
  // key that appears where none is expected fails the test.
  struct Case {
    std::vector<std::string> path;
    std::string description;  // empty: none
    // Without a value the node must have no "default" key at all, which differs from a default of
    // 0 or false.
    std::optional<ZqValue> defaultValue;
    // Compared as text, so that a single type and a list of types, as "help" has, fit the same
    // field.
    std::string type;  // compact JSON of "type"
  };
  const std::vector<std::string> video{"properties", "video", "properties"};
  // A list describes its elements under "items", hence the extra step compared with the path for
  // "video".
  const std::vector<std::string> background{"properties", "backgroundArrayFiles", "items", "properties"};
  const std::vector<std::string> point{"properties", "pointSources", "items", "properties"};
  // Takes the base by value, so the shared prefixes stay unchanged from one table row to the next.
  // For example, under(video, {"frameRate"}) gives properties, video, properties, frameRate.
  auto under = [](std::vector<std::string> base, std::vector<std::string> rest) {
    base.insert(base.end(), rest.begin(), rest.end());
    return base;
  };
  const Case cases[] = {
      {{"properties", "array"},
       "Select array type to simulate. For USB arrays, if you want a specific static config, you need to specify the "
       "full name (like QRD910-F1-L1-M2_BOM1.4). You can also specify the full path to a host-config.zip.",
       ZqValue("QRD910"),
       "\"string\""},
      {{"properties", "fileDuration"},
       "File length in seconds. If not provided the total length is derived from point sources or array background "
       "files. If no point sources or background array files are provided it defaults to '10 seconds'",
       std::nullopt,
       "\"number\""},
      {{"properties", "ambientNoiseLevel"},
       "Ambient noise level (spatial white noise) in dB SPL",
       ZqValue(30),
       "\"number\""},
      {{"properties", "help"},
       "Since you have the schema, you have already figured this one out (or did you just create the folder?)",
       std::nullopt,
       "[\"string\",\"number\",\"boolean\"]"},
      {{"properties", "timestamp"},
       "File start timestamp. This key is automatically added the first time the file is opened in any brellix "
       "product",
       std::nullopt,
       "\"string\""},
      {{"properties", "sampleRate"}, "Selected array sample rate", ZqValue(44100), "\"string\""},
      {{"properties", "firmware"}, "Select specific firmware version for Net arrays", std::nullopt, "\"string\""},
      {{"properties", "pointSources"}, "", std::nullopt, "\"array\""},
      {{"properties", "backgroundArrayFiles"}, "", std::nullopt, "\"array\""},
      {{"properties", "video"}, "", std::nullopt, "\"object\""},
      {under(point, {"start"}), "Start timestamp for this source (In seconds relative to the simulation start)",
       ZqValue(0), "\"number\""},
      {under(point, {"end"}),
       "End timestamp for this source (In seconds relative to the simulation start. Default is equal to the "
       "'fileDuration')",
       std::nullopt, "\"number\""},
      {under(point, {"label"}),
       "A label for the point source that will be added to the video frame (default value is the point source index "
       "in this list)",
       std::nullopt, "\"string\""},
      {under(point, {"simulationParameters"}), "", std::nullopt, "\"object\""},
      {under(background, {"path"}),
       "Path to supported brellix array file (zql, zqlint16, zqld etc. The path can both be absolute or relative to "
       "this simulation folder)",
       std::nullopt, "\"string\""},
      {under(background, {"start"}),
       "Start timestamp for this background (In seconds relative to the simulation start)", ZqValue(0), "\"number\""},
      {under(background, {"end"}), "", std::nullopt, "\"number\""},
      {under(background, {"clipStart"}),
       "Start timestamp for this background clip (In seconds relative to the start of this file)", ZqValue(0),
       "\"number\""},
      {under(background, {"clipEnd"}),
       "End timestamp for this background clip (In seconds relative to the start of this file. Default is equal to "
       "the length of this file)",
       std::nullopt, "\"number\""},
      {under(background, {"useVideo"}),
       "Use video from this source as background image. This will override the 'globalImage' and the 'globalColor' "
       "key. Point source labels will still be rendered on top of this video",
       ZqValue(false), "\"boolean\""},
      {under(background, {"gain"}), "Gain this array background file with a given number of dBs", ZqValue(0),
       "\"number\""},
      {under(video, {"openingAngle"}), "Camera opening angle (Deg)", ZqValue(45), "\"number\""},
      {under(video, {"dimensions"}), "Video dimensions (px)", std::nullopt, "\"array\""},
      {under(video, {"dimensions", "items", "0"}), "Width", ZqValue(1600), "\"number\""},
      {under(video, {"dimensions", "items", "1"}), "Height", ZqValue(1200), "\"number\""},
      {under(video, {"frameRate"}), "Video framerate (fps)", ZqValue(1), "\"number\""},
      {under(video, {"labelFgColor"}), "Foreground color of labels drawn at point source locations", ZqValue("#000000"),
       "\"string\""},
      {under(video, {"labelBgColor"}), "Background color of labels drawn at point source locations", ZqValue("#FFFFFF"),
       "\"string\""},
      {under(video, {"globalImage"}),
       "Set video frame background image. Only jpeg is supported for now. This key will override the 'globalColor' "
       "key. The path can both be absolute or relative to this simulation folder",
       std::nullopt, "\"string\""},
      {under(video, {"globalColor"}), "Set video frame background color", ZqValue("#303030"), "\"string\""},
  };
  for (const Case& c : cases) {
    // The path joined with slashes, such as "/properties/fileDuration", names the failing row in
    // the messages below.
    std::string where;
    for (const std::string& step : c.path) where += "/" + step;
    const ZqKeyValueList node = At(schema, c.path).GetKeyValueList();
    if (c.description.empty()) {
      EXPECT_FALSE(node.HasKey("description")) << where;
    } else {
      // The fallback "(none)" turns a missing key into an ordinary mismatch with a readable value.
      EXPECT_EQ(node.GetDefault("description", ZqValue("(none)")).GetString(), c.description) << where;
    }
    if (c.defaultValue) {
      EXPECT_EQ(node.GetDefault("default", ZqValue("(none)")), *c.defaultValue) << where;
    } else {
      EXPECT_FALSE(node.HasKey("default")) << where;
    }
    EXPECT_EQ(node.Get("type").ToJson(false), c.type) << where;
  }

  // The expected enumeration is built from the same table the simulator offers, so the names need
  // no second copy here.
  ZqValueList arrayTypes;
  for (const std::string& type : SimulatedArrayTypes::SchemaArrayTypes()) arrayTypes.push_back(type);
  // Guards against a table that is empty or has lost entries, which the comparison below could not
  // notice because both sides would shrink together. A type added to the table needs this number
  // raised; with the demo array the enumeration then holds one more, now 38.
  EXPECT_EQ(arrayTypes.Size(), 37u);
  // Our demo array follows the table.
  arrayTypes.push_back("VRC-Spiral64");
  EXPECT_EQ(At(schema, {"properties", "array", "enum"}), ZqValue(arrayTypes));
  EXPECT_EQ(At(schema, {"properties", "sampleRate", "enum"}),
            ZqValue(ZqValueList{ZqValue("16537.5"), ZqValue("22050"), ZqValue("33075"), ZqValue("44100")}));
  // The point-source items are the simulator's own schema, position and sound source included.
  EXPECT_TRUE(At(schema, point).GetKeyValueList().HasKey("position"));
  EXPECT_TRUE(At(schema, point).GetKeyValueList().HasKey("soundSource"));
}

// The description written into an empty folder, and one with "timestamp" added, are valid under
// the schema written beside them, checked by python3-jsonschema; a wrong kind of value is not.
TEST(SimulationFolderTest, DefaultDescriptionValidatesAgainstTheSchemaWithJsonschema) {
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  ZqTestTempFolder temp;
  const SimulationFolder folder(temp.Path());
  // The rest of the test reads the two files this call writes, so it cannot go on without them.
  ASSERT_TRUE(folder.CreateDefaultDescriptionIfMissing());
  // The first argument is the description and the second the schema. The schema itself is checked
  // against Draft 7 first, so a malformed one fails as well; an uncaught Python exception ends the
  // command with a non-zero exit code.
  const std::string validate =
      "/usr/bin/python3 -c 'import json, sys, jsonschema; "
      "jsonschema.Draft7Validator.check_schema(json.load(open(sys.argv[2]))); "
      "jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))' ";
  // Quoted for the shell, as is the file name in the lambda below; the schema path stays the same
  // for every check.
  const std::string schema = zqtest::Quoted((temp / "config_schema.json").string());
  auto check = [&](const std::string& file) { return zqtest::Run(validate + zqtest::Quoted(file) + " " + schema); };

  const zqtest::CommandResult plain = check((temp / "config.json").string());
  EXPECT_EQ(plain.exitCode, 0) << plain.output;
  // The demo simulation the program ships is valid under the schema the program writes.
  const zqtest::CommandResult demo = check(std::string(ZQ_SOURCE_DIR) + "/app/resources/Demo.zqsimulation/config.json");
  EXPECT_EQ(demo.exitCode, 0) << demo.output;

  ZqKeyValueList stamped = folder.LoadDescription();
  stamped.Add({"timestamp", ZqTimestamp(1700000000.25)});
  // "help" accepts a string, a number or a boolean; this takes the boolean.
  stamped.Add({"help", true});
  // Overwrites "config.json", the file the next check reads.
  folder.StoreDescription(stamped);
  const zqtest::CommandResult withTimestamp = check((temp / "config.json").string());
  EXPECT_EQ(withTimestamp.exitCode, 0) << withTimestamp.output;

  struct Case {
    const char* what;
    const char* key;
    ZqValue value;
  };
  // The first value breaks the type of its key. The other two are strings, as their keys require,
  // and fail only because the enumeration does not contain them.
  const Case wrong[] = {{"a duration that is no number", "fileDuration", ZqValue("ten")},
                        {"an array type outside the enumeration", "array", ZqValue("NoSuchArray")},
                        {"a sample rate outside the enumeration", "sampleRate", ZqValue("48000")}};
  for (const Case& c : wrong) {
    // Each round starts from the valid default, so exactly one key is wrong at a time.
    ZqKeyValueList description = SimulationFolder::DefaultDescription();
    // "fileDuration" and "array" are already in the default description and get replaced, while
    // "sampleRate" is new.
    description.AddOrOverwrite({c.key, c.value});
    folder.StoreDescription(description);
    // The exit codes of 0 above have shown that the command itself runs, so a failure here speaks
    // for the description.
    EXPECT_NE(check((temp / "config.json").string()).exitCode, 0) << c.what;
  }
}

TEST(SimulationFolderTest, ReportsAnErrorOnceAndReplacesAnotherOne) {
  ZqTestTempFolder temp;
  const SimulationFolder folder(temp.Path());
  const std::filesystem::path report = temp / "error.json";

  folder.ReportError("first failure");
  EXPECT_EQ(Parse(ZqTestTempFolder::ReadFile(report)), Parse(R"({"error": "first failure"})"));
  // Looks at the raw text, since parsing hides whether the report was written on one line or
  // several.
  EXPECT_NE(ZqTestTempFolder::ReadFile(report).find('\n'), std::string::npos) << "formatted JSON";

  struct Case {
    const char* existing;
    const char* message;
    // True when the existing file must stay as it is, byte for byte.
    bool untouched;
  };
  // The existing reports are compact while the folder writes formatted JSON, so even rewriting the
  // same message would be noticed. Only the "error" text decides: an additional key does not make
  // a report different, but the number 1 is not the text "1", and the same text under "message"
  // does not count.
  const Case cases[] = {
      {R"({"error":"same text"})", "same text", true},    {R"({"error":"same text","other":1})", "same text", true},
      {R"({"error":"other text"})", "same text", false},  {R"({"error":1})", "1", false},
      {R"({"message":"same text"})", "same text", false},
  };
  for (const Case& c : cases) {
    ZqTestTempFolder::WriteFile(report, c.existing);
    folder.ReportError(c.message);
    const std::string after = ZqTestTempFolder::ReadFile(report);
    if (c.untouched) {
      EXPECT_EQ(after, c.existing) << c.existing;
    } else {
      // The expected JSON is put together without escaping, so messages in the table must not
      // contain quotes or backslashes. The comparison also shows that nothing of the old report is
      // merged into the new one.
      EXPECT_EQ(Parse(after), Parse(std::string(R"({"error": ")") + c.message + "\"}")) << c.existing;
    }
  }

  folder.DeleteErrorReport();
  EXPECT_FALSE(std::filesystem::exists(report));
  // Deleting a report that is already gone must not throw.
  folder.DeleteErrorReport();
}

// A report cut short (by a full disk) or spoilt by hand counts as none: the next failure
// replaces it instead of failing to be reported.
TEST(SimulationFolderTest, ReplacesAnUnreadableErrorReport) {
  ZqTestTempFolder temp;
  const SimulationFolder folder(temp.Path());
  const std::filesystem::path report = temp / "error.json";
  // An empty file, text that is not JSON, a string cut before its closing quote, and valid JSON
  // whose root is a list instead of an object.
  for (const char* unreadable : {"", "{not json", "{\"error\": \"cut", "[\"error\"]"}) {
    ZqTestTempFolder::WriteFile(report, unreadable);
    // Reading gives no value instead of throwing, the same answer a caller can treat as "no
    // report".
    EXPECT_FALSE(folder.ReadErrorReport().has_value()) << unreadable;
    EXPECT_NO_THROW(folder.ReportError("the open failed")) << unreadable;
    EXPECT_EQ(Parse(ZqTestTempFolder::ReadFile(report)), Parse(R"({"error": "the open failed"})")) << unreadable;
  }
}

// On a full disk no file of the folder is cut short: the description keeps its old content, no
// report or schema is left empty, and nothing half written stays beside them; with room again the
// same writes go through.
TEST(SimulationFolderTest, AFullDiskLeavesEveryFileWhole) {
  // The body runs on a disk of 256 KiB, small enough to fill quickly. An assertion that fails
  // inside the lambda leaves only the lambda, not the test.
  const auto skipped = ZqRunOnSmallDisk(256 * 1024, [](const std::filesystem::path& disk) {
    const std::filesystem::path path = disk / "full.zqsimulation";
    ASSERT_TRUE(std::filesystem::create_directory(path));
    const SimulationFolder folder(path);
    // A description of some size, as a user's sources make it.
    ZqKeyValueList description = SimulationFolder::DefaultDescription();
    description.Add({"notes", std::string(60000, 'n')});
    folder.StoreDescription(description);
    // Taken before the disk is filled, as the reference for the failed store below.
    const std::string before = ZqTestTempFolder::ReadFile(folder.DescriptionPath());
    // The filler lies beside the simulation folder, not in it, so it does not appear in the
    // listing below and can be removed in one step to make room again.
    ZqFillDisk(disk / "filler");

    // Longer than the old one by more than the pages the old one holds.
    ZqKeyValueList stamped = description;
    stamped.Add({"timestamp", ZqTimestamp(1700000000.0)});
    stamped.Add({"moreNotes", std::string(20000, 'm')});
    EXPECT_ANY_THROW(folder.StoreDescription(stamped));
    EXPECT_EQ(ZqTestTempFolder::ReadFile(folder.DescriptionPath()), before);
    // A long message, so that the report needs real room on the disk and not just a few bytes.
    EXPECT_ANY_THROW(folder.ReportError(std::string(20000, 'e')));
    EXPECT_FALSE(std::filesystem::exists(folder.ErrorPath()));
    EXPECT_ANY_THROW(folder.WriteSchemaIfMissing());
    EXPECT_FALSE(std::filesystem::exists(folder.SchemaPath()));
    // Lists the folder after three failed writes: a temporary file left behind by any of them
    // would show up as a second name.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});

    std::filesystem::remove(disk / "filler");
    // Stores the very description that failed before, so the only difference is the free room.
    folder.StoreDescription(stamped);
    EXPECT_EQ(folder.LoadDescription(), stamped);
    folder.ReportError("room again");
    EXPECT_EQ(folder.ReadErrorReport(), std::optional<ZqKeyValueList>(Parse(R"({"error": "room again"})")));
    folder.WriteSchemaIfMissing();
    EXPECT_EQ(Parse(ZqTestTempFolder::ReadFile(folder.SchemaPath())), SimulationFolder::SchemaDocument());
  });
  // Skipping has to happen out here, because GTEST_SKIP returns from the function it stands in and
  // inside the lambda it would not end the test.
  if (skipped) GTEST_SKIP() << *skipped;
}

// A FIFO or a device in place of "config.json" would block the open, and one far larger than any
// description would take its size in memory many times over: both are refused before reading.
TEST(SimulationFolderTest, RefusesADescriptionThatIsNoFileOrTooLarge) {
  ZqTestTempFolder temp;
  const SimulationFolder folder(temp.Path());
  // Puts a FIFO where the description is expected. Without a writer at its other end, a plain
  // blocking open for reading would wait for ever.
  ASSERT_EQ(::mkfifo(folder.DescriptionPath().c_str(), 0600), 0);
  EXPECT_EQ(
      ZqThrownText([&] { folder.LoadDescription(); }),
      "invalid_argument: Refused \"config.json\": " + folder.DescriptionPath().string() + " is not a regular file");
  // The FIFO has to go first: opening it to write the large file would block until somebody reads
  // from it.
  std::filesystem::remove(folder.DescriptionPath());
  // The text is well-formed JSON, so only its size can be the reason for the refusal. 16 << 20 is
  // 16777216 letters, and the 11 characters before them and 2 after them give the 16777229 bytes
  // named in the message, 13 more than the limit.
  ZqTestTempFolder::WriteFile(folder.DescriptionPath(), "{\"notes\": \"" + std::string(16 << 20, 'n') + "\"}");
  EXPECT_EQ(ZqThrownText([&] { folder.LoadDescription(); }),
            "invalid_argument: Refused \"config.json\": 16777229 bytes are more than the limit of 16777216 bytes");
}

}  // namespace

}  // namespace simulation_folder_test
