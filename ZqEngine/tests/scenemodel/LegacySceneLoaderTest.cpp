/*
 * Builds scene files of layout 4.0 in memory, loads them, and checks how their key frames turn
 * into initial states and transitions. A test fills Frame values, LegacyFile turns them into
 * bytes, and Reading hands those to ZqScene::LoadFromStream, LegacySceneLoader or legacy::Scene.
 * The loader tests mostly compare transition counts per state kind and then read states at chosen
 * times. The legacy::Scene tests check the stage before that: the file header, the order of key
 * frames and the parsing of a single frame. The tests share no state; each builds its own frames
 * and bytes.
 */
#include <core/scenemodel/LegacyScene.h>
#include <core/scenemodel/LegacySceneLoader.h>
#include <core/scenemodel/ZqScene.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/signalpath/ZqTemperatureState.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "scenemodel/SceneModelTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace legacy_scene_loader_test {

namespace {

using scenetest::At;
using scenetest::Reading;
using scenetest::SceneFileBytes;

// The parts of one legacy key frame, as the 4.0 layout stores them.
struct Frame {
  double time = 0;
  std::string type = "linearInterpolation";
  bool beam = true;
  float focusX = 0;
  float gainDb = 0;
  std::optional<float> zoom = 1.0f;  // nothing: no video view state
  // When unset, FrameList leaves out the whole userEnvironment entry instead of writing a default,
  // so the reader has to supply a value.
  std::optional<double> temperature;
  // Also decides which frequency keys PlotterList writes; the field frequency below reaches the
  // file only when this is not BroadbandPlotterState.
  std::string plotter = "BroadbandPlotterState";
  float frequency = 1000;
  std::string weighting = "a-weighting";
};

// Only the focus x and the gain come from the frame. The rest is constant, so a difference between
// two beams in a test can only stem from those two fields.
ZqKeyValueList BeamList(const Frame& f) {
  return {{"focalpointX", f.focusX},   {"focalpointY", 0.0},          {"focalpointZ", 1.0},    {"gainInDb", f.gainDb},
          {"highpassFrequency", 80.0}, {"lowpassFrequency", 12000.0}, {"filtersEnabled", true}};
}

ZqKeyValueList PlotterList(const Frame& f) {
  ZqKeyValueList list;
  for (const char* corner : {"TL", "TR", "BL", "BR"}) {
    // Gives twelve keys, PlottingPointTLX to PlottingPointBRZ, all with the value 1.0, so the
    // corners never cause a change between frames.
    for (const char* axis : {"X", "Y", "Z"}) list.Add({std::string("PlottingPoint") + corner + axis, 1.0});
  }
  list.Add({"PlottingWidth", 64});
  list.Add({"PlottingHeight", 48});
  list.Add({"PlottingId", f.plotter});
  // The two plotters store different keys: the broadband one a low-pass and high-pass pair, the
  // other a single frequency. Switching the plotter therefore changes the frequency settings as
  // well as the plotter.
  if (f.plotter == "BroadbandPlotterState") {
    list.Add({"BroadbandLowpassFrequency", 6000.0});
    list.Add({"BroadbandHighpassFrequency", 500.0});
  } else {
    list.Add({"NarrowbandFrequency", f.frequency});
  }
  return list;
}

ZqKeyValueList FrameList(const Frame& f) {
  ZqKeyValueList list{{"time", ZqValue(At(f.time))}, {"type", f.type}};
  // Without a beam the key itself is left out, which is not the same as writing an empty list.
  // With one, the list holds a single beam under the index "0".
  if (f.beam) list.Add({"beamformerStates", ZqValue(ZqKeyValueList{{"0", ZqValue(BeamList(f))}})});
  if (f.zoom) {
    list.Add({"videoViewState", ZqValue(ZqKeyValueList{{"zoom", *f.zoom}, {"panX", 0.0}, {"panY", 0.0}})});
  }
  list.Add(
      {"plottingViewSettings",
       ZqValue(ZqKeyValueList{
           {"automatic", true}, {"dbLow", 40.0}, {"dbHigh", 80.0}, {"broadDynamic", 6.0}, {"narrowDynamic", 4.0}})});
  list.Add({"intensityPlotterState", ZqValue(PlotterList(f))});
  if (f.temperature) {
    list.Add({"userEnvironment", ZqValue(ZqKeyValueList{{"OutsideTemperatureDuringRecording", *f.temperature}})});
  }
  list.Add({"plotMode", "PlotModeFast"});
  list.Add({"weighting", f.weighting});
  return list;
}

// Frames are written in the order given, and start and end are independent of their times. Tests
// rely on this to store frames out of order or outside the scene's span.
std::string LegacyFile(const std::vector<Frame>& frames, double start = 0, double end = 10) {
  ZqValueList keyFrames;
  for (const Frame& frame : frames) keyFrames.Add(ZqValue(FrameList(frame)));
  return SceneFileBytes(4, 0,
                        {ZqKeyValueList{{"start", ZqValue(At(start))},
                                        {"end", ZqValue(At(end))},
                                        {"name", "old scene"},
                                        {"description", "from 4.0"},
                                        {"keyFrames", ZqValue(keyFrames)}}});
}

// The number of transitions per kind of an owner's list form.
std::map<std::string, size_t> Transitions(const ZqSequenceableStates& owner) {
  ZqKeyValueList list;
  owner.StoreToList(list);
  std::map<std::string, size_t> counts;
  for (const auto& entry : list.Get("stateTransitions").GetKeyValueList()) {
    // A kind without transitions stays in the map with the count 0, so comparing whole maps also
    // checks which kinds the owner has.
    counts[entry.Key()] = entry.Value().GetKeyValueList().Get("transitions").GetValueList().Size();
  }
  return counts;
}

// Looks at the scene's start time, so the scene must have a source there. The expectation reports
// a count other than one but does not stop the test.
std::shared_ptr<ZqSceneSource> OnlySource(const ZqScene& scene) {
  const auto sources = scene.GetSourcesForTime(scene.GetStartTime());
  EXPECT_EQ(sources.size(), 1u);
  return *sources.begin();
}

TEST(LegacySceneLoader, TurnsKeyFramesIntoInitialStatesAndOneTransitionPerChange) {
  std::vector<Frame> frames(5);
  frames[0].time = 0;
  // Each frame starts as a copy of the one before, so only the fields assigned after the copy can
  // lead to a transition.
  frames[1] = frames[0];
  frames[1].time = 2;
  frames[1].focusX = 1;  // moved: a blend over [0 s, 2 s]
  frames[2] = frames[1];
  frames[2].time = 4;
  frames[2].type = "jump";
  frames[2].zoom = 2.0f;  // switched at 4 s
  frames[2].temperature = 25.0;
  frames[3] = frames[2];
  frames[3].time = 6;
  frames[3].type = "linearInterpolation";
  frames[3].zoom.reset();  // no video view: the fixed zoom 1
  frames[3].focusX = 2;    // a blend over [4 s, 6 s]
  // Counts twice: once for the plotter kind, and once for frequency and weighting, because the
  // broadband pair gives way to a single frequency. The weighting change at 8 s is the second
  // transition of that latter kind.
  frames[3].plotter = "NarrowbandPlotterState";
  frames[4] = frames[3];
  frames[4].time = 8;
  frames[4].type = "jump";
  frames[4].gainDb = -6;  // the output's equality leaves the gain out: no change
  frames[4].weighting = "c-weighting";
  ZqLogCapture log;
  const auto scene = ZqScene::LoadFromStream(Reading(LegacyFile(frames)), {}, [](double) {});
  // The walk through the key frames ends when no frame follows the one at 8 s. That error is
  // logged once and the load still returns a scene.
  EXPECT_EQ(log.Count("SceneFrame::GetFirstKeyFrameAfter() no keyframe were found after 1970/01/01 00:00:08.000000000"),
            1u);
  EXPECT_EQ(scene->GetName(), "old scene");
  EXPECT_EQ(scene->GetDescription(), "from 4.0");
  // Temperature goes from 20 to 25 at 4 s, one change. The zoom goes from 1 to 2 at 4 s and back
  // to 1 at 6 s, two changes.
  EXPECT_EQ(Transitions(*scene), (std::map<std::string, size_t>{{"ZqTemperatureState", 1}, {"ZqVideoLayoutState", 2}}));
  const auto source = OnlySource(*scene);
  // The file names no source, so the loaded scene gets the identifier "*", and the video source
  // below carries the same one.
  EXPECT_EQ(source->SourceIdentifier(), (ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, "*"}));
  EXPECT_EQ(Transitions(*source), (std::map<std::string, size_t>{{"ZqSoundVisualizationDynamicAndViewState", 0},
                                                                 {"ZqSoundVisualizationFrequencyAndWeightingState", 2},
                                                                 {"ZqSoundVisualizationPlotterState", 1}}));
  const auto tracks = source->GetAudioTracksForTime(At(1));
  ASSERT_EQ(tracks.size(), 1u);
  const auto track = *tracks.begin();
  EXPECT_EQ(track->GetTrackId(), "_beamformer_");
  // The focus moves from 0 to 1 and later from 1 to 2, hence two transitions. The gain of -6 at 8
  // s leaves the output kind at 0.
  EXPECT_EQ(Transitions(*track), (std::map<std::string, size_t>{{"SpatialControllerState", 2},
                                                                {"ZqProcessingBeamConfigState", 0},
                                                                {"ZqProcessingBeamEqualizerState", 0},
                                                                {"ZqProcessingBeamOutputState", 0}}));

  const auto layout = scene->Get("ZqVideoLayoutState", At(0));
  const auto& video = layout->As<ZqVideoLayoutState>();
  EXPECT_EQ(video.GetLayoutType(), ZqVideoLayoutState::VideoLayout_1x1);
  ASSERT_EQ(video.GetVideoSources().size(), 1u);
  EXPECT_EQ(video.GetVideoSources()[0].uniqueIdentifier, "*");
  EXPECT_EQ(video.GetVideoSources()[0].streamIndex, 1u);
  // The frame at 6 s is linear, yet the zoom at 5 s is still the full 2 and not a mix of 2 and 1:
  // the layout switches where the focus blends.
  EXPECT_EQ(scene->Get("ZqVideoLayoutState", At(5))->As<ZqVideoLayoutState>().GetVideoSources()[0].zoom, 2.0f);
  EXPECT_EQ(scene->Get("ZqVideoLayoutState", At(7))->As<ZqVideoLayoutState>().GetVideoSources()[0].zoom, 1.0f);
  EXPECT_EQ(scene->Get("ZqTemperatureState", At(3))->As<ZqTemperatureState>().GetTemperature(), 20.0)
      << "20 when the key frame does not say";
  // A switch already counts at its own time: 4 s gives the new value.
  EXPECT_EQ(scene->Get("ZqTemperatureState", At(4))->As<ZqTemperatureState>().GetTemperature(), 25.0);
  const auto focus = [&](double t) {
    return track->Get("SpatialControllerState", At(t))->As<SpatialControllerState>().GetPoints().at("main").point.x;
  };
  EXPECT_FLOAT_EQ(focus(1), 0.5f) << "half way through the blend from the first key frame";
  // Between the blends the focus rests at the value reached at 2 s, since the frame at 4 s repeats
  // it.
  EXPECT_FLOAT_EQ(focus(3), 1.0f);
  // Half way from 1 at 4 s to 2 at 6 s, so 1 + 0.5 * (2 - 1) = 1.5.
  EXPECT_FLOAT_EQ(focus(5), 1.5f);
  EXPECT_FLOAT_EQ(focus(9), 2.0f);
}

TEST(LegacySceneLoader, RepeatedSettingsAndASingleKeyFrameGiveNoTransitions) {
  for (const size_t count : {size_t(1), size_t(3)}) {
    std::vector<Frame> frames(count);
    // With three frames the times are 0, 2 and 4 s and everything else is equal, so the linear
    // type alone must not produce a blend.
    for (size_t i = 0; i < count; ++i) frames[i].time = 2.0 * i;
    const auto scene = ZqScene::LoadFromStream(Reading(LegacyFile(frames)), {}, [](double) {});
    EXPECT_EQ(Transitions(*scene),
              (std::map<std::string, size_t>{{"ZqTemperatureState", 0}, {"ZqVideoLayoutState", 0}}))
        << count;
    const auto track = *OnlySource(*scene)->GetAudioTracksForTime(At(1)).begin();
    EXPECT_EQ(Transitions(*track)["SpatialControllerState"], 0u) << count;
  }
}

TEST(LegacySceneLoader, ABlendThatMeetsThePreviousOneEndsTheConversion) {
  std::vector<Frame> frames(3);
  for (int i = 0; i < 3; ++i) {
    frames[i].time = 2.0 * i;
    // The focus is 0, 1 and 2 at 0, 2 and 4 s. The blends [0 s, 2 s] and [2 s, 4 s] share the
    // point 2 s, which already counts as an overlap. In the first test a pause from 2 s to 4 s
    // keeps them apart.
    frames[i].focusX = static_cast<float>(i);
    frames[i].zoom = 1.0f + static_cast<float>(i);
  }
  ZqLogCapture log;
  const auto scene = ZqScene::LoadFromStream(Reading(LegacyFile(frames)), {}, [](double) {});
  // The refused blend is logged and does not make the load fail; the scene keeps what was
  // converted up to then, here the first focus blend.
  EXPECT_EQ(log.Count("ZqSceneStateTransition cannot overlap for same ZqSceneState"), 1u);
  const auto track = *OnlySource(*scene)->GetAudioTracksForTime(At(1)).begin();
  EXPECT_EQ(Transitions(*track)["SpatialControllerState"], 1u);
  // The kinds before the focus were converted at the third key frame too.
  EXPECT_EQ(Transitions(*scene)["ZqVideoLayoutState"], 2u);
}

TEST(LegacySceneLoader, WithoutBeamsAtFirstLaterBeamsAreLeftOut) {
  std::vector<Frame> frames(2);
  // The beam first appears at 2 s. As the first key frame has none, no audio track is created, and
  // the later beam does not add one.
  frames[0].beam = false;
  frames[1].time = 2;
  frames[1].zoom = 3.0f;
  const auto scene = ZqScene::LoadFromStream(Reading(LegacyFile(frames)), {}, [](double) {});
  const auto source = OnlySource(*scene);
  EXPECT_TRUE(source->GetAudioTracksForTime(At(1)).empty());
  EXPECT_EQ(Transitions(*scene)["ZqVideoLayoutState"], 1u) << "the other kinds are still converted";
}

TEST(LegacySceneLoader, ProgressRunsBelowOneUntilTheLoadEnds) {
  std::vector<Frame> frames(4);
  for (int i = 0; i < 4; ++i) frames[i].time = 3.0 * i;  // the last key frame lies at the end
  // The second span has no length, so progress cannot be a plain share of the duration there. In
  // the first, the last key frame at 9 s is the full duration, yet the report must stay below 1.
  for (const auto& [start, end] : std::vector<std::pair<double, double>>{{0, 9}, {5, 5}}) {
    std::vector<double> reported;
    const std::string bytes = LegacyFile(frames, start, end);
    LegacySceneLoader::LoadLegacyScene({ZqSourceIdentifier::MicrophoneArray, "*"}, Reading(bytes),
                                       [&](double fraction) { reported.push_back(fraction); });
    // Stops the test when nothing was reported, because front() and back() below need at least one
    // element.
    ASSERT_FALSE(reported.empty());
    for (size_t i = 1; i < reported.size(); ++i) EXPECT_GE(reported[i], reported[i - 1]) << i;
    EXPECT_GE(reported.front(), 0.01);
    EXPECT_LT(reported.back(), 1.0);
    EXPECT_GE(reported.back(), 0.6);
  }
  // The scene manager's load reports 1.0 when the scene is in place.
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "old.zqscene", LegacyFile(frames, 0, 9));
  auto information = ZqScene::GetSceneInformation(ZqFileIoStream::Open(folder / "old.zqscene", ZqStream::Mode::Read),
                                                  (folder / "old.zqscene").string());
  std::vector<double> fractions;
  // Connected before the load starts, so that no report is missed.
  information->loadProgress.connect([&](double fraction, const std::string&) { fractions.push_back(fraction); });
  information->LoadCompleteScene({});
  ASSERT_TRUE(information->scene);
  EXPECT_EQ(fractions.back(), 1.0);
  // Exactly one report may be 1.0, so the loader's own reports must not reach it before the final
  // one.
  EXPECT_EQ(std::count(fractions.begin(), fractions.end(), 1.0), 1);
}

TEST(LegacySceneLoader, AFileWithoutKeyFramesFails) {
  // The keyFrames entry is absent altogether, while the header and the other entries are those of
  // a normal 4.0 scene.
  const std::string bytes = SceneFileBytes(
      4, 0, {ZqKeyValueList{{"start", ZqValue(At(0))}, {"end", ZqValue(At(1))}, {"name", "n"}, {"description", "d"}}});
  EXPECT_EQ(ZqThrownText([&] { ZqScene::LoadFromStream(Reading(bytes), {}, {}); }),
            "runtime_error: Scene::GetFirstKeyFrame() No keyframes available");
}

TEST(LegacyScene, RefusesOtherFilesAndKeepsKeyFramesInTimeOrder) {
  // Both header errors begin with the constructor's full signature, parameter types included; the
  // reason follows after the colon.
  const std::string signature =
      "runtime_error: legacy::Scene::Scene(std::shared_ptr<ZqInputStream>, std::function<void (double)>, double, "
      "double)";
  const ZqKeyValueList plain{{"start", ZqValue(At(0))}, {"end", ZqValue(At(1))}, {"name", "n"}, {"description", "d"}};
  EXPECT_EQ(ZqThrownText([&] { legacy::Scene(Reading(SceneFileBytes(5, 1, {plain})), {}, 0, 1); }),
            signature + ": Invalid file. Expected file version 4.0");
  // The version is the accepted 4.0 here, so the prefix is the only thing that can be refused.
  EXPECT_EQ(ZqThrownText([&] { legacy::Scene(Reading(SceneFileBytes(4, 0, {plain}, "ZQLF")), {}, 0, 1); }),
            signature + ": Invalid file. Expected prefix: ZQSC");
  Frame late;
  late.time = 5;
  Frame early;
  early.time = 1;
  // The frame at 5 s is stored before the one at 1 s; the lookups below must still find 1 s first.
  const legacy::Scene scene(Reading(LegacyFile({late, early})), {}, 0, 1);
  EXPECT_EQ(scene.GetFirstKeyFrame().time, At(1));
  // "After" is strict: asking with 1 s skips the frame at 1 s and gives 5 s. Asking with 5 s, the
  // last time, throws.
  EXPECT_EQ(scene.GetFirstKeyFrameAfter(At(1)).time, At(5));
  EXPECT_EQ(ZqThrownText([&] { scene.GetFirstKeyFrameAfter(At(5)); }),
            "runtime_error: SceneFrame::GetFirstKeyFrameAfter() no keyframe were found after 1970/01/01 "
            "00:00:05.000000000");
  // A second frame at 1 s is refused; it neither replaces the first nor is silently dropped.
  EXPECT_EQ(ZqThrownText([&] {
              legacy::Scene(Reading(LegacyFile({early, early})), {}, 0, 1);
            }),
            "invalid_argument: Scene::AddKeyFrame() ERROR: There is already a key-frame at this timestamp");
}

TEST(LegacyScene, ReadsKeyFramesAsTheirLayoutSays) {
  Frame base;
  // Each case edits a valid frame through change. Then either check inspects the result, or thrown
  // names the start of the expected error; check is not called in the latter case and may be null.
  struct Case {
    const char* name;
    std::function<void(ZqKeyValueList&)> change;
    std::function<void(const legacy::KeyFrame&)> check;
    std::string thrown;  // empty: read
  };
  const auto beams = [](const std::vector<std::string>& keys) {
    ZqKeyValueList list;
    for (const std::string& key : keys) list.Add({key, ZqValue(BeamList(Frame()))});
    return ZqValue(list);
  };
  const std::vector<Case> cases = {
      {"signed beam indices",
       [&](ZqKeyValueList& f) {
         // Four keys give three beams: "+7" and "7" differ as text but both parse to 7. A minus
         // sign is kept, so "-3" is a valid index.
         f.AddOrOverwrite({"beamformerStates", beams({"0", "-3", "+7", "7"})});
       },
       [](const legacy::KeyFrame& k) {
         EXPECT_EQ(k.beamformerStates.size(), 3u);
         EXPECT_EQ(k.beamformerStates.count(-3), 1u);
         EXPECT_EQ(k.beamformerStates.at(0).beamformerId, "BeamformerGraph");
       },
       ""},
      {"a letter after the digits",
       [&](ZqKeyValueList& f) {
         // The whole key has to be a number; reading the leading 1 and ignoring the rest is not
         // accepted.
         f.AddOrOverwrite({"beamformerStates", beams({"1a"})});
       },
       nullptr, "invalid_argument"},
      {"an empty index",
       [&](ZqKeyValueList& f) {
         f.AddOrOverwrite({"beamformerStates", beams({""})});
       },
       nullptr, "invalid_argument"},
      {"an index beyond 32 bits",
       [&](ZqKeyValueList& f) {
         // 2147483648 is 2^31, one more than the largest signed 32-bit value, 2147483647. The
         // error type differs from that of a malformed key.
         f.AddOrOverwrite({"beamformerStates", beams({"2147483648"})});
       },
       nullptr, "out_of_range"},
      {"another plotter id",
       [](ZqKeyValueList& f) {
         // Works on a copy of the nested list, so the edited list has to be written back to the
         // frame. An id that is not recognised leaves the plotter state empty and does not throw.
         ZqKeyValueList plotter = f.Get("intensityPlotterState").GetKeyValueList();
         plotter.AddOrOverwrite({"PlottingId", "IntensityPlotterState"});
         f.AddOrOverwrite({"intensityPlotterState", ZqValue(plotter)});
       },
       [](const legacy::KeyFrame& k) { EXPECT_FALSE(k.intensityPlotterState); }, ""},
      {"view settings without automatic",
       [](ZqKeyValueList& f) {
         // The list is there and holds a value, but without "automatic" the settings count as not
         // present.
         f.AddOrOverwrite({"plottingViewSettings", ZqValue(ZqKeyValueList{{"dbLow", 1.0}})});
       },
       [](const legacy::KeyFrame& k) { EXPECT_FALSE(k.plottingViewSettings.present); }, ""},
      {"an equaliser list wins",
       [](ZqKeyValueList& f) {
         // This beam leaves out the high-pass, low-pass and filtersEnabled keys that BeamList
         // writes; it still reads without an error and has an equaliser.
         ZqKeyValueList beam{{"focalpointX", 0.0},
                             {"focalpointY", 0.0},
                             {"focalpointZ", 1.0},
                             {"gainInDb", 0.0},
                             {"parametricEqualizerConfig", ZqValue(ParametricEqualizerConfig::Create()->AsList())}};
         f.AddOrOverwrite({"beamformerStates", ZqValue(ZqKeyValueList{{"0", ZqValue(beam)}})});
       },
       [](const legacy::KeyFrame& k) { EXPECT_TRUE(k.beamformerStates.at(0).equalizer); }, ""},
      {"the type's letter case",
       [](ZqKeyValueList& f) {
         // Only the first letter differs from the known name, yet the type reads as 1 where linear
         // is 0: the comparison is case-sensitive and an unmatched name does not throw.
         f.AddOrOverwrite({"type", "LinearInterpolation"});
       },
       [](const legacy::KeyFrame& k) { EXPECT_EQ(k.type, 1); }, ""},
      {"linear", [](ZqKeyValueList&) {}, [](const legacy::KeyFrame& k) { EXPECT_EQ(k.type, 0); }, ""},
  };
  for (const Case& c : cases) {
    // Built anew for every case, so one case's edit cannot affect the next.
    ZqKeyValueList frame = FrameList(base);
    c.change(frame);
    const auto read = [&] { return legacy::KeyFrame(frame); };
    if (c.thrown.empty()) {
      c.check(read());
    } else {
      // rfind with position 0 matches only at the start of the text, so this compares the
      // exception's type and leaves its message open.
      EXPECT_EQ(ZqThrownText([&] { read(); }).rfind(c.thrown, 0), 0u)
          << c.name << ": " << ZqThrownText([&] { read(); });
    }
  }
}

}  // namespace

}  // namespace legacy_scene_loader_test
