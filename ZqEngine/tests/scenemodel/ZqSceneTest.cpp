/*
 * Checks that a scene survives being stored and read back, and which file versions its two readers
 * accept or refuse. Several tests start from the one scene that RichScene builds, turn it into
 * bytes with Stored or into a list with AsList, and read it through LoadFromStream, which gives a
 * whole scene, or GetSceneInformation, which gives its name, description and times. Older and
 * broken files come from SceneFileBytes, which wraps a list under a chosen version or magic. The
 * names, times and counts expected in the tests repeat values set in RichScene, so a change there
 * must be carried into them.
 */
#include <core/scenemodel/ZqScene.h>

#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/state/ZqProcessingBeamConfigState.h>
#include <core/listening/state/ZqProcessingBeamOutputState.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/scenemodel/ZqSourceIdentifierSerialization.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/visualization/controller/ZqSoundVisualizationPlotterState.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "scenemodel/SceneModelTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zq_scene_test {

namespace {

using scenetest::At;
using scenetest::Reading;
using scenetest::SceneFileBytes;
using scenetest::Seconds;

// Two layouts made here differ in zoom alone, so a lost zoom would make the states before and
// after a transition look the same.
std::shared_ptr<ZqSceneState> Layout(float zoom) {
  ZqVideoLayoutState::VideoSource video;
  video.uniqueIdentifier = "demo-1";
  video.streamIndex = 1;
  video.zoom = zoom;
  return std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                              std::vector<ZqVideoLayoutState::VideoSource>{video});
}

// The point keeps its key "main", its mode string, its y of 0 and its z of 2. Going from Focus(0)
// to Focus(1) is therefore one point moving along x, not one point replaced by another.
std::shared_ptr<ZqSceneState> Focus(float x) {
  return std::make_shared<SpatialControllerState>(
      SpatialControllerState::Points{{"main", {"RegularSteering", ZqPoint3<float>(x, 0.0f, 2.0f)}}});
}

std::shared_ptr<ZqSceneState> Output(float pan) {
  return std::make_shared<ZqProcessingBeamOutputState>(0.0f, pan, false, false, false);
}

std::shared_ptr<ZqSceneState> Plotter(ZqSoundVisualization::VisualizationMode mode) {
  return std::make_shared<ZqSoundVisualizationPlotterState>(mode, BeamformingConfiguration::NarrowbandPlotting,
                                                            "bespoke");
}

// Two sources, three tracks, transitions of six kinds.
std::shared_ptr<ZqScene> RichScene() {
  auto scene = ZqScene::CreateEmpty();
  scene->SetName("Hall, north side");
  scene->SetDescription("Two arrays; the fan starts at 12 s");
  // The two ranges overlap from 20 to 40 s and neither contains the other. The scene's start of 10
  // thus comes from the first source and its end of 50 from the second.
  auto first = scene->CreateAndAddSource({ZqSourceIdentifier::MicrophoneArray, "demo-1"}, At(10), At(40));
  auto second = scene->CreateAndAddSource({ZqSourceIdentifier::CameraFeed, "camera-2"}, At(20), At(50));
  // Each kind of state is given its initial value with AddState before a transition of that kind
  // is added to the same owner.
  scene->AddState(Layout(1.0f));
  scene->AddStateTransition(Layout(2.0f), At(15), ZqTimeInterval(0));
  scene->AddState(std::make_shared<ZqTemperatureState>(20.0));
  scene->AddStateTransition(std::make_shared<ZqTemperatureState>(25.0), At(30), ZqTimeInterval(0));
  first->AddState(Plotter(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum));
  first->AddStateTransition(Plotter(ZqSoundVisualization::VisualizationModeNarrowbandCapon), At(22), ZqTimeInterval(0));
  auto beam = first->CreateAndAddAudioTrack("beam-1", At(10), At(40));
  beam->AddState(Focus(0.0f));
  // This transition and the one of 4 s below last longer than the 0.5 s step of the comparison
  // loop, so the loop also samples values part of the way through them. The transitions of length
  // 0 cover the sudden switches.
  beam->AddStateTransition(Focus(1.0f), At(14), Seconds(2));
  beam->AddState(Output(0.0f));
  beam->AddStateTransition(Output(0.5f), At(30), Seconds(4));
  // This track covers 25 to 35 s, inside its source's 10 to 40 s, so the number of tracks found
  // for one source changes with time. Its transition at 30 lies within that shorter range.
  auto late = first->CreateAndAddAudioTrack("beam-2", At(25), At(35));
  late->AddState(std::make_shared<ZqProcessingBeamConfigState>(ZqBeamTypes::DAS, "highQualityListening",
                                                               BeamformingConfiguration::HighQualityAudio));
  late->AddStateTransition(std::make_shared<ZqProcessingBeamConfigState>(ZqBeamTypes::SM, "highQualityListening",
                                                                         BeamformingConfiguration::HighQualityAudio),
                           At(30), ZqTimeInterval(0));
  // A track with a state but no transition, so that the plain case is stored as well.
  auto camera = second->CreateAndAddAudioTrack("beam-3", At(20), At(50));
  camera->AddState(Output(-0.5f));
  return scene;
}

// The result is binary and holds zero bytes, so compare or cut it as a std::string and not as a C
// string.
std::string Stored(const std::shared_ptr<ZqScene>& scene) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWriteTruncate);
  scene->StoreToStream(stream);
  return stream->GetContentsAsString();
}

// Every kind of the two owners gives equal states at the instant.
void ExpectSameStates(const ZqSequenceableStates& a, const ZqSequenceableStates& b, const ZqTimestamp& t,
                      const std::string& owner) {
  // The kinds are compared first, because the loop asks both owners for each kind of a and uses
  // the result at once. A failed ASSERT leaves this helper but not the test that called it, which
  // goes on with its next owner.
  ASSERT_EQ(a.GetAllStateKeys(), b.GetAllStateKeys()) << owner;
  for (const std::string& type : a.GetAllStateKeys()) {
    EXPECT_TRUE(a.Get(type, t)->IsEqual(b.Get(type, t))) << owner << " " << type << " at " << t.GetNanoSeconds();
  }
}

TEST(ZqScene, StoresAndReadsBackEqualAtEveryInstant) {
  const auto scene = RichScene();
  const std::string bytes = Stored(scene);
  // The magic is followed by major 5 and minor 1, two bytes each with the low byte first. The
  // length 8 must be given: without it the string would end at the first zero byte, after five
  // characters.
  EXPECT_EQ(bytes.substr(0, 8), std::string("ZQSC\x05\x00\x01\x00", 8));
  const auto read = ZqScene::LoadFromStream(Reading(bytes), {}, {});
  EXPECT_EQ(read->GetName(), "Hall, north side");
  EXPECT_EQ(read->GetDescription(), "Two arrays; the fan starts at 12 s");
  EXPECT_EQ(read->GetStartTime(), At(10));
  EXPECT_EQ(read->GetEndTime(), At(50));
  // From 1 s before the first source to 1 s after the last one, 85 instants in all. Steps of 0.5
  // are exact in a double, so the loop lands on the starts, ends and transition times themselves,
  // such as 14, 15, 22 and 30.
  for (double seconds = 9; seconds <= 51; seconds += 0.5) {
    const ZqTimestamp t = At(seconds);
    ExpectSameStates(*scene, *read, t, "scene");
    const auto sources = scene->GetSourcesForTime(t);
    const auto readSources = read->GetSourcesForTime(t);
    // Equal counts, together with a match for each source below, rule out both lost and extra
    // sources. The match goes by identifier, so the order in which sources are returned does not
    // matter. Tracks are handled the same way by their id.
    ASSERT_EQ(sources.size(), readSources.size()) << seconds;
    for (const auto& source : sources) {
      const auto match = std::find_if(readSources.begin(), readSources.end(), [&](const auto& other) {
        return other->SourceIdentifier() == source->SourceIdentifier();
      });
      ASSERT_NE(match, readSources.end());
      EXPECT_EQ((*match)->SourceRangeStart(), source->SourceRangeStart());
      ExpectSameStates(*source, **match, t, source->SourceIdentifier().streamGroupSourceIdentifier);
      const auto tracks = source->GetAudioTracksForTime(t);
      const auto readTracks = (*match)->GetAudioTracksForTime(t);
      ASSERT_EQ(tracks.size(), readTracks.size()) << seconds;
      for (const auto& track : tracks) {
        const auto same = std::find_if(readTracks.begin(), readTracks.end(),
                                       [&](const auto& other) { return other->GetTrackId() == track->GetTrackId(); });
        ASSERT_NE(same, readTracks.end()) << track->GetTrackId();
        ExpectSameStates(*track, **same, t, track->GetTrackId());
      }
    }
  }
}

TEST(ZqScene, WritesTheSameBytesForTheSameScene) {
  // Two scenes built separately must agree, so nothing that differs between objects, such as an
  // address, may reach the file. EXPECT_TRUE on the comparison keeps a failure from printing both
  // binary strings.
  EXPECT_TRUE(Stored(RichScene()) == Stored(RichScene()));
  ZQ_REQUIRE_TOOL("xxd");
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "a.zqscene", Stored(RichScene()));
  // One byte per group gives the spaced hex that the next line searches for; 5a 51 53 43 is
  // "ZQSC".
  const auto dump = zqtest::Run("xxd -l 8 -g 1 " + zqtest::Quoted((folder / "a.zqscene").string()));
  EXPECT_NE(dump.output.find("5a 51 53 43 05 00 01 00"), std::string::npos) << dump.output;
}

TEST(ZqScene, ItsListFormIsJsonThatJqReads) {
  ZQ_REQUIRE_TOOL("jq");
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "scene.json", ZqValue(RichScene()->AsList()).ToJson(false));
  // With -e, jq exits with 0 only if its last result is neither false nor null, so the exit code
  // carries the whole answer. Its keys function sorts, which is why the two state names stand in
  // alphabetical order here. Source 0 is the microphone array with its two tracks.
  const auto answer = zqtest::Run(
      "jq -e '.name == \"Hall, north side\" and (.sources | length) == 2 and "
      "(.stateTransitions | keys) == [\"ZqTemperatureState\", \"ZqVideoLayoutState\"] and "
      "(.sources[0].data.sourceAudioTracks | length) == 2' " +
      zqtest::Quoted((folder / "scene.json").string()));
  EXPECT_EQ(answer.exitCode, 0) << answer.output;
}

TEST(ZqScene, ReadsOnlyTheInformationOfAFile) {
  const std::string bytes = Stored(RichScene());
  // The stream is kept in a variable so that its read position can be checked after the call.
  const auto stream = Reading(bytes);
  const auto information = ZqScene::GetSceneInformation(stream, "/scenes/a.zqscene");
  EXPECT_EQ(information->name, "Hall, north side");
  EXPECT_EQ(information->description, "Two arrays; the fan starts at 12 s");
  EXPECT_EQ(information->sceneStartTime, At(10));
  EXPECT_EQ(information->sceneEndTime, At(50));
  EXPECT_EQ(information->filePath, "/scenes/a.zqscene");
  EXPECT_FALSE(information->scene);
  EXPECT_LT(stream->GetReadPosition(), 200) << "the scene list is not read";
  // A scene without sources: zero times.
  const auto empty = ZqScene::CreateEmpty();
  EXPECT_TRUE(empty->IsEmpty());
  const auto none = ZqScene::GetSceneInformation(Reading(Stored(empty)), "b");
  // With no source to take a range from, both times are DistantPast.
  EXPECT_EQ(none->sceneStartTime, ZqTimestamp::DistantPast());
  EXPECT_EQ(none->sceneEndTime, ZqTimestamp::DistantPast());
}

TEST(ZqScene, ReadsVersionFiveZeroAndRefusesOtherFiles) {
  const scenetest::DemoArray demo;
  ZQ_REQUIRE_PROVIDED(demo.written, ZqSpiral64Resources::kNotWritten);
  const auto sources = scenetest::DemoSources(3);
  // A 5.0 file: the scene list alone, its source named in the older form.
  ZqKeyValueList list = RichScene()->AsList();
  // The source entry is edited from the inside out: data goes back into entry, entry into entries,
  // and entries into the list. Leaving out one of these steps would leave the old identifier in
  // the file.
  ZqValueList entries = list.Get("sources").GetValueList();
  ZqKeyValueList entry = entries[0].GetKeyValueList();
  ZqKeyValueList data = entry.Get("data").GetKeyValueList();
  data.AddOrOverwrite(
      {"sourceIdentifier",
       ZqValue(ZqKeyValueList{
           {"sourceType", "microphoneArray"},
           {"sourceUri", "zqsource://host/file/" + ZqlFileUtils::CalculateLegacyUniqueIdentifier(*sources[1])}})});
  entry.AddOrOverwrite({"data", ZqValue(data)});
  entries[0] = ZqValue(entry);
  list.AddOrOverwrite({"sources", ZqValue(entries)});
  const std::string older = SceneFileBytes(5, 0, {list});
  // At 25 s both sources are active. The file's first source now carries the legacy identifier of
  // sources[1], so finding "demo-2" instead of the "demo-1" of RichScene shows that it was looked
  // up among the sources passed in.
  const auto read = ZqScene::LoadFromStream(Reading(older), sources, {});
  std::set<std::string> identifiers;
  for (const auto& source : read->GetSourcesForTime(At(25))) {
    identifiers.insert(source->SourceIdentifier().streamGroupSourceIdentifier);
  }
  EXPECT_EQ(identifiers, (std::set<std::string>{"demo-2", "camera-2"}));

  // The expected texts hold the full signature of the throwing function, so changing a parameter
  // or return type there means changing them here too.
  const std::string load =
      "runtime_error: static std::shared_ptr<ZqScene> ZqScene::LoadFromStream(std::shared_ptr<ZqInputStream>, const "
      "std::vector<std::shared_ptr<StreamGroupSource>> &, std::function<void (double)>)";
  const std::string information =
      "runtime_error: static std::shared_ptr<ZqScene::ZqSceneInformation> "
      "ZqScene::GetSceneInformation(std::shared_ptr<ZqInputStream>, const std::string &)";
  struct Case {
    const char* name;
    std::string bytes;
    std::string loadError;
    std::string informationError;
  };
  // The two readers differ on 5.0: LoadFromStream takes it, GetSceneInformation refuses it. The
  // wrong magic is paired with the supported version 5.1, so the prefix is the one thing to object
  // to.
  const std::vector<Case> cases = {
      {"5.0", older, "", information + ": Unsupported scene file version 5.0"},
      {"5.2", SceneFileBytes(5, 2, {list}), load + ": Unsupported scene file version 5.2",
       information + ": Unsupported scene file version 5.2"},
      {"wrong magic", SceneFileBytes(5, 1, {list}, "ZQLF"), load + ": Invalid file. Expected prefix: ZQSC",
       information + ": Invalid file. Expected prefix: ZQSC"},
  };
  for (const Case& c : cases) {
    // An empty loadError marks a file that loads, which the part above has already checked.
    if (!c.loadError.empty()) {
      EXPECT_EQ(ZqThrownText([&] { ZqScene::LoadFromStream(Reading(c.bytes), sources, {}); }), c.loadError) << c.name;
    }
    EXPECT_EQ(ZqThrownText([&] { ZqScene::GetSceneInformation(Reading(c.bytes), "x"); }), c.informationError) << c.name;
  }
}

TEST(ZqScene, ReadsTheInformationOfVersionFourZeroUpToItsDescription) {
  const ZqKeyValueList nested{{"a", 1}};
  struct Case {
    const char* name;
    ZqKeyValueList list;
    std::string thrown;  // empty: read
    std::string expectedName;
    double start;
  };
  // Entries are read in list order and reading stops at the description. In the first case the
  // null value after it is never reached, though a null before it throws, as the last case shows.
  // With the description first, the name stays empty and the start time 0, since both come too
  // late. Without a description the reader runs off the end of the list and throws.
  const std::vector<Case> cases = {
      {"all before the description",
       {{"keyFrames", ZqValue(ZqValueList{ZqValue(nested)})},
        {"name", "old"},
        {"flag", true},
        {"level", 2.5},
        {"start", ZqValue(At(3))},
        {"end", ZqValue(At(9))},
        {"bytes", ZqValue(std::shared_ptr<const ZqDataBlock>(ZqHeapDataBlock::CreateFromString("raw")))},
        {"other", ZqValue(nested)},
        {"description", "kept"},
        {"after", ZqValue()}},
       "",
       "old",
       3},
      {"description first", {{"description", "kept"}, {"name", "late"}, {"start", ZqValue(At(3))}}, "", "", 0},
      {"no description", {{"name", "old"}}, "runtime_error: Should not get here", "", 0},
      {"a null value",
       {{"name", ZqValue()}, {"description", "kept"}},
       "runtime_error: ZqKeyValueBinaryStore::ParseValue Invalid type: '9'",
       "",
       0},
  };
  for (const Case& c : cases) {
    const std::string bytes = SceneFileBytes(4, 0, {c.list});
    if (!c.thrown.empty()) {
      EXPECT_EQ(ZqThrownText([&] { ZqScene::GetSceneInformation(Reading(bytes), "x"); }), c.thrown) << c.name;
      continue;
    }
    const auto information = ZqScene::GetSceneInformation(Reading(bytes), "x");
    EXPECT_EQ(information->name, c.expectedName) << c.name;
    EXPECT_EQ(information->description, "kept") << c.name;
    EXPECT_EQ(information->sceneStartTime, At(c.start)) << c.name;
  }
}

TEST(ZqScene, IsEmptyUntilItsFirstStateAndIteratesItsSourcesBothWays) {
  auto scene = ZqScene::CreateEmpty();
  // A source alone leaves the scene empty by IsEmpty, even though it already gives the scene two
  // times to iterate over.
  scene->CreateAndAddSource({ZqSourceIdentifier::MicrophoneArray, "demo-1"}, At(1), At(2));
  EXPECT_TRUE(scene->IsEmpty());
  scene->AddState(std::make_shared<ZqTemperatureState>(20.0));
  EXPECT_FALSE(scene->IsEmpty());
  std::vector<ZqTimestamp> keys;
  for (const auto& entry : *scene) keys.push_back(entry.first);
  std::vector<ZqTimestamp> constKeys;
  // as_const selects the const iteration, which must visit the same keys as the mutable one above.
  for (const auto& entry : std::as_const(*scene)) constKeys.push_back(entry.first);
  EXPECT_EQ(keys, constKeys);
  // One source yields two keys, its start and its end; the state added without a time adds none.
  EXPECT_EQ(keys, (std::vector<ZqTimestamp>{At(1), At(2)}));
}

}  // namespace

}  // namespace zq_scene_test
