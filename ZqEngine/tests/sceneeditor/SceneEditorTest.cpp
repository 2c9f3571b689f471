// The scene editor over a real session playing the scene export tests' recording of two tones in
// the file resource, on the audio engine's clock: a capture records the key frame and the
// changes made while the range plays, at their playback times; replay rebuilds the beams,
// their states and the temperature; the export goes through the scene exporter and has the
// recording archive indexed once.
#include <core/sceneeditor/SceneEditor.h>

#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/scenemodel/ZqAudioTrack.h>
#include <core/scenemodel/ZqScene.h>
#include <core/scenemodel/ZqSceneSource.h>
#include <core/session/PlottingResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraView.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/value/ZqValue.h>

#include "export/scene/SceneExportTestSupport.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using scene_export_test::At;
using scene_export_test::kLeftTone;
using scene_export_test::kRightTone;

class SceneEditorTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(recording);
    ZqTestTempFolder::WriteFile(recording / "config.json", scene_export_test::SimulationDescription(4.0));
    demo.addResources = [this](Session& session) {
      environment = std::make_shared<UserEnvironment>(nullptr);
      session.AddSessionResource(environment);
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    ASSERT_EQ(demo.file->OpenFile(recording.string()), FileSessionResource::kOpened);
    sourceId = demo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source->GetUniqueIdentifier();
    demo.signalPath->HandleCommand("SetResource",
                                   ZqKeyValueList{{"resource", ZqValue(FileSessionResource::kResourceKey)},
                                                  {"streamGroupSourceIdentifier", ZqValue(sourceId)}});
    ASSERT_TRUE(ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() != nullptr; }));
    graph = demo.signalPath->GetSignalPath();
    environment->SetEnvironmentValue(SceneEditor::kTemperatureKey, ZqValue(15.0));
    beamLayer = std::make_unique<BeamControlLayer>(cameraView);
    beamLayer->InitializeBeamControlLayerController(graph);
  }

  std::shared_ptr<ZqBeam> Beam(const std::string& key, ZqPoint3<float> point) {
    auto beam = graph->CreateNewBeam(key, sourceId, DefaultBeamformingComplexityForPlatform(), ZqBeamTypes::DAS, 1,
                                     nullptr, {});
    Aim(*beam, point);
    return beam;
  }
  static void Aim(ZqBeam& beam, ZqPoint3<float> point) {
    for (const auto& controllable : beam.GetSpatialController()->GetSpatialControllables()) {
      controllable->SetFocalPoint(point);
    }
  }
  static ZqPoint3<float> AimOf(const ZqSceneState& state) {
    return state.As<SpatialControllerState>().GetPoints().at("main").point;
  }
  // The editor of the scene over the session, as the scenes panel makes it.
  std::shared_ptr<SceneEditor> EditorOf(std::shared_ptr<ZqScene> scene) {
    return std::make_shared<SceneEditor>(std::move(scene),
                                         std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session),
                                         &cameraView, demo.engine.get(), beamLayer.get());
  }
  std::shared_ptr<ZqScene> EmptyScene(double from, double to) {
    auto scene = ZqScene::CreateEmpty();
    scene->CreateAndAddSource(ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, sourceId}, At(from), At(to));
    return scene;
  }

  const ZqTestTempFolder simulation;
  const std::filesystem::path recording = simulation / "TwoTones.zqsimulation";
  session_test::HeadlessDemoSession demo;
  std::shared_ptr<UserEnvironment> environment;
  std::string sourceId;
  std::shared_ptr<SignalPath> graph;
  CameraView cameraView;
  std::unique_ptr<BeamControlLayer> beamLayer;
};

TEST_F(SceneEditorTest, ACaptureRecordsTheKeyFrameAndTheChangesAtTheirPlaybackTimes) {
  Beam("beam-left", kLeftTone.position);
  auto scene = EmptyScene(0.5, 2.0);
  auto editor = EditorOf(scene);
  std::promise<void> completed;
  editor->StartSceneCapture([&] { completed.set_value(); });
  // Half a second into the scene: the beam turns to the right tone, it gets warmer, and a second
  // beam comes.
  ASSERT_TRUE(ZqWaitUntil([&] { return At(1.0) < editor->GetCurrentTime(); }, std::chrono::seconds(60)));
  const ZqTimestamp changed = editor->GetCurrentTime();
  Aim(*graph->GetBeam("beam-left"), kRightTone.position);
  environment->SetEnvironmentValue(SceneEditor::kTemperatureKey, ZqValue(20.0));
  Beam("beam-late", kLeftTone.position);
  ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  // The key frame at the start.
  EXPECT_TRUE(scene->Has("ZqVideoLayoutState"));
  EXPECT_TRUE(scene->Has("ZqSpatialProcessingGraphState"));
  EXPECT_EQ(scene->Get(ZqTemperatureState::kTypeName, At(0.5))->As<ZqTemperatureState>().GetTemperature(), 15.0);
  EXPECT_EQ(scene->Get(ZqTemperatureState::kTypeName, At(1.9))->As<ZqTemperatureState>().GetTemperature(), 20.0);
  const auto source = *scene->GetSourcesForTime(At(0.5)).begin();
  EXPECT_TRUE(source->Has("ZqBeamColorState"));
  const auto trackOf = [&](const std::string& key, ZqTimestamp t) -> std::shared_ptr<ZqAudioTrack> {
    for (const auto& track : source->GetAudioTracksForTime(t)) {
      if (track->GetTrackId() == key) return track;
    }
    return nullptr;
  };
  // One track per beam the session had (the session's own first beam among them).
  EXPECT_EQ(source->GetAudioTracksForTime(At(0.6)).size(), graph->BeamCount() - 1);
  const auto track = trackOf("beam-left", At(0.6));
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(AimOf(*track->Get("SpatialControllerState", At(0.6))), kLeftTone.position);
  // The change, stamped with the playback time it was made at (within one audio period).
  EXPECT_EQ(AimOf(*track->Get("SpatialControllerState", At(1.9))), kRightTone.position);
  EXPECT_EQ(AimOf(*track->Get("SpatialControllerState", changed - 0.05)), kLeftTone.position);
  // The beam that came later has its track from then on.
  EXPECT_NE(trackOf("beam-late", At(1.9)), nullptr);
  EXPECT_EQ(trackOf("beam-late", changed - 0.05), nullptr);
}

// The user keeps changing the session from the window's thread while the capture's playback runs
// on the audio processing thread, which announces each block's time (run under ThreadSanitizer):
// beams aimed, added and deleted, the temperature, the camera's zoom and the sound map. Every kind
// is recorded within the scene, beams made up to the capture's end included, and once the capture
// has ended nothing more is.
TEST_F(SceneEditorTest, ChangesMadeOnTheWindowsThreadWhileTheCapturePlaysAreRecorded) {
  Beam("beam-left", kLeftTone.position);
  auto scene = EmptyScene(0.5, 1.0);
  auto editor = EditorOf(scene);
  const auto visualization = demo.plotting->GetSoundVisualization();
  ASSERT_TRUE(visualization);
  std::promise<void> completed;
  std::future<void> done = completed.get_future();
  editor->StartSceneCapture([&] { completed.set_value(); });
  int changes = 0;
  std::string added;
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    const bool odd = ++changes % 2 == 1;
    Aim(*graph->GetBeam("beam-left"), odd ? kRightTone.position : kLeftTone.position);
    environment->SetEnvironmentValue(SceneEditor::kTemperatureKey, ZqValue(odd ? 16.0 : 17.0));
    cameraView.SetZoom(odd ? 1.5f : 1.25f);
    visualization->SetContoursOn(odd);
    if (!added.empty()) graph->EraseBeam(added);
    added = "beam-added-" + std::to_string(changes);
    Beam(added, kLeftTone.position);
  }
  ASSERT_GT(changes, 1);

  const double temperature =
      scene->Get(ZqTemperatureState::kTypeName, At(1.0))->As<ZqTemperatureState>().GetTemperature();
  EXPECT_TRUE(temperature == 16.0 || temperature == 17.0) << temperature;
  const auto source = *scene->GetSourcesForTime(At(0.5)).begin();
  std::set<std::string> tracks;
  for (const auto& [from, present] : *source) {
    for (const auto& track : present) tracks.insert(track->GetTrackId());
  }
  EXPECT_TRUE(std::any_of(tracks.begin(), tracks.end(), [](const std::string& id) {
    return id.starts_with("beam-added-");
  })) << "the beams made while capturing have tracks";

  // Ended: a change is no longer recorded.
  environment->SetEnvironmentValue(SceneEditor::kTemperatureKey, ZqValue(30.0));
  EXPECT_EQ(scene->Get(ZqTemperatureState::kTypeName, At(1.0))->As<ZqTemperatureState>().GetTemperature(), temperature);
  const std::string late = "beam-after-the-capture";
  Beam(late, kLeftTone.position);
  for (const auto& [from, present] : *source) {
    for (const auto& track : present) EXPECT_NE(track->GetTrackId(), late);
  }
}

// The capture ends on the audio processing thread (here a thread of the test ends it) while the
// graph's beam handlers run on the window's thread, the user deleting and adding a beam again and
// again (run under ThreadSanitizer). A handler still running when the capture has ended leaves
// the beam unfollowed: aiming it then changes none of its tracks.
TEST_F(SceneEditorTest, ABeamAddedAsTheCaptureEndsIsNotFollowedAfterIt) {
  const auto beam = Beam("beam-a", kLeftTone.position);
  auto scene = EmptyScene(0.5, 3.0);
  auto editor = EditorOf(scene);
  std::atomic<bool> ended{false};
  editor->StartSceneCapture([&] { ended = true; });
  // Its playback stopped at once, so that only the test's thread ends the capture.
  demo.file->CancelPlaySelection();
  std::atomic<int> handled{0};
  std::thread audio([&] {
    while (handled.load() < 50) std::this_thread::yield();
    editor->CaptureComplete();
  });
  for (int afterTheEnd = 0; afterTheEnd < 50; afterTheEnd += ended ? 1 : 0) {
    editor->BeamformerRemoved(beam);
    editor->BeamformerAdded(beam);
    ++handled;
  }
  audio.join();

  Aim(*beam, kRightTone.position);
  const auto source = *scene->GetSourcesForTime(At(0.5)).begin();
  std::set<std::shared_ptr<ZqAudioTrack>> tracks;
  for (const auto& [from, present] : *source) {
    for (const auto& track : present) {
      if (track->GetTrackId() == "beam-a") tracks.insert(track);
    }
  }
  ASSERT_FALSE(tracks.empty());
  for (const auto& track : tracks) {
    EXPECT_EQ(AimOf(*track->Get("SpatialControllerState", At(3.0))), kLeftTone.position);
  }
}

TEST_F(SceneEditorTest, ReplayMakesTheBeamsTheirStatesAndTheTemperatureOfTheScene) {
  auto scene = EmptyScene(0.5, 2.0);
  scene->AddState(std::make_shared<ZqTemperatureState>(15.0));
  scene->AddStateTransition(std::make_shared<ZqTemperatureState>(25.0), At(1.0), ZqTimeInterval(0LL));
  auto source = *scene->GetSourcesForTime(At(0.5)).begin();
  auto track = source->CreateAndAddAudioTrack("beam-a", At(0.5), At(1.5));
  track->AddState(scene_export_test::PointingAt(kLeftTone.position));
  track->AddStateTransition(scene_export_test::PointingAt(kRightTone.position), At(0.8), ZqTimeInterval(0LL));
  Beam("stray", kRightTone.position);

  auto editor = EditorOf(scene);
  editor->ApplyFrame(At(0.6));
  ASSERT_TRUE(graph->HasBeam("beam-a"));
  EXPECT_FALSE(graph->HasBeam("stray")) << "a beam of no track goes";
  EXPECT_EQ(AimOf(*graph->GetBeam("beam-a")->GetState("SpatialControllerState")), kLeftTone.position);
  EXPECT_EQ(environment->GetEnvironmentValue(SceneEditor::kTemperatureKey).GetDouble(), 15.0);

  editor->ApplyFrame(At(1.2));
  EXPECT_EQ(environment->GetEnvironmentValue(SceneEditor::kTemperatureKey).GetDouble(), 25.0);
  // Seeking back applies every state up to the new position again.
  editor->ApplyFrame(At(0.7));
  EXPECT_EQ(environment->GetEnvironmentValue(SceneEditor::kTemperatureKey).GetDouble(), 15.0);
  // After the track's end the beam is erased.
  editor->ApplyFrame(At(1.7));
  EXPECT_FALSE(graph->HasBeam("beam-a"));
}

// Replay as the playback drives it, frame after frame (one per 1/30 s of playback): a beam the
// user deletes while its track runs comes back aimed where the track has it at that time (its aim
// changed long before), and a scene of several sources keeps every source's beams: two sources of
// the recording, each with a track of its own, and a camera feed of it with none; a source of a
// recording the session does not play is left out.
TEST_F(SceneEditorTest, ReplayKeepsEverySourcesBeamsAndRemakesADeletedOneAsItsTrackHasIt) {
  const auto aimOf = [&](const std::string& key) -> std::optional<ZqPoint3<float>> {
    const auto beam = graph->HasBeam(key) ? graph->GetBeam(key) : nullptr;
    if (!beam) return std::nullopt;
    return AimOf(*beam->GetState("SpatialControllerState"));
  };
  // The scene from 0.5 s on, its first source's beam turning from the left tone to the right at
  // 0.6 s; played from the recording's start until 1.2 s have passed.
  const auto replay = [&](bool severalSources) {
    auto scene = EmptyScene(0.5, 3.0);
    scene->AddState(std::make_shared<ZqTemperatureState>(15.0));
    auto first = *scene->GetSourcesForTime(At(0.5)).begin();
    auto turning = first->CreateAndAddAudioTrack("beam-a", At(0.5), At(3.0));
    turning->AddState(scene_export_test::PointingAt(kLeftTone.position));
    turning->AddStateTransition(scene_export_test::PointingAt(kRightTone.position), At(0.6), ZqTimeInterval(0LL));
    if (severalSources) {
      scene->CreateAndAddSource(ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, sourceId}, At(0.5), At(3.0))
          ->CreateAndAddAudioTrack("beam-b", At(0.5), At(3.0))
          ->AddState(scene_export_test::PointingAt(kLeftTone.position));
      scene->CreateAndAddSource(ZqSourceIdentifier{ZqSourceIdentifier::CameraFeed, sourceId}, At(0.5), At(3.0));
      scene
          ->CreateAndAddSource(ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, "another recording"}, At(0.5),
                               At(3.0))
          ->CreateAndAddAudioTrack("beam-c", At(0.5), At(3.0))
          ->AddState(scene_export_test::PointingAt(kRightTone.position));
    }
    auto editor = EditorOf(scene);
    demo.file->JumpToPosition(At(0.0), true);
    editor->SetSceneActive(true);
    demo.file->StartReading();
    EXPECT_TRUE(ZqWaitUntil([&] { return At(1.2) < editor->GetCurrentTime(); }, std::chrono::seconds(60)));
    return editor;
  };

  {
    SCOPED_TRACE("a deleted beam");
    const auto editor = replay(false);
    ASSERT_EQ(aimOf("beam-a"), kRightTone.position);
    graph->EraseBeam("beam-a");
    const ZqTimestamp deleted = editor->GetCurrentTime();
    ASSERT_TRUE(ZqWaitUntil([&] { return deleted + 0.2 < editor->GetCurrentTime(); }, std::chrono::seconds(60)));
    demo.file->StopReading();
    EXPECT_EQ(aimOf("beam-a"), kRightTone.position) << "made again with its track's states";
    editor->SetSceneActive(false);
  }
  {
    SCOPED_TRACE("several sources");
    const auto editor = replay(true);
    demo.file->StopReading();
    EXPECT_EQ(aimOf("beam-a"), kRightTone.position) << "the first source's beam, as its track has it";
    EXPECT_EQ(aimOf("beam-b"), kLeftTone.position) << "the second source's beam";
    EXPECT_EQ(graph->BeamCount(), 2u) << "none of the recording that is not played";
    // Seeking back applies every state again, that source left out (announced as the playback
    // announces its time: the audio thread may still be announcing one).
    EXPECT_NO_THROW(editor->AudioTimestampCallback(At(0.7)));
    EXPECT_EQ(graph->BeamCount(), 2u);
    editor->SetSceneActive(false);
  }
}

TEST_F(SceneEditorTest, AnExportGoesThroughTheSceneExporterAndIndexesTheArchiveOnce) {
  std::atomic<int> updates{0};
  demo.file->SetRecordingArchiveUpdate([&] { ++updates; });
  auto scene = EmptyScene(0.5, 1.5);
  (*scene->GetSourcesForTime(At(0.5)).begin())
      ->CreateAndAddAudioTrack("beam-a", At(0.5), At(1.5))
      ->AddState(scene_export_test::PointingAt(kLeftTone.position));
  const ZqTestTempFolder output;
  std::string last;
  EXPECT_TRUE(SceneEditor::ExportScene([&](double, std::string text) { last = text; },
                                       ZqExportGeneralOptions{(output / "scene").string(), 0}, ZqExportWavOptions{},
                                       scene, demo.file, [] { return false; }));
  EXPECT_EQ(last, "Done");
  EXPECT_TRUE(std::filesystem::exists(output / "scene.wav"));
  EXPECT_EQ(updates, 1);
  EXPECT_FALSE(SceneEditor::ExportScene(nullptr, ZqExportGeneralOptions{(output / "missing/scene").string(), 0},
                                        ZqExportWavOptions{}, scene, demo.file, nullptr));
  EXPECT_EQ(updates, 1) << "a failed export indexes nothing";
}

}  // namespace
