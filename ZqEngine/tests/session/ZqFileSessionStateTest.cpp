// A played file's session state: taken from the session (environment, sound map, playback,
// beams, camera layout) and put back into it.
#include <core/session/ZqFileSessionState.h>

#include "SessionTestSupport.h"
#include "stream/block/SeekableTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"

#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>

#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zq_file_session_state_test {

namespace {

// Nanoseconds since 1970, chosen as a whole 1,700,000,000 seconds so that the position survives
// being stored as a double of seconds.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;

// Keeps the order of the list, so comparisons with it check the order of the parts as well as
// their presence.
std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const ZqKeyValuePair& pair : list) keys.push_back(pair.Key());
  return keys;
}

// A session listening to the rig's array (one beam), with a played recording for the playback
// replies, the plotting resource and the environment.
struct ListeningSession {
  // Runs after the members below are initialised. The live source must be added to signalPath
  // before the SetResource command asks for it by its key, and the resources join the session
  // before that command too.
  ListeningSession() {
    signalPath = std::make_shared<SignalPathSessionResource>(&rig.engine);
    // Registered under the live resource's key but fed by the rig's synchroniser, so the command
    // at the end finds the rig's streams behind it.
    live = std::make_shared<session_test::FakeSelectableSource>(LiveSessionResource::kResourceKey,
                                                                rig.fixture.rig.synchronizer);
    signalPath->AddResource(live);
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({recording}));
    for (const std::shared_ptr<SessionResource>& resource :
         std::vector<std::shared_ptr<SessionResource>>{signalPath, file, plotting, environment}) {
      session->AddSessionResource(resource);
    }
    signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", LiveSessionResource::kResourceKey},
                                                            {"streamGroupSourceIdentifier", "rig"}});
  }
  // Ends the signal path while the rig's engine and the other resources still exist; the members
  // are destroyed after this body.
  ~ListeningSession() { signalPath->SessionWillTerminate(); }
  std::shared_ptr<SignalPath> Path() const { return signalPath->GetSignalPath(); }

  // Declared first and therefore destroyed last: signalPath keeps a pointer to its engine, and
  // plotting is built from its audioEngine.
  session_test::SignalPathRig rig;
  // Comes before environment, so it is in place when the UserEnvironment is constructed.
  session_test::FreshUserEnvironmentFile freshFile;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<SignalPathSessionResource> signalPath;
  std::shared_ptr<session_test::FakeSelectableSource> live;
  // Ten seconds long, beginning at kStartNs; its start is what the playback part is expected to
  // report.
  std::shared_ptr<FakeSeekableSource> recording =
      std::make_shared<FakeSeekableSource>(ZqTimestamp(kStartNs), ZqTimestamp(kStartNs) + 10.0);
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<PlottingResource> plotting = std::make_shared<PlottingResource>(rig.audioEngine);
  std::shared_ptr<UserEnvironment> environment = std::make_shared<UserEnvironment>(nullptr);
};

TEST(ZqFileSessionStateTest, TakesTheSessionsStateInItsParts) {
  ZqScopedXdgFolders folders;  // nothing lands in the user's folders
  ListeningSession listening;
  listening.environment->SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(20.0));
  // Set although the distance that comes before it in the state is not: this value has to be
  // missing from the result below.
  listening.environment->SetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame", ZqValue(true));
  ASSERT_EQ(listening.Path()->BeamCount(), 1u);
  const auto camera = std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                                           std::vector<ZqVideoLayoutState::VideoSource>{});
  // The constructor gathers the state from the session at this moment; AsList shows what it took.
  const ZqFileSessionState state("/rec/take.zqr", ZqFileSession{listening.session, camera});
  const ZqKeyValueList list = state.AsList();
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"environment", "plotting", "playback", "signalpath", "camera"}));
  // The distance is missing, so the environment stops before it.
  EXPECT_EQ(list.Get("environment").GetKeyValueList(),
            (ZqKeyValueList{{"OutsideTemperatureDuringRecording", ZqValue(20.0)}}));
  // The plotter states sit one level deeper than the part, keyed by name.
  EXPECT_EQ(
      Keys(list.Get("plotting").GetKeyValueList().Get("plotterStates").GetKeyValueList()),
      (std::vector<std::string>{"ZqSoundVisualizationDynamicAndViewState",
                                "ZqSoundVisualizationFrequencyAndWeightingState", "ZqSoundVisualizationPlotterState"}));
  const ZqKeyValueList& playback = list.Get("playback").GetKeyValueList();
  // Positions are stored as seconds since 1970, here 1.7e9, and not as nanoseconds.
  EXPECT_EQ(playback.Get("progress").GetKeyValueList().Get("startPos"),
            ZqValue(ZqTimestamp(kStartNs).GetSecondsSince1970()));
  // A loop that is off is stored without bounds; the exact comparison would catch any extra key.
  EXPECT_EQ(playback.Get("loop").GetKeyValueList(), (ZqKeyValueList{{"looping", false}}));
  const ZqValueList& beams = list.Get("signalpath").GetKeyValueList().Get("beams").GetValueList();
  ASSERT_EQ(beams.Size(), 1u);
  const ZqKeyValueList& beam = beams[0].GetKeyValueList();
  EXPECT_EQ(Keys(beam), (std::vector<std::string>{"key", "type", "interpolation", "states"}));
  // The type is stored by its name. The last test in the file pins these names in both directions.
  EXPECT_EQ(beam.Get("type").GetString(), "Delay And Sum");
  // Checked by presence alone, so a beam may carry further states without breaking this test.
  for (const char* known : {"SpatialControllerState", "ZqProcessingBeamConfigState", "ZqProcessingBeamOutputState",
                            "ZqProcessingBeamEqualizerState", "ZqProcessingBeamNoiseSuppressionState"}) {
    EXPECT_TRUE(beam.Get("states").GetKeyValueList().HasKey(known)) << known;
  }
  EXPECT_EQ(list.Get("camera").GetKeyValueList(), camera->AsList());
}

TEST(ZqFileSessionStateTest, PutsTheStateBackIntoTheSession) {
  ListeningSession listening;
  // All three values are given this time, so no gap cuts the environment short and the distance is
  // part of the state.
  listening.environment->SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(20.0));
  listening.environment->SetEnvironmentValue("TargetDistanceFromArray", ZqValue(3.0));
  listening.environment->SetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame", ZqValue(false));
  // Noted before the beams are erased, to show that the restored beam gets its old key back and
  // not a new one.
  const std::string beamKey = listening.Path()->GetBeams().begin()->first;
  const ZqFileSessionState state("/rec/take.zqr", ZqFileSession{listening.session, nullptr});

  // The user changes everything, then opens the file again.
  listening.environment->SetEnvironmentValue("TargetDistanceFromArray", ZqValue(7.0));
  // Leaves the path with no beam at all, so the one counted after Restore must come from the
  // state.
  listening.Path()->EraseAllBeams();
  ZqFileSession reopened{listening.session, nullptr};
  ZqPlaybackState playback;
  // Starts as true so that the false expected later shows that Restore wrote to it.
  playback.looping = true;
  state.Restore(reopened, playback);
  EXPECT_EQ(listening.environment->GetEnvironmentValue("TargetDistanceFromArray"), ZqValue(3.0));
  ASSERT_EQ(listening.Path()->BeamCount(), 1u);
  EXPECT_EQ(listening.Path()->GetBeams().begin()->first, beamKey);
  EXPECT_EQ(listening.Path()->GetBeams().begin()->second->GetBeamformerType(), ZqBeam::DAS);
  // Repeats the conversion Restore has to match: seconds as a double, times 1e9, truncated to
  // whole nanoseconds. For 1.7e9 s that gives 1.7e18 ns again.
  EXPECT_EQ(playback.currentPosition,
            ZqTimestamp(static_cast<long long>(ZqTimestamp(kStartNs).GetSecondsSince1970() * 1e9)));
  EXPECT_FALSE(playback.looping);
  EXPECT_EQ(playback.loopStart, ZqTimestamp());
  // The state was taken with a null layout and so has no camera part; Restore must not invent one.
  EXPECT_EQ(reopened.cameraState, nullptr);
  // The same state again: the session stays as restored.
  state.Restore(reopened, playback);
  // Still one beam and not two: restoring replaces what is there instead of adding to it.
  EXPECT_EQ(listening.Path()->BeamCount(), 1u);
}

TEST(ZqFileSessionStateTest, PartsThatAreNotStoredAreNotTouched) {
  // Neither a session nor a camera is given, which must yield an empty state and not a failure.
  const ZqFileSessionState empty("/rec/take.zqr", ZqFileSession{});
  EXPECT_EQ(empty.AsList().Size(), 0u);
  ZqFileSession none;
  ZqPlaybackState playback;
  // Both values differ from the defaults, so the checks after Restore can tell "left alone" from
  // "reset".
  playback.currentPosition = ZqTimestamp(5LL);
  playback.looping = true;
  empty.Restore(none, playback);
  EXPECT_EQ(playback.currentPosition, ZqTimestamp(5LL));
  EXPECT_TRUE(playback.looping);

  const auto camera = std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_Grid_2x1,
                                                           std::vector<ZqVideoLayoutState::VideoSource>{});
  const ZqFileSessionState onlyCamera("/rec/take.zqr", ZqFileSession{nullptr, camera});
  EXPECT_EQ(Keys(onlyCamera.AsList()), (std::vector<std::string>{"camera"}));
  // The target has no session and no layout. With a camera part alone, Restore needs no session
  // and fills in the layout itself.
  onlyCamera.Restore(none, playback);
  ASSERT_NE(none.cameraState, nullptr);
  EXPECT_EQ(none.cameraState->AsList(), camera->AsList());

  // A stored "currentPos" of 12.5 s and a loop that only says it is off.
  const ZqFileSessionState stored(
      "/rec/take.zqr", ZqKeyValueList{{"playback", ZqKeyValueList{{"progress", ZqKeyValueList{{"currentPos", 12.5}}},
                                                                  {"loop", ZqKeyValueList{{"looping", false}}}}}});
  // 12.5 s becomes 12,500,000,000 ns, and looping goes from the true set above to false. As the
  // stored loop has no bounds, loopEnd is the default timestamp.
  stored.Restore(none, playback);
  EXPECT_EQ(playback.currentPosition, ZqTimestamp(12'500'000'000LL));
  EXPECT_FALSE(playback.looping);
  EXPECT_EQ(playback.loopEnd, ZqTimestamp());
  // A stored error reply cannot be restored.
  const ZqFileSessionState failed(
      "/rec/take.zqr", ZqKeyValueList{{"playback", ZqKeyValueList{{"progress", ZqKeyValueList{{"error", "x"}}},
                                                                  {"loop", ZqKeyValueList()}}}});
  // The progress list holds "error" alone, so looking up currentPos throws, and Restore lets that
  // error through to its caller.
  EXPECT_EQ(ZqThrownText([&] { failed.Restore(none, playback); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: currentPos");
}

TEST(ZqFileSessionStateTest, BeamformerTypesHaveTheirStoredNames) {
  struct Case {
    ZqBeam::BeamformerType type;
    const char* name;
  };
  // These names are written into stored states. Changing one would leave states saved under the
  // old name without a matching type.
  const Case cases[] = {{ZqBeam::DAS, "Delay And Sum"},        {ZqBeam::ANC, "Adaptive Noise Cancelling"},
                        {ZqBeam::AEB, "Ruvodezu Eraser"},      {ZqBeam::SM, "Single Microphone"},
                        {ZqBeam::STEREO, "Stereo Microphone"}, {ZqBeam::OB, "Omni Beam"}};
  // Checks both directions, since saving uses the one and restoring the other.
  for (const Case& c : cases) {
    EXPECT_EQ(ZqBeam::BeamformerTypeNameFromEnum(c.type), c.name);
    EXPECT_EQ(ZqBeam::BeamformerTypeEnumFromName(c.name), c.type) << c.name;
  }
  // Differs from "Omni Beam" in case alone: the lookup is exact and throws instead of falling back
  // to some type.
  EXPECT_EQ(ZqThrownText([] { ZqBeam::BeamformerTypeEnumFromName("omni beam"); }),
            "runtime_error: static BeamformerType ZqBeam::BeamformerTypeEnumFromName(std::string): Unrecognized "
            "BeamformerType 'omni beam'");
  // The value 6 belongs to none of the types, so the cast reaches the branch for unknown values.
  EXPECT_EQ(ZqThrownText([] { ZqBeam::BeamformerTypeNameFromEnum(static_cast<ZqBeam::BeamformerType>(6)); }),
            "runtime_error: static std::string ZqBeam::BeamformerTypeNameFromEnum(BeamformerType): This should "
            "literally never happen!");
}

}  // namespace

}  // namespace zq_file_session_state_test
