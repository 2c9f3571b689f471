/*
 * Checks which audio tracks a ZqSceneSource reports at a given time, and how source identifiers
 * are written to key-value lists and read back. The track tests add tracks with a start and an
 * end, query instants around those edges and compare sorted ids; one sends a source through its
 * list form and queries the rebuilt copy. The identifier tests cover the present form and an older
 * one, whose URI can be resolved only with the recording's sources at hand. Refusals are mostly
 * compared by exception type and full text.
 */
#include <core/scenemodel/ZqSceneSource.h>
#include <core/scenemodel/ZqSourceIdentifierSerialization.h>

#include <core/recording/format/ZqlFileUtils.h>
#include <core/signalpath/ZqTemperatureState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "scenemodel/SceneModelTestSupport.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zq_scene_source_test {

namespace {

using scenetest::At;

const ZqSourceIdentifier kDemo{ZqSourceIdentifier::MicrophoneArray, "demo-1"};

// The track ids in a set of tracks, sorted.
std::vector<std::string> Ids(const ZqSceneSource::TrackSet& tracks) {
  std::vector<std::string> ids;
  for (const auto& track : tracks) ids.push_back(track->GetTrackId());
  // Makes the result comparable with a literal list, whatever order the set iterates in.
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(ZqSceneSource, TracksArePresentOverTheirHalfOpenIntervals) {
  ZqSceneSource source(kDemo, At(0), At(100));
  auto t1 = source.CreateAndAddAudioTrack("T1", At(10), At(20));
  // The keys of one track: 10 s with it, 20 s empty.
  std::vector<std::pair<double, size_t>> keys;
  // Iterating the source gives the instants at which the set changes, each with the whole set
  // valid from then on. An end is therefore an entry of its own, here the empty set at 20 s.
  for (const auto& [instant, tracks] : source) keys.emplace_back(instant.GetNanoSeconds() / 1e9, tracks.size());
  EXPECT_EQ(keys, (std::vector<std::pair<double, size_t>>{{10, 1}, {20, 0}}));
  struct Case {
    double t;
    std::vector<std::string> ids;
  };
  // The start belongs to the track and the end does not: 10 and 19.999 find T1, 20 does not.
  for (const Case& c : {Case{9, {}}, Case{10, {"T1"}}, Case{19.999, {"T1"}}, Case{20, {}}}) {
    EXPECT_EQ(Ids(source.GetAudioTracksForTime(At(c.t))), c.ids) << c.t;
  }
  source.CreateAndAddAudioTrack("T2", At(15), At(30));
  EXPECT_EQ(Ids(source.GetAudioTracksForTime(At(17))), (std::vector<std::string>{"T1", "T2"}));
  // The new time comes first and the previous one second. The answer is the difference of the two
  // sets: {T1} at 12 and {T1, T2} at 17 give T2 as added.
  EXPECT_EQ(Ids(source.GetAudioTracksAddedSinceLastUpdate(At(17), At(12))), (std::vector<std::string>{"T2"}));
  EXPECT_EQ(Ids(source.GetAudioTracksRemovedSinceLastUpdate(At(25), At(17))), (std::vector<std::string>{"T1"}));
  // A jump backwards swaps them.
  EXPECT_EQ(Ids(source.GetAudioTracksAddedSinceLastUpdate(At(12), At(17))), std::vector<std::string>{});
  // Going from 17 back to 12 leaves T2's interval, so it counts as removed although its end at 30
  // was never passed.
  EXPECT_EQ(Ids(source.GetAudioTracksRemovedSinceLastUpdate(At(12), At(17))), (std::vector<std::string>{"T2"}));
  EXPECT_EQ(Ids(source.GetAudioTracksAddedSinceLastUpdate(At(17), At(25))), (std::vector<std::string>{"T1"}));
}

// The tracks share edges at first, so shortening one must take it out of the later sets without
// touching the others. After the two moves T0 covers 10 to 12, T1 10 to 16 and T2 14 to 30.
TEST(ZqSceneSource, MovingATracksEndLeavesTheOthersAsTheyWere) {
  ZqSceneSource source(kDemo, At(0), At(100));
  auto t0 = source.CreateAndAddAudioTrack("T0", At(10), At(30));
  auto t1 = source.CreateAndAddAudioTrack("T1", At(10), At(30));
  source.UpdateEndTimeForAudioTrack(t0, At(12));
  // Added after T0 was shortened: the set that starts at 14 has to build on {T1}, without bringing
  // T0 back.
  source.CreateAndAddAudioTrack("T2", At(14), At(30));
  source.UpdateEndTimeForAudioTrack(t1, At(16));
  struct Case {
    double t;
    std::vector<std::string> ids;
  };
  for (const Case& c : {Case{9, {}}, Case{10, {"T0", "T1"}}, Case{11.9, {"T0", "T1"}}, Case{12, {"T1"}},
                        Case{14, {"T1", "T2"}}, Case{16, {"T2"}}, Case{29, {"T2"}}, Case{30, {}}}) {
    EXPECT_EQ(Ids(source.GetAudioTracksForTime(At(c.t))), c.ids) << c.t;
  }
  // The track is looked up among those that were added; a fresh object is refused, not added on
  // the way.
  EXPECT_EQ(ZqThrownText([&] { source.UpdateEndTimeForAudioTrack(std::make_shared<ZqAudioTrack>("T9"), At(5)); }),
            "runtime_error: trying to modify with unadded track");
}

// Both refusals have a start outside 10 to 20: 21 lies behind the range and 5 before it. A track
// from 15 to 40 starts inside and is accepted, although it ends later than the source.
TEST(ZqSceneSource, RefusesTracksOutsideItsRange) {
  ZqSceneSource source(kDemo, At(10), At(20));
  const std::string signature =
      "invalid_argument: std::shared_ptr<ZqAudioTrack> ZqSceneSource::CreateAndAddAudioTrack(const std::string &, "
      "ZqTimestamp, ZqTimestamp)";
  EXPECT_EQ(ZqThrownText([&] { source.CreateAndAddAudioTrack("late", At(21), At(30)); }),
            signature + " track end after source end.");
  EXPECT_EQ(ZqThrownText([&] { source.CreateAndAddAudioTrack("early", At(5), At(15)); }),
            signature + " track start before source start.");
  EXPECT_NO_THROW(source.CreateAndAddAudioTrack("longer", At(15), At(40)));
}

// X lies wholly within T, so reading X first means laying T over intervals that already exist. At
// 15 both must be present and at 25 only T, whichever was read first.
TEST(ZqSceneSource, ReadsBackTracksWithTheirStatesWhateverTheirOrder) {
  ZqSceneSource source(kDemo, At(0), At(60));
  auto wide = source.CreateAndAddAudioTrack("T", At(5), At(30));
  auto inner = source.CreateAndAddAudioTrack("X", At(10), At(20));
  wide->AddState(std::make_shared<ZqTemperatureState>(1.0));
  ZqKeyValueList list = source.AsList();
  for (bool reversed : {false, true}) {
    if (reversed) {
      // Works on a copy of the list, so the reversed tracks have to be written back under the same
      // key.
      ZqValueList tracks = list.Get("sourceAudioTracks").GetValueList();
      std::reverse(tracks.begin(), tracks.end());
      list.AddOrOverwrite({"sourceAudioTracks", ZqValue(tracks)});
    }
    const ZqSceneSource read(list, {});
    EXPECT_EQ(read.SourceIdentifier(), kDemo);
    EXPECT_EQ(read.SourceRangeEnd(), At(60));
    EXPECT_EQ(Ids(read.GetAudioTracksForTime(At(15))), (std::vector<std::string>{"T", "X"})) << reversed;
    EXPECT_EQ(Ids(read.GetAudioTracksForTime(At(25))), (std::vector<std::string>{"T"})) << reversed;
    // The set holds just T here, as checked above, so the loop body does run and looks at the
    // track that was given the state.
    for (const auto& track : read.GetAudioTracksForTime(At(25))) {
      EXPECT_TRUE(track->Has("ZqTemperatureState"));
    }
  }
}

TEST(ZqSourceIdentifierSerialization, WritesThreeKeysAndReadsThemBack) {
  const ZqSourceIdentifier camera{ZqSourceIdentifier::CameraFeed, "camera-7"};
  const ZqKeyValueList list = ZqSourceIdentifierSerialization::Serialize(camera);
  EXPECT_EQ(list,
            (ZqKeyValueList{
                {"sourceType", "cameraFeed"}, {"storageType", "local"}, {"streamGroupSourceIdentifier", "camera-7"}}));
  EXPECT_EQ(ZqSourceIdentifierSerialization::Deserialize(list, {}), camera);
  EXPECT_EQ(ZqThrownText([] {
              // The cast produces a type that has no string form; writing it must throw, not store
              // a made-up name.
              ZqSourceIdentifierSerialization::Serialize({static_cast<ZqSourceIdentifier::SourceType>(2), "x"});
            }),
            "runtime_error: Unknown ZqSourceIdentifier::SourceType");
  // Matching is case-sensitive: "MicrophoneArray" is refused, while "microphoneArray" is accepted
  // in the next test.
  EXPECT_EQ(ZqThrownText([] {
              ZqSourceIdentifierSerialization::Deserialize(
                  {{"sourceType", "MicrophoneArray"}, {"streamGroupSourceIdentifier", "a"}}, {});
            }),
            "runtime_error: Unknown ZqSourceIdentifier string MicrophoneArray");
}

TEST(ZqSourceIdentifierSerialization, ResolvesTheOlderFormThroughTheLegacyIdentifiersOfTheSources) {
  const scenetest::DemoArray demo;
  ZQ_REQUIRE_PROVIDED(demo.written, ZqSpiral64Resources::kNotWritten);
  // The second of three sources is the one looked for, so a lookup that simply took the first or
  // the last would be noticed.
  const auto sources = scenetest::DemoSources(3);
  const std::string legacy = ZqlFileUtils::CalculateLegacyUniqueIdentifier(*sources[1]);
  // If the legacy identifiers were equal, finding a source would not show which one was matched,
  // so the test stops here.
  ASSERT_NE(legacy, ZqlFileUtils::CalculateLegacyUniqueIdentifier(*sources[0]));
  // The legacy identifier is the last part of the URI's path. No storageType is given, so reading
  // does not depend on it.
  const ZqKeyValueList older{{"sourceType", "microphoneArray"}, {"sourceUri", "zqsource://host/file/" + legacy}};
  EXPECT_EQ(ZqSourceIdentifierSerialization::Deserialize(older, sources).streamGroupSourceIdentifier, "demo-2");
  EXPECT_EQ(ZqThrownText([&] {
              ZqSourceIdentifierSerialization::Deserialize(
                  {{"sourceType", "microphoneArray"}, {"sourceUri", "zqsource://host/file/00000000"}}, sources);
            }),
            "runtime_error: Could not find source");
  EXPECT_EQ(ZqThrownText([&] { ZqSourceIdentifierSerialization::Deserialize(older, {}); }),
            "runtime_error: Could not find source");
  // This URI is too short to hold an identifier. Only the exception type is compared, since rfind
  // from position 0 merely asks whether the text starts with it.
  EXPECT_EQ(ZqThrownText([&] {
              ZqSourceIdentifierSerialization::Deserialize({{"sourceType", "microphoneArray"}, {"sourceUri", "a:/b"}},
                                                           sources);
            }).rfind("out_of_range: ", 0),
            0u);
  // Both forms: the identifier is taken as written.
  ZqKeyValueList both = older;
  both.Add({"streamGroupSourceIdentifier", "written"});
  // The source list is empty, so following the URI would throw as it did above; getting "written"
  // shows that it was not consulted.
  EXPECT_EQ(ZqSourceIdentifierSerialization::Deserialize(both, {}).streamGroupSourceIdentifier, "written");
}

}  // namespace

}  // namespace zq_scene_source_test
