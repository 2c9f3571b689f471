/*
 * Follows labels through ZqLabelsSerializer to key-value lists and JSON text and back, and then
 * through StoreZqLabelsFile and LoadZqLabelsFile on disk. EmptyLabels and SampleLabels supply the
 * documents, and timestamps sit on a grid that doubles can hold, so that equality after a round
 * trip is exact. Reading is tested with hand-written JSON, both for what it refuses and for what
 * it lets pass. The closing tests make storing fail and check what is left on disk.
 */
#include <core/store/labels/ZqLabels.h>

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include "support/ZqErrorText.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace zq_labels_test {

namespace labelstest {

namespace fs = std::filesystem;
using ZqLabelTypes::LabelsIntervals;
using ZqLabelTypes::TrackPath;

constexpr long long kStart = 1700000000000000000LL;  // a multiple of 256 ns

// Offsets count in steps of 256 ns, the distance between neighbouring doubles at this size:
// At(1000) is kStart + 256000, which survives being held as a double.
ZqTimestamp At(long long offsetNs) { return ZqTimestamp(kStart + offsetNs * 256); }

std::vector<ZqAngle<double>> Angles(const std::vector<double>& degrees) {
  std::vector<ZqAngle<double>> angles;
  for (double d : degrees) angles.push_back(ZqAngle<double>::Deg(d));
  return angles;
}

ZqKeyValueList Json(const std::string& text) {
  return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).FromJson(text);
}

std::string JsonOf(const ZqKeyValueList& list) {
  return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers).ToJson(list);
}

ZqLabels EmptyLabels() { return ZqLabels({"source-1", At(0), At(1000)}, {}, {}); }

// Two tracks (one with distances and two additional columns) and ambient labels.
ZqLabels SampleLabels() {
  ZqLabels::Tracks near;
  // Holds two rows at At(10), which is allowed, and names column b before a, so that the order of
  // the written keys can be told from the order given here.
  near.trackPath = TrackPath({At(0), At(10), At(10), At(20)}, Angles({12, 12.5, -3, 0.8}), Angles({0, 1, 2, 3}),
                             {1.5, 2, 2.5, 3}, {{"b", {1, 2, 3, 4}}, {"a", {0.25, 0.5, 0.75, 1}}});
  near.labels.intervals["car"] = {{At(0), At(20)}, {At(5), At(6)}};
  ZqLabels::Tracks far;
  far.trackPath = TrackPath({At(3)}, Angles({90}), Angles({-45}), {}, {});
  far.labels.intervals["bird"] = {};
  LabelsIntervals ambient;
  ambient.intervals["rain"] = {{At(0), At(1000)}};
  // This range ends before it starts; it is stored and read back as it stands, without being
  // sorted or refused.
  ambient.intervals["wind"] = {{At(40), At(30)}};
  return ZqLabels({"source-2", At(0), At(1000)}, {near, far}, ambient);
}

TEST(ZqLabelsTest, AnEmptyDocumentHasItsFileIdAndEmptyCollections) {
  const ZqKeyValueList list = ZqLabelsSerializer::Serialize(EmptyLabels());
  // Empty collections are written as [] and {} and not left out, since reading needs the ambient
  // key even when there is nothing in it.
  EXPECT_EQ(JsonOf(list),
            "{\"file_id\":{\"source\":\"source-1\",\"start_epoch_ns\":1700000000000000000,\"end_epoch_ns\":"
            "1700000000000256000},\"tracks\":[],\"ambient\":{}}");
  EXPECT_TRUE(ZqLabelsSerializer::Deserialize(list) == EmptyLabels());
}

TEST(ZqLabelsTest, TrackPathKeysStandInTheirOrder) {
  const ZqKeyValueList list = ZqLabelsSerializer::Serialize(SampleLabels());
  const ZqKeyValueList& near = list.Get("tracks").GetValueList()[0].GetKeyValueList();
  std::vector<std::string> keys;
  for (const ZqKeyValuePair& pair : near.Get("track_path").GetKeyValueList()) keys.push_back(pair.Key());
  // The fixed keys come first in this order and the additional columns follow by name, a before b.
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamps_epoch_ns", "relative_azimuth_deg", "relative_elevation_deg",
                                            "relative_distance_m", "a", "b"}));
  std::vector<std::string> trackKeys;
  for (const ZqKeyValuePair& pair : near) trackKeys.push_back(pair.Key());
  EXPECT_EQ(trackKeys, (std::vector<std::string>{"track_path", "labels"}));
  const ZqKeyValueList& far = list.Get("tracks").GetValueList()[1].GetKeyValueList();
  // A track without distances has no such key at all, rather than an empty array, whereas the
  // label without ranges below keeps its name with an empty list.
  EXPECT_FALSE(far.Get("track_path").GetKeyValueList().HasKey("relative_distance_m"));
  EXPECT_EQ(JsonOf(far.Get("labels").GetKeyValueList()), "{\"bird\":[]}");
  EXPECT_EQ(JsonOf(list.Get("ambient").GetKeyValueList()),
            "{\"rain\":[[1700000000000000000,1700000000000256000]],\"wind\":[[1700000000000010240,"
            "1700000000000007680]]}");
}

TEST(ZqLabelsTest, AColumnNamedLikeAFixedKeyReplacesItsArray) {
  ZqLabels::Tracks track;
  // Additional columns share one key space with the fixed arrays. The column's 42 is written in
  // place of the azimuth 5, and the key keeps its second place, so the azimuth itself is not in
  // the output.
  track.trackPath = TrackPath({At(0)}, Angles({5}), Angles({6}), {}, {{"relative_azimuth_deg", {42}}});
  const ZqKeyValueList list = ZqLabelsSerializer::Serialize(ZqLabels({"s", At(0), At(1)}, {track}, {}));
  EXPECT_EQ(JsonOf(list.Get("tracks").GetValueList()[0].GetKeyValueList().Get("track_path").GetKeyValueList()),
            "{\"timestamps_epoch_ns\":[1700000000000000000],\"relative_azimuth_deg\":[42],"
            "\"relative_elevation_deg\":[6]}");
}

TEST(ZqLabelsTest, ReadingRefusesDocumentsThatDoNotHoldLabels) {
  const std::string fileId = "\"file_id\":{\"source\":\"s\",\"start_epoch_ns\":0,\"end_epoch_ns\":5}";
  const auto track = [&](const std::string& path, const std::string& labels = "{}") {
    return "{" + fileId + ",\"tracks\":[{\"labels\":" + labels + ",\"track_path\":{" + path + "}}],\"ambient\":{}}";
  };
  const std::string full =
      "\"timestamps_epoch_ns\":[1,2],\"relative_azimuth_deg\":[1,2],"
      "\"relative_elevation_deg\":[3,4]";
  struct Case {
    const char* name;
    std::string json;
    std::string thrown;
  };
  // Where a document has several defects, the expected text shows which check comes first. The
  // case without elevations also has unsorted timestamps and a text for azimuths, yet the missing
  // key is reported, so the fixed keys are taken out before their arrays are read. What remains in
  // the list becomes additional columns, which is why a level array of the wrong length is
  // refused. Equal neighbouring timestamps pass; only a step backwards counts as unsorted.
  const std::vector<Case> cases = {
      {"complete", track(full), kZqNothingThrown},
      {"repeated timestamps",
       track("\"timestamps_epoch_ns\":[1,1],\"relative_azimuth_deg\":[1,2],"
             "\"relative_elevation_deg\":[3,4]"),
       kZqNothingThrown},
      {"no file id", "{\"tracks\":[],\"ambient\":{}}", "invalid_argument: ZqKeyValueList::Get() Invalid key: file_id"},
      {"no ambient", "{" + fileId + ",\"tracks\":[]}", "invalid_argument: ZqKeyValueList::Get() Invalid key: ambient"},
      {"no source", "{\"file_id\":{\"start_epoch_ns\":0,\"end_epoch_ns\":5},\"tracks\":[],\"ambient\":{}}",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: source"},
      {"unsorted timestamps",
       track("\"timestamps_epoch_ns\":[2,1],\"relative_azimuth_deg\":[1,2],\"relative_elevation_deg\":[3,4]"),
       "invalid_argument: ZqLabelTypes::Track: Timestamps are not sorted"},
      {"no elevations, arrays not read", track("\"timestamps_epoch_ns\":[2,1],\"relative_azimuth_deg\":\"x\""),
       "invalid_argument: ZqKeyValueList::Remove() Invalid key: relative_elevation_deg"},
      {"short azimuths",
       track("\"timestamps_epoch_ns\":[1,2],\"relative_azimuth_deg\":[1],\"relative_elevation_deg\":[3,4]"),
       "invalid_argument: ZqLabelTypes::Track: Track data sizes are not equal"},
      {"short additional column", track(full + ",\"level\":[1]"),
       "invalid_argument: ZqLabelTypes::Track: Track data sizes are not equal"},
      {"long additional column", track(full + ",\"level\":[1,2,3]"),
       "invalid_argument: ZqLabelTypes::Track: Track data sizes are not equal"},
      {"a range of one number", track(full, "{\"car\":[[5]]}"),
       "out_of_range: ZqLabels: a time range needs a start and an end"},
      {"tracks not an array", "{" + fileId + ",\"tracks\":{},\"ambient\":{}}",
       "runtime_error: ZqValue trying to get KeyValueList as ValueList"},
      {"text for a number",
       track("\"timestamps_epoch_ns\":[\"1\"],\"relative_azimuth_deg\":[1],"
             "\"relative_elevation_deg\":[3]"),
       "runtime_error: ZqValue trying to get String as Number"},
  };
  for (const Case& c : cases) {
    // Parsing happens inside the call too, so a text the parser rejects would show up as a wrong
    // message and not end the test.
    EXPECT_EQ(ZqThrownText([&, &c = c] { ZqLabelsSerializer::Deserialize(Json(c.json)); }), c.thrown) << c.name;
  }
}

TEST(ZqLabelsTest, ExtraKeysAreIgnoredAndFurtherArraysAreColumns) {
  const ZqLabels labels = ZqLabelsSerializer::Deserialize(
      Json("{\"extra\":1,\"file_id\":{\"source\":\"s\",\"start_epoch_ns\":0.6,\"end_epoch_ns\":-2.5,\"x\":0},"
           "\"tracks\":[{\"note\":\"n\",\"labels\":{\"car\":[[5,7,9]]},\"track_path\":{\"level\":[0.5],"
           "\"timestamps_epoch_ns\":[1],\"relative_azimuth_deg\":[12.5],\"relative_elevation_deg\":[3]}}],"
           "\"ambient\":{}}"));
  // Fractional timestamps are rounded to the nearest whole number, halves away from zero: 0.6
  // becomes 1 and -2.5 becomes -3, where cutting off would give 0 and -2.
  EXPECT_EQ(labels.fileId.start, ZqTimestamp(1LL));
  EXPECT_EQ(labels.fileId.end, ZqTimestamp(-3LL));
  ASSERT_EQ(labels.tracks.size(), 1u);
  // A range takes its first two numbers, so 5, 7, 9 is read as 5 to 7 and the third is ignored.
  EXPECT_EQ(labels.tracks[0].labels.intervals.at("car"),
            (std::vector<ZqTimeRange>{{ZqTimestamp(5LL), ZqTimestamp(7LL)}}));
  EXPECT_EQ(labels.tracks[0].trackPath.additionalColumns.at("level"), (std::vector<double>{0.5}));
  EXPECT_FALSE(labels.tracks[0].trackPath.HasDistances());
}

TEST(ZqLabelsTest, TheFileRoundTripsWithTimestampsHeldAsDoubles) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "zqlabels.json").string();
  StoreZqLabelsFile(SampleLabels(), path);
  EXPECT_TRUE(LoadZqLabelsFile(path) == SampleLabels());
  const std::string text = ZqTestTempFolder::ReadFile(path);
  EXPECT_NE(text.find("\n                    12,\n                    12.5,\n"), std::string::npos) << text;
  // 0.8 has no exact double, and the file spells out 20 decimals of the nearest one, enough for
  // reading to give the same double again; 12 is written without a fraction.
  EXPECT_NE(text.find("0.80000000000000004441"), std::string::npos) << text;
  EXPECT_NE(text.find("\"start_epoch_ns\": 1700000000000000000,"), std::string::npos) << text;

  // A present-day instant off the 256 ns grid moves to the nearest double and stays there.
  const long long odd = kStart + 100;
  // 100 is less than half of the 256 ns step, so the nearest double lies below and rounded equals
  // kStart.
  const long long rounded = static_cast<long long>(static_cast<double>(odd));
  ASSERT_NE(odd, rounded);
  EXPECT_EQ(rounded % 256, 0);
  StoreZqLabelsFile(ZqLabels({"s", ZqTimestamp(odd), ZqTimestamp(odd)}, {}, {}), path);
  const ZqLabels loaded = LoadZqLabelsFile(path);
  EXPECT_EQ(loaded.fileId.start, ZqTimestamp(rounded));
  // Storing the rounded value once more must not move it again, or timestamps would drift with
  // each load and store.
  StoreZqLabelsFile(loaded, path);
  EXPECT_EQ(LoadZqLabelsFile(path).fileId.start, ZqTimestamp(rounded));
  // The folder may hold nothing but the target, so a helper file left behind by storing would fail
  // here.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.Path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"zqlabels.json"}));
}

TEST(ZqLabelsTest, AnglesThatSurviveDegreesCompareEqual) {
  ZqLabels::Tracks track;
  track.trackPath = TrackPath({At(0)}, Angles({33.3}), Angles({-0.1}), {}, {});
  const ZqLabels labels({"s", At(0), At(1)}, {track}, {});
  ZqLabels other = labels;
  // The search hint is not part of the labels, so changing it alone leaves the documents equal,
  // while a tenth of a degree makes them differ.
  other.tracks[0].trackPath.lastSegmentIndex = 7;
  EXPECT_TRUE(labels == other);
  other.tracks[0].trackPath.relativeAzimuths[0] = ZqAngle<double>::Deg(33.4);
  EXPECT_FALSE(labels == other);
}

TEST(ZqLabelsTest, LoadingFailsOnMissingFilesAndTextThatIsNoObject) {
  ZqTestTempFolder folder;
  EXPECT_EQ(ZqErrorText([&] { LoadZqLabelsFile((folder / "missing.json").string()); }),
            (folder / "missing.json").string() + " Not opened: Failed to open file: No such file or directory");
  // This text is valid JSON whose top level is an array, while the next one breaks off inside an
  // object. Only the fact that loading throws is checked, not the wording.
  ZqTestTempFolder::WriteFile(folder / "array.json", "[1, 2]");
  EXPECT_NE(ZqErrorText([&] { LoadZqLabelsFile((folder / "array.json").string()); }), kZqNoException);
  ZqTestTempFolder::WriteFile(folder / "cut.json", "{\"file_id\": {");
  EXPECT_NE(ZqErrorText([&] { LoadZqLabelsFile((folder / "cut.json").string()); }), kZqNoException);
}

TEST(ZqLabelsTest, AStoreThatFailsKeepsTheOldFileWhole) {
  const auto skipped = ZqRunOnSmallDisk(64 * 1024, [](const fs::path& disk) {
    const std::string path = (disk / "zqlabels.json").string();
    StoreZqLabelsFile(EmptyLabels(), path);
    const std::string before = ZqTestTempFolder::ReadFile(path);
    std::vector<ZqTimestamp> times;
    std::vector<double> values;
    // 20000 timestamps of 19 digits already need 380000 bytes, far more than the 65536 of the
    // disk, so storing has to run out of space. The small document stored before fits.
    for (int i = 0; i < 20000; ++i) {
      times.push_back(At(i));
      values.push_back(i + 0.1);
    }
    ZqLabels::Tracks track;
    track.trackPath = TrackPath(times, Angles(values), Angles(values), values, {});
    const ZqLabels big({"s", At(0), At(1)}, {track}, {});
    EXPECT_NE(ZqErrorText([&] { StoreZqLabelsFile(big, path); }), kZqNoException);
    // The old file must be unchanged byte for byte and still load, so a store may not shorten or
    // overwrite it before the new content is complete.
    EXPECT_EQ(ZqTestTempFolder::ReadFile(path), before);
    EXPECT_TRUE(LoadZqLabelsFile(path) == EmptyLabels());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"zqlabels.json"}));
  });
  // GTEST_SKIP returns from the function it stands in, so it is placed here and not in the lambda,
  // where it would end just the lambda.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqLabelsTest, AFolderThatCannotBeWrittenLeavesTheOldFile) {
  ZqTestTempFolder folder;
  const fs::path missing = folder / "no-such-folder" / "zqlabels.json";
  // Only the start of the reason is looked for, so the name that follows it may vary. Storing must
  // also not create the missing folder on its way.
  EXPECT_NE(ZqErrorText([&] { StoreZqLabelsFile(EmptyLabels(), missing.string()); }).find("Failed to open file: "),
            std::string::npos);
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

}  // namespace labelstest

}  // namespace zq_labels_test
