/*
 * Sends label documents through files on disk and compares what several schema validators say
 * about them. Documents from WrittenDocuments are stored by the program's own writer and must be
 * accepted, while hand-written JSON with one defect each must be refused. PythonVerdicts judges a
 * whole batch in one run, after the in-process validator has seen each file. The last test
 * concerns ValidateZqLabels, which finds its schema in the user's data folder, and it needs a
 * process where that schema has not been loaded yet.
 */
#include <core/store/labels/ZqLabels.h>

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/jsonschema/Validator.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zq_labels_schema_test {

// The committed labels schema, checked against the files our writer makes and against bad
// documents, by our validator and by jq and python3-jsonschema.

namespace labelsschematest {

namespace fs = std::filesystem;
using ZqLabelTypes::LabelsIntervals;
using ZqLabelTypes::TrackPath;

const fs::path kSchema = fs::path(ZQ_SOURCE_DIR) / "ZqEngine" / "resources" / "zqlabels-schema.json";

ZqKeyValueList LoadJson(const fs::path& path) {
  return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None)
      .Load(ZqFileIoStream::Open(path, ZqStream::Read));
}

std::vector<ZqAngle<double>> Angles(const std::vector<double>& degrees) {
  std::vector<ZqAngle<double>> angles;
  for (double d : degrees) angles.push_back(ZqAngle<double>::Deg(d));
  return angles;
}

// Doubles near 1.7e18 are 256 apart. The offsets used here, 0, 256, 512 and 1 << 20, are multiples
// of that, so the instants stay exact when JSON numbers are held as doubles.
ZqTimestamp At(long long ns) { return ZqTimestamp(1700000000000000000LL + ns); }

std::vector<ZqLabels> WrittenDocuments() {
  ZqLabels::Tracks plain;
  plain.trackPath = TrackPath({At(0), At(512)}, Angles({1, 2.5}), Angles({-3, 4}), {}, {});
  ZqLabels::Tracks full;
  full.trackPath = TrackPath({At(0), At(256), At(256)}, Angles({0.8, -170, 170}), Angles({0, 0, 90}), {1, 2, 3.25},
                             {{"confidence", {0.5, 0.75, 1}}, {"level_db", {60, 61.5, 62}}});
  // Unusual but accepted shapes gather in this track: two rows at one instant, a car range that
  // ends before it starts, and a label without ranges. The schema has to admit what the writer can
  // produce.
  full.labels.intervals["car"] = {{At(0), At(256)}, {At(512), At(0)}};
  full.labels.intervals["none"] = {};
  ZqLabels::Tracks empty;
  LabelsIntervals ambient;
  ambient.intervals["rain"] = {{At(0), At(1 << 20)}};
  return {
      ZqLabels({"", At(0), At(0)}, {}, {}),
      ZqLabels({"source-a", At(0), At(1 << 20)}, {plain}, ambient),
      ZqLabels({"source-b", At(0), At(1 << 20)}, {full, plain, empty}, ambient),
  };
}

// One line per file: 1 when python3-jsonschema (Draft 7) accepts it, 0 when not.
std::vector<std::string> PythonVerdicts(const ZqTestTempFolder& folder, const std::vector<fs::path>& files) {
  // check_schema raises when the schema itself is not valid Draft 7, which ends the script with a
  // nonzero exit code before a verdict is printed. Verdicts come out in the order of the
  // arguments, so line i belongs to file i.
  ZqTestTempFolder::WriteFile(folder / "check.py",
                              "import json, sys, jsonschema\n"
                              "schema = json.load(open(sys.argv[1]))\n"
                              "jsonschema.Draft7Validator.check_schema(schema)\n"
                              "validator = jsonschema.Draft7Validator(schema)\n"
                              "for name in sys.argv[2:]:\n"
                              "    print('1' if validator.is_valid(json.load(open(name))) else '0')\n");
  // Warnings are switched off because the output is read line by line, and a warning caught in it
  // would count as a verdict.
  std::string command = "/usr/bin/python3 -W ignore " + zqtest::Quoted((folder / "check.py").string()) + " " +
                        zqtest::Quoted(kSchema.string());
  for (const fs::path& file : files) command += " " + zqtest::Quoted(file.string());
  const zqtest::CommandResult result = zqtest::Run(command);
  // A fatal ASSERT cannot stand in a function that returns a value, so after a failed run the
  // lines are still returned and callers must check their number.
  EXPECT_EQ(result.exitCode, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream output(result.output);
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  return lines;
}

TEST(ZqLabelsSchemaTest, FilesOurWriterMakesPassJqPythonAndOurValidator) {
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  ZqTestTempFolder folder;
  const ZqKeyValueList schema = LoadJson(kSchema);
  std::vector<fs::path> files;
  for (const ZqLabels& labels : WrittenDocuments()) {
    const fs::path file = folder / ("labels-" + std::to_string(files.size()) + ".json");
    StoreZqLabelsFile(labels, file.string());
    // With -e, jq exits with 0 only if its last result is neither false nor null, so the exit code
    // carries the answer of the whole condition.
    const zqtest::CommandResult jq = zqtest::Run(
        "jq -e '(.file_id | has(\"source\")) and (.tracks | type == \"array\") and (.ambient | type == \"object\")' " +
        zqtest::Quoted(file.string()));
    EXPECT_EQ(jq.exitCode, 0) << file << ": " << jq.output;
    // The file is read back from disk, so the schema judges what was really stored and not the
    // values in memory.
    const Json::Schema::ValidateResult result = Json::Schema::Validate(LoadJson(file), schema);
    EXPECT_TRUE(result.Passed()) << file << ": " << JsonSchemaValidationReport(result);
    files.push_back(file);
  }
  // Comparing whole lists also catches a missing or extra line: three files need exactly three
  // times 1.
  EXPECT_EQ(PythonVerdicts(folder, files), std::vector<std::string>(files.size(), "1"));
}

TEST(ZqLabelsSchemaTest, BadDocumentsFailPythonAndOurValidator) {
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  const std::string fileId = "\"file_id\":{\"source\":\"s\",\"start_epoch_ns\":0,\"end_epoch_ns\":5}";
  const std::string path = "\"timestamps_epoch_ns\":[1],\"relative_azimuth_deg\":[1],\"relative_elevation_deg\":[2]";
  const auto withTrack = [&](const std::string& track) {
    return "{" + fileId + ",\"tracks\":[" + track + "],\"ambient\":{}}";
  };
  const auto withAmbient = [&](const std::string& ambient) {
    return "{" + fileId + ",\"tracks\":[],\"ambient\":" + ambient + "}";
  };
  // The shared fragments are valid, so each document is wrong in the one way its name tells. The
  // schema is stricter than ZqLabelsSerializer::Deserialize, which takes a range of three numbers
  // and rounds fractional start and end times. In the last case the first range is good and the
  // second bad, so looking at the first item alone would not do.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"no ambient", "{" + fileId + ",\"tracks\":[]}"},
      {"no tracks", "{" + fileId + ",\"ambient\":{}}"},
      {"no file id", "{\"tracks\":[],\"ambient\":{}}"},
      {"no source", "{\"file_id\":{\"start_epoch_ns\":0,\"end_epoch_ns\":5},\"tracks\":[],\"ambient\":{}}"},
      {"source a number",
       "{\"file_id\":{\"source\":1,\"start_epoch_ns\":0,\"end_epoch_ns\":5},\"tracks\":[],"
       "\"ambient\":{}}"},
      {"start a fraction",
       "{\"file_id\":{\"source\":\"s\",\"start_epoch_ns\":0.5,\"end_epoch_ns\":5},"
       "\"tracks\":[],\"ambient\":{}}"},
      {"end a text",
       "{\"file_id\":{\"source\":\"s\",\"start_epoch_ns\":0,\"end_epoch_ns\":\"5\"},\"tracks\":[],"
       "\"ambient\":{}}"},
      {"tracks an object", "{" + fileId + ",\"tracks\":{},\"ambient\":{}}"},
      {"ambient an array", "{" + fileId + ",\"tracks\":[],\"ambient\":[]}"},
      {"track without labels", withTrack("{\"track_path\":{" + path + "}}")},
      {"track without path", withTrack("{\"labels\":{}}")},
      {"labels an array", withTrack("{\"labels\":[],\"track_path\":{" + path + "}}")},
      {"path without elevations",
       withTrack("{\"labels\":{},\"track_path\":{\"timestamps_epoch_ns\":[1],\"relative_azimuth_deg\":[1]}}")},
      {"fractional timestamp", withTrack("{\"labels\":{},\"track_path\":{\"timestamps_epoch_ns\":[1.5],"
                                         "\"relative_azimuth_deg\":[1],\"relative_elevation_deg\":[2]}}")},
      {"azimuth a text", withTrack("{\"labels\":{},\"track_path\":{\"timestamps_epoch_ns\":[1],"
                                   "\"relative_azimuth_deg\":[\"1\"],\"relative_elevation_deg\":[2]}}")},
      {"distances an object", withTrack("{\"labels\":{},\"track_path\":{" + path + ",\"relative_distance_m\":{}}}")},
      {"further column of texts", withTrack("{\"labels\":{},\"track_path\":{" + path + ",\"level_db\":[\"loud\"]}}")},
      {"ambient range of texts", withAmbient("{\"rain\":[[\"start\",\"end\"]]}")},
      {"ambient range of one number", withAmbient("{\"rain\":[[5]]}")},
      {"ambient range of three numbers", withAmbient("{\"rain\":[[5,7,9]]}")},
      {"ambient range of fractions", withAmbient("{\"rain\":[[5.5,7]]}")},
      {"ambient ranges not a list", withAmbient("{\"rain\":{}}")},
      {"ambient range not a list", withAmbient("{\"rain\":[5,7]}")},
      {"track range of texts",
       withTrack("{\"labels\":{\"car\":[[1,2],[\"start\",\"end\"]]},\"track_path\":{" + path + "}}")},
  };
  ZqTestTempFolder folder;
  const ZqKeyValueList schema = LoadJson(kSchema);
  std::vector<fs::path> files;
  for (const auto& [name, json] : bad) {
    const fs::path file = folder / ("bad-" + std::to_string(files.size()) + ".json");
    ZqTestTempFolder::WriteFile(file, json);
    EXPECT_FALSE(Json::Schema::Validate(LoadJson(file), schema).Passed()) << name;
    files.push_back(file);
  }
  const std::vector<std::string> verdicts = PythonVerdicts(folder, files);
  // Fatal, because the loop below indexes verdicts by the position in bad and would read past the
  // end of a shorter list.
  ASSERT_EQ(verdicts.size(), bad.size());
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(verdicts[i], "0") << bad[i].first;
}

TEST(ZqLabelsSchemaTest, ValidationReadsTheInstalledSchemaOnce) {
  const ZqScopedXdgFolders xdg;
  const fs::path resources = xdg.Path() / "data" / "Brellix" / "Resources";
  const ZqLabels labels = WrittenDocuments()[2];
  // Two tries show that a failed load is not remembered: the second looks for the file again, and
  // the call after the copy below succeeds.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(
        ZqErrorText([&] { ValidateZqLabels(labels); }),
        (resources / "zqlabels-schema.json").string() + " Not opened: Failed to open file: No such file or directory")
        << attempt;
  }
  fs::create_directories(resources);
  fs::copy_file(kSchema, resources / "zqlabels-schema.json");
  EXPECT_EQ(ZqErrorText([&] { ValidateZqLabels(labels); }), kZqNoException);
  fs::remove(resources / "zqlabels-schema.json");
  // The schema file is gone by now, so passing means that the copy read by the previous call is
  // still in use. A different document shows that it is the schema that is kept, not the earlier
  // result.
  EXPECT_EQ(ZqErrorText([&] { ValidateZqLabels(WrittenDocuments()[0]); }), kZqNoException);
}

}  // namespace labelsschematest

}  // namespace zq_labels_schema_test
