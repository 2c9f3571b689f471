/*
 * Drives the signal path's session resource over a working engine and looks at what reaches the
 * graph, the beams and the listeners. The fixture registers two fake sources with the resource,
 * and the tests select them either directly with SelectResource or by name through HandleCommand.
 * The resource works on the same SignalPath that the rig's provider hands out, so the effect of a
 * call is read back from the rig, from the fakes' relay counters and from the signals the fixture
 * records. A resource has to be ended with SessionWillTerminate while the engine is still there.
 * The last tests call it from several threads, one of them in the middle of a selection.
 */
#include <core/session/SignalPathSessionResource.h>

#include "SessionTestSupport.h"

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <core/audio/effects/EqFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/settings/ProcessingSettings.h>
#include <core/signalpath/SignalPath.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace signal_path_session_resource_test {

using session_test::FakeSelectableSource;
using session_test::KindAndText;

namespace {

// The fakes answer to these for both their id and their source name, so the same strings come back
// in lists, replies and log lines.
constexpr const char* kLive = "com.brellix.session.LiveSessionResource";
constexpr const char* kFile = "com.brellix.session.FileSessionResource";

// The resource keeps working with the rig's engine, so the member order matters: the rig is
// declared first and destroyed last, and the connections, whose callbacks write into the vectors,
// are declared last and go first.
class SignalPathSessionResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resource = std::make_unique<SignalPathSessionResource>(&rig.engine);
    // Shares the synchroniser of the array rig, so SetSources on this fake changes the rig's own
    // list of sources. The file fake below has no synchroniser at all and so offers no stream
    // source.
    live = std::make_shared<FakeSelectableSource>(kLive, rig.fixture.rig.synchronizer);
    file = std::make_shared<FakeSelectableSource>(kFile);
    resource->AddResource(live);
    resource->AddResource(file);
    connections.push_back(resource->ConnectToMainSourceChangedSignal(
        [this](std::shared_ptr<StreamGroupSource> source) { mainSources.push_back(std::move(source)); }));
    connections.push_back(
        resource->ConnectToSelectedSourceChangedSignal([this](ZqKeyValueList list) { selections.push_back(list); }));
  }
  void TearDown() override {
    // Dropped first, so that anything announced while the session ends no longer reaches the
    // recording vectors.
    connections.clear();
    // Deselects and takes the graph down, which has to happen before the rig unloads the module
    // that owns the path.
    resource->SessionWillTerminate();
    resource.reset();
  }
  ZqKeyValueList Command(const std::string& name, ZqKeyValueList arguments = ZqKeyValueList()) {
    return resource->HandleCommand(name, arguments);
  }
  // Selects by command, without naming a node: the graph comes up all the same, ending at the
  // resource's own terminating node.
  ZqKeyValueList SelectRig() {
    return Command("SetResource", ZqKeyValueList{{"resource", kLive}, {"streamGroupSourceIdentifier", "rig"}});
  }
  // Null when there is no beam and also when there are several, so a test checks the result before
  // using it.
  std::shared_ptr<ZqBeam> OnlyBeam() {
    const auto& beams = rig.Path()->GetBeams();
    return beams.size() == 1 ? beams.begin()->second : nullptr;
  }

  session_test::SignalPathRig rig;
  std::unique_ptr<SignalPathSessionResource> resource;
  std::shared_ptr<FakeSelectableSource> live;
  std::shared_ptr<FakeSelectableSource> file;
  std::vector<std::shared_ptr<StreamGroupSource>> mainSources;
  std::vector<ZqKeyValueList> selections;
  std::list<ZqScopedConnection> connections;
};

TEST(SignalPathSessionResourceDefaultsTest, HasTheDefaultVolumeOfEachProduct) {
  // Indexed by product id: 0, 1 and 3 start at 40, the others at 0. Id 7 is the first one past the
  // table and is refused with an exception, not answered with a fallback.
  const float volumes[] = {40, 40, 0, 40, 0, 0, 0};
  for (uint32_t id = 0; id < 7; ++id) {
    EXPECT_EQ(SignalPathSessionResource::GetDefaultVolumeForProduct(id), volumes[id]) << id;
  }
  EXPECT_EQ(KindAndText([] { SignalPathSessionResource::GetDefaultVolumeForProduct(7); }),
            "InvalidInput: float (anonymous namespace)::GetDefaultVolumeForProduct(ProductId) No default volume found "
            "for the given product id.");
}

TEST(SignalPathSessionResourceDefaultsTest, NeedsTheModuleThatOwnsTheSignalPath) {
  // Without the provider the engine has the audio engine loaded but nobody in the signal path's
  // role. A null engine ends in the same refusal.
  session_test::SignalPathRig rig(false);
  EXPECT_EQ(KindAndText([&] { SignalPathSessionResource resource(&rig.engine); }),
            "Unavailable: SignalPathSessionResource::SignalPathSessionResource: Could not get SignalPathProvider.");
  EXPECT_EQ(KindAndText([&] { SignalPathSessionResource resource(nullptr); }),
            "Unavailable: SignalPathSessionResource::SignalPathSessionResource: Could not get SignalPathProvider.");
}

TEST_F(SignalPathSessionResourceTest, StartsAtTheProductsVolumeAndListsItsSources) {
  EXPECT_EQ(resource->GetVolume(), 0.0f) << "the program is product 4";
  EXPECT_EQ(resource->GetSignalPath(), rig.Path());
  EXPECT_EQ(resource->GetTerminatingNode(), static_cast<TerminatingNode*>(rig.audioEngine));
  // Not the order of registration: the live source was added first and is listed after the file.
  EXPECT_EQ(resource->ListAvailableResources(), (std::list<std::string>{"SourceNone", kFile, kLive}));
  EXPECT_EQ(resource->GetSelectedResourceKey(), "SourceNone");
  EXPECT_EQ(resource->GetSelectedIdentifier(), "");
  // Deselecting with nothing selected does nothing.
  resource->SelectResource("SourceNone", "x", rig.audioEngine);
  EXPECT_EQ(live->relayStops, 0);
  // The "x" passed along is not kept either, unlike the identifier of a selection that fails on an
  // unknown name.
  EXPECT_EQ(resource->GetSelectedIdentifier(), "");
}

TEST_F(SignalPathSessionResourceTest, BuildsTheGraphWithAFirstBeamOfTheSourcesKind) {
  struct Case {
    const char* what;
    std::shared_ptr<StreamGroupSource> source;
    // Empty when the source has nothing to listen to, so that the graph is expected to come up
    // without a beam.
    std::optional<ZqBeam::BeamformerType> beam;
  };
  const Case cases[] = {
      {"an array", rig.fixture.rig.source, ZqBeam::DAS},
      {"omni audio", session_test::SourceWithGroupOfType("omni", "OmniAudio"), ZqBeam::STEREO},
      {"a camera", session_test::SourceWithGroupOfType("camera", "ExternalVideoFeed"), std::nullopt},
  };
  for (const Case& c : cases) {
    // Each round registers a new resource under a key of its own, such as "com.brellix.test.omni",
    // and selects it while the previous round's graph is still up. The new fake starts with its
    // relay counter at zero, so the count of 1 below belongs to this selection.
    auto source = std::make_shared<FakeSelectableSource>("com.brellix.test." + c.source->GetUniqueIdentifier(),
                                                         StreamDataSynchronizer::Create({c.source}));
    resource->AddResource(source);
    resource->SelectResource(source->GetSourceName(), c.source->GetUniqueIdentifier(), rig.audioEngine);
    EXPECT_TRUE(rig.Path()->IsSignalPathUp()) << c.what;
    // Also shows that the earlier round's beam is gone: the counts are 1, 1 and 0, where beams
    // left behind would give 1, 2 and 2.
    EXPECT_EQ(rig.Path()->BeamCount(), c.beam ? 1u : 0u) << c.what;
    if (c.beam) {
      ASSERT_NE(OnlyBeam(), nullptr) << c.what;
      EXPECT_EQ(OnlyBeam()->GetBeamformerType(), *c.beam) << c.what;
      // The resource makes up this key itself, so its length is all that can be compared.
      EXPECT_EQ(OnlyBeam()->Key().size(), 12u) << c.what;
    }
    EXPECT_EQ(source->relayStarts, 1) << c.what;
    EXPECT_EQ(resource->GetMainStreamGroupSource(), c.source) << c.what;
  }
}

TEST_F(SignalPathSessionResourceTest, AnySourceOrNoNodeSelectsWithoutAGraph) {
  ZqLogCapture log;
  // The star matches no source by identifier. That is logged and the resource is still selected,
  // whereas an ordinary identifier that matches nothing throws.
  resource->SelectResource(kLive, "*", rig.audioEngine);
  EXPECT_EQ(log.Count("no StreamGroupsource with id: *"), 1u);
  EXPECT_EQ(log.Count("Selected resource: com.brellix.session.LiveSessionResource"), 1u);
  EXPECT_FALSE(rig.Path()->IsSignalPathUp());
  EXPECT_EQ(live->relayStarts, 0);
  EXPECT_EQ(resource->GetMainStreamGroupSource(), rig.fixture.rig.source) << "the first source of the live resource";
  // Here the source is found but there is no node for the graph to end at, so the selection is
  // kept and nothing is built.
  resource->SelectResource(kLive, "rig", nullptr);
  EXPECT_FALSE(rig.Path()->IsSignalPathUp());
  EXPECT_EQ(resource->GetMainStreamGroupSource(), rig.fixture.rig.source);
}

TEST_F(SignalPathSessionResourceTest, AnUnknownIdentifierFailsWithTheGraphUpAndNoBeam) {
  // The exception comes after the graph was set up and before a beam was made or the relay
  // started, which is why the path is up with 0 beams and 0 relay starts.
  EXPECT_EQ(ZqThrownText([&] { resource->SelectResource(kLive, "elsewhere", rig.audioEngine); }),
            "runtime_error: No source with uniqueIdentifier elsewhere");
  EXPECT_TRUE(rig.Path()->IsSignalPathUp());
  EXPECT_EQ(rig.Path()->BeamCount(), 0u);
  EXPECT_EQ(live->relayStarts, 0);
  // The fallback to the first source belongs to the star; an identifier that matches nothing gives
  // no main source.
  EXPECT_EQ(resource->GetMainStreamGroupSource(), nullptr);
  EXPECT_EQ(KindAndText([&] { resource->SelectResource("com.brellix.nothing", "rig", rig.audioEngine); }),
            "NotFound: SignalPathSessionResource::SelectResource com.brellix.nothing not found");
  EXPECT_EQ(resource->GetSelectedIdentifier(), "rig") << "the identifier was replaced before the name was looked up";
  // The two halves of the selection now stem from different calls: the key from the first, which
  // was stored although that call threw, and the identifier from the second, whose key was
  // refused.
  EXPECT_EQ(resource->GetSelectedResourceKey(), kLive);
}

TEST_F(SignalPathSessionResourceTest, LosingTheSelectedSourceTakesTheGraphDownAndKeepsTheSelection) {
  SelectRig();
  ASSERT_TRUE(rig.Path()->IsSignalPathUp());
  // The fake updates its synchroniser and then fires its signal, on which the resource looks
  // whether the selected source is still among the new ones.
  live->SetSources({rig.fixture.rig.source});
  EXPECT_TRUE(rig.Path()->IsSignalPathUp()) << "the source is still there";
  live->SetSources({});
  EXPECT_FALSE(rig.Path()->IsSignalPathUp());
  EXPECT_EQ(resource->GetSelectedResourceKey(), kLive);
  EXPECT_EQ(resource->GetSelectedIdentifier(), "rig");
  // Losing the source is not a deselection, so the relay keeps running and the count moves from 0
  // to 1 only with SourceNone below.
  EXPECT_EQ(live->relayStops, 0);
  // Deselecting stops the relay and drops the connection: later changes reach nothing.
  resource->SelectResource("SourceNone", "", nullptr);
  EXPECT_EQ(live->relayStops, 1);
  // Nothing is compared after this: the call itself has to go through with no selection behind it.
  live->SetSources({rig.fixture.rig.source});
}

TEST_F(SignalPathSessionResourceTest, VolumeAndBandFilterReachTheBeamsThereAre) {
  SelectRig();
  const auto beam = OnlyBeam();
  ASSERT_NE(beam, nullptr);
  // Kept for the whole test, so every later check reads the beam that was there when the commands
  // ran.
  const auto output = beam->GetOutputEffectNode();
  // The index is accepted but has no place in the reply, which carries just the volume.
  EXPECT_EQ(Command("SetVolumeIndB", ZqKeyValueList{{"volume", -6.0}, {"index", 3}}),
            (ZqKeyValueList{{"volume", -6.0}}));
  EXPECT_EQ(resource->GetVolume(), -6.0f);
  // Applying the last selected values again must leave the beam at the -6 that was just set.
  resource->UpdateWithLastSelectedValues();
  EXPECT_NEAR(output->GetVolumeInDb(), -6.0f, 1e-4);

  struct Case {
    double volume;
    double stored;
  };
  // Above the maximum listening volume of the processing settings, the maximum.
  for (const Case& c : {Case{12.0, 12.0}, Case{60.0, 60.0}, Case{1000.0, 60.0}}) {
    // The reply tells the volume that was stored, not the one asked for: 12 and 60 come back
    // unchanged, 1000 comes back as 60.
    EXPECT_EQ(Command("SetVolumeIndB", ZqKeyValueList{{"volume", c.volume}}), (ZqKeyValueList{{"volume", c.stored}}))
        << c.volume;
  }
  // NaN compares false with every bound, so limiting alone would let it through. The infinities
  // are refused as well: the positive one is not turned into 60.
  for (double refused : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(KindAndText([&] {
                Command("SetVolumeIndB", ZqKeyValueList{{"volume", refused}});
              }),
              "InvalidInput: SignalPathSessionResource::SetVolume: the volume is not a number")
        << refused;
  }
  EXPECT_EQ(resource->GetVolume(), 60.0f) << "a refused volume changes nothing";

  Command("SetBandFiltering", ZqKeyValueList{{"filtering", 0}});
  EXPECT_FALSE(output->GetParametricEqualizerConfig()->IsEnabled());
  // Any number but zero switches the filter on, so 7 counts like 1.
  Command("SetBandFiltering", ZqKeyValueList{{"filtering", 7}});
  EXPECT_TRUE(output->GetParametricEqualizerConfig()->IsEnabled());
  // Reaches the beams that exist at this moment and is not remembered for new ones: the beam made
  // next has its filter on.
  resource->SetBandFiltering(false);
  const auto later =
      rig.Path()->CreateNewBeam("later", "rig", BeamformingComplexity::Full, ZqBeam::DAS, 1, nullptr, {});
  EXPECT_TRUE(later->GetOutputEffectNode()->GetParametricEqualizerConfig()->IsEnabled())
      << "a beam made later keeps its own";
}

TEST_F(SignalPathSessionResourceTest, SetResourceSelectsRepliesAndFiresBothSignals) {
  // The one expected reply serves three checks: the answer to SetResource, the answer to
  // GetResource right after it, and the list sent with the selection signal.
  struct Case {
    const char* what;
    ZqKeyValueList arguments;
    ZqKeyValueList reply;
    bool main;  // a main source in the signal
  };
  // The cases run in this order on one resource and build on each other. The first names no
  // identifier and gets the star, with no array group in the reply. The second takes the group and
  // the steering from the source itself. The last names no identifier either, and its reply still
  // shows the "rig" left by the second.
  const Case cases[] = {
      {"the live resource with any source", ZqKeyValueList{{"resource", kLive}},
       ZqKeyValueList{{"selectedsource", kLive}, {"streamGroupSourceIdentifier", "*"}, {"hasVerticalSteering", true}},
       true},
      {"the array by its identifier",
       ZqKeyValueList{{"resource", kLive}, {"streamGroupSourceIdentifier", "rig"}, {"arraygrouping", "ignored"}},
       ZqKeyValueList{{"selectedsource", kLive},
                      {"streamGroupSourceIdentifier", "rig"},
                      {"arrayGroup", rig.fixture.rig.source->GetArrayGroup()->AsList()},
                      {"hasVerticalSteering", rig.fixture.rig.source->HasVerticalSteering()}},
       true},
      {"no source", ZqKeyValueList{{"resource", "SourceNone"}},
       ZqKeyValueList{{"selectedsource", "SourceNone"}, {"streamGroupSourceIdentifier", "rig"}}, false},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so a size of 1 means one firing per selection. The sizes are read
    // after GetResource has run too, so asking must not fire anything.
    mainSources.clear();
    selections.clear();
    const ZqKeyValueList reply = Command("SetResource", c.arguments);
    EXPECT_EQ(reply, c.reply) << c.what;
    EXPECT_EQ(Command("GetResource"), c.reply) << c.what;
    ASSERT_EQ(mainSources.size(), 1u) << c.what;
    // Deselecting announces a main source as well, a null one, so a listener has to expect a null
    // pointer.
    EXPECT_EQ(mainSources[0] != nullptr, c.main) << c.what;
    ASSERT_EQ(selections.size(), 1u) << c.what;
    EXPECT_EQ(selections[0], c.reply) << c.what;
  }
  mainSources.clear();
  selections.clear();
  EXPECT_EQ(KindAndText([&] {
              Command("SetResource", ZqKeyValueList{{"resource", "com.brellix.elsewhere"}});
            }),
            "NotFound: SignalPathSessionResource::SelectResource com.brellix.elsewhere not found");
  // The refusal comes before either signal, so listeners hear nothing of a selection that failed.
  EXPECT_TRUE(mainSources.empty());
  EXPECT_TRUE(selections.empty());
  EXPECT_EQ(ZqThrownText([&] { Command("SetResource"); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: resource");
}

TEST_F(SignalPathSessionResourceTest, SetHighpassRepliesTheLastBeamsCutOffOrThatTheGraphIsDown) {
  // With no graph the command answers with an error entry in its reply and does not throw.
  EXPECT_EQ(Command("SetHighpass", ZqKeyValueList{{"frequency", 200.0}}),
            (ZqKeyValueList{{"error", "signalpath not ready"}}));
  SelectRig();
  // Gives the command a second beam to reach, with its high-pass filter switched off, so that the
  // frequency and the switch can be told apart.
  const auto second = rig.Path()->CreateNewBeam("zzz", "rig", BeamformingComplexity::Full, ZqBeam::DAS, 1, nullptr, {});
  second->GetOutputEffectNode()->GetParametricEqualizerConfig()->GetHighpassFilter()->SetEnabled(false);
  EXPECT_EQ(Command("SetHighpass", ZqKeyValueList{{"frequency", 250.0}}), (ZqKeyValueList{{"frequency", 250.0}}));
  for (const auto& [key, beam] : rig.Path()->GetBeams()) {
    const auto highpass = beam->GetOutputEffectNode()->GetParametricEqualizerConfig()->GetHighpassFilter();
    // The filter that is off gets the new cut-off too, so it would work at 250 once it is switched
    // on.
    EXPECT_NEAR(highpass->GetCutoffFrequency(), 250.0, 1e-9) << key;
  }
  EXPECT_FALSE(second->GetOutputEffectNode()->GetParametricEqualizerConfig()->GetHighpassFilter()->IsEnabled())
      << "the filters' switches stay";
}

TEST_F(SignalPathSessionResourceTest, EqualizerPresetsAreLoadedIntoEveryBeamAndListed) {
  // The factory presets the program ships, no user preset.
  ZqTestTempFolder user;
  // The first folder holds the system presets. The second is an empty temporary one, so the user
  // list stays empty whatever presets the machine's user has.
  auto presets = std::make_shared<ParametricEqualizerPresetManager>(
      std::string(ZQ_SOURCE_DIR) + "/app/resources/eqpresets", user.Path().string());
  presets->LoadPresets();
  rig.audioEngine->SetParametricEqualizerPresetManager(presets);
  ZqValueList factory;
  // Listed by name, the order in which the reply is expected; each entry is a list with the one
  // key presetName.
  for (const char* name : {"Default band", "High frequencies", "Low frequencies", "No filter", "Speech"}) {
    factory.Add(ZqValue(ZqKeyValueList{{"presetName", name}}));
  }
  EXPECT_EQ(Command("ListEqualizerPresets"),
            (ZqKeyValueList{{"systemPresets", factory}, {"userPresets", ZqValueList{}}}));
  // The kinds are spelled "systemPreset" and "userPreset"; the short form is refused even though a
  // preset of that name exists.
  EXPECT_EQ(KindAndText([&] {
              Command("SetEqualizerPresets", ZqKeyValueList{{"presetName", "No filter"}, {"presetType", "system"}});
            }),
            "InvalidInput: virtual ZqKeyValueList SignalPathSessionResource::HandleCommand(const std::string &, const "
            "ZqKeyValueList &) Preset type 'system' unknown.");
  // With the graph down the matching preset is still named: the first in name order that equals
  // "No filter" but for the high-pass, "High frequencies" (a high-pass filter only).
  EXPECT_EQ(Command("SetEqualizerPresets", ZqKeyValueList{{"presetName", "No filter"}, {"presetType", "systemPreset"}}),
            (ZqKeyValueList{{"equalizerPreset",
                             ZqKeyValueList{{"presetName", "High frequencies"}, {"presetType", "systemPreset"}}}}));

  SelectRig();
  const auto beam = OnlyBeam();
  // Held across the commands below: the preset has to be written into this object, since a
  // configuration swapped for another would not show here.
  const auto equalizer = beam->GetOutputEffectNode()->GetParametricEqualizerConfig();
  // Both switches are set the opposite way to what the command should leave, so neither check
  // below can pass unless it acted.
  equalizer->GetLowpassFilter()->SetEnabled(true);
  equalizer->GetHighpassFilter()->SetEnabled(false);
  const ZqKeyValueList reply =
      Command("SetEqualizerPresets", ZqKeyValueList{{"presetName", "No filter"}, {"presetType", "systemPreset"}});
  EXPECT_FALSE(equalizer->GetLowpassFilter()->IsEnabled()) << "the preset was copied";
  EXPECT_TRUE(equalizer->GetHighpassFilter()->IsEnabled()) << "the high-pass filter is on even without a frequency";
  EXPECT_EQ(reply.Get("equalizerPreset").GetKeyValueList().Get("presetName").GetString(), "High frequencies");
  // The optional frequency is applied on top of the preset, to the high-pass filter that the
  // command leaves on.
  Command("SetEqualizerPresets",
          ZqKeyValueList{{"presetName", "No filter"}, {"presetType", "systemPreset"}, {"highpassFrequency", 90.0}});
  EXPECT_NEAR(equalizer->GetHighpassFilter()->GetCutoffFrequency(), 90.0, 1e-9);
  // The type is valid this time, so the lookup itself fails, and with the preset manager's own
  // exception.
  EXPECT_EQ(ZqThrownText([&] {
              Command("SetEqualizerPresets", ZqKeyValueList{{"presetName", "Nothing"}, {"presetType", "userPreset"}});
            }),
            "invalid_argument: std::shared_ptr<const ParametricEqualizerConfig> "
            "ParametricEqualizerPresetManager::GetEqualizerConfigForPreset(const PresetIdentifier &) no preset found "
            "(looked for Nothing)");

  // The manager is asked for at each command, so taking it away makes the next listing fail at
  // once.
  rig.audioEngine->SetParametricEqualizerPresetManager(nullptr);
  EXPECT_EQ(KindAndText([&] { Command("ListEqualizerPresets"); }),
            "Unavailable: virtual ZqKeyValueList SignalPathSessionResource::HandleCommand(const std::string &, const "
            "ZqKeyValueList &) no effect ParametricEqualizerPresetManager");
}

TEST_F(SignalPathSessionResourceTest, KnowsItsCommandsByTheirExactNames) {
  // An empty name, a known name in the wrong case and a known name with one letter too many: names
  // are neither folded nor matched by their beginning.
  for (const std::string& name : {std::string(""), std::string("setresource"), std::string("GetResources")}) {
    EXPECT_EQ(ZqThrownText([&] { Command(name); }), "invalid_argument: Unknown command: " + name);
  }
  // This name is known, so the failure comes from the search for the avatar and has another kind
  // and text.
  EXPECT_EQ(KindAndText([&] {
              Command("GetAvatar", ZqKeyValueList{{"identifier", "nobody"}});
            }),
            "NotFound: Could not find avatar");
}

TEST_F(SignalPathSessionResourceTest, TheEndOfTheSessionDeselectsAndTakesTheGraphDown) {
  SelectRig();
  ASSERT_TRUE(rig.Path()->IsSignalPathUp());
  // TearDown calls this again on the same resource, so ending a session twice has to work.
  resource->SessionWillTerminate();
  EXPECT_FALSE(rig.Path()->IsSignalPathUp());
  EXPECT_EQ(resource->GetSelectedResourceKey(), "SourceNone");
  EXPECT_EQ(live->relayStops, 1);
}

// The controls and the web interface call from two threads while the live resource reports its
// sources from a third.
TEST_F(SignalPathSessionResourceTest, SelectionVolumeAndSourceChangesFromSeveralThreadsAreSafe) {
  std::atomic<bool> stop{false};
  std::thread volume([&] {
    for (int i = 0; !stop; ++i) {
      // Runs through -10 to 9, which is finite and below the maximum, so no call is refused and no
      // exception can end the thread.
      resource->SetVolume(static_cast<float>(i % 20 - 10));
      resource->SetBandFiltering(i % 2 == 0);
      resource->GetMainStreamGroupSource();
    }
  });
  std::thread sources([&] {
    while (!stop) {
      // Reports the same source each time, so a report does not count as a loss; the graph comes
      // down through the SourceNone command below.
      live->SetSources({rig.fixture.rig.source});
    }
  });
  // Each round ends without a source, which is what makes the final check hold however the threads
  // interleave.
  for (int round = 0; round < 20; ++round) {
    SelectRig();
    Command("GetResource");
    Command("SetResource", ZqKeyValueList{{"resource", "SourceNone"}});
  }
  stop = true;
  volume.join();
  sources.join();
  EXPECT_FALSE(rig.Path()->IsSignalPathUp());
}

// Runs a step while a selection holds the resource's lock, just before the graph is set up.
class SetupWatchingResource : public SignalPathSessionResource {
 public:
  using SignalPathSessionResource::SignalPathSessionResource;
  void SetupSignalPath(StreamGroupSourceIdentifier identifier, TerminatingNode& node) override {
    // Calling an empty function object would throw, so a resource without a step behaves like its
    // base class.
    if (beforeSetup) beforeSetup();
    SignalPathSessionResource::SetupSignalPath(identifier, node);
  }
  std::function<void()> beforeSetup;
};

TEST_F(SignalPathSessionResourceTest, TheGettersAnswerAnotherThreadWhileASelectionSetsTheGraphUp) {
  // A beam's handlers ask them under the graph's lock while a selection, holding the resource's
  // lock, waits for that graph lock: the getters must not wait for the selection.
  SetupWatchingResource watched(&rig.engine);
  // The file fake is not added here, so the names expected at the end are SourceNone and the live
  // key.
  watched.AddResource(live);
  std::string key;
  std::string identifier;
  std::shared_ptr<SignalPath> path;
  std::shared_ptr<StreamGroupSource> main;
  std::list<std::string> names;
  float volume = 0.0f;
  // Joined after the selection and not inside the hook: a getter that needed the selection's lock
  // could not finish there, and the join would wait forever.
  std::thread asker;
  bool answered = false;
  watched.beforeSetup = [&] {
    std::promise<void> done;
    std::future<void> answers = done.get_future();
    // The thread owns the promise, because the hook may give up and return, ending its locals,
    // while the getters are still waiting. The lambda is mutable since setting the value changes
    // the promise.
    asker = std::thread([&, done = std::move(done)]() mutable {
      key = watched.GetSelectedResourceKey();
      identifier = watched.GetSelectedIdentifier();
      path = watched.GetSignalPath();
      main = watched.GetMainStreamGroupSource();
      names = watched.ListAvailableResources();
      volume = watched.GetVolume();
      done.set_value();
    });
    // The limit turns a deadlock into a failed check: after 20 seconds the hook returns, the
    // selection goes on and releases its lock, and the getters can finish, so the join still ends.
    answered = answers.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  // The hook runs inside this call, on this thread.
  watched.SelectResource(kLive, "rig", rig.audioEngine);
  asker.join();
  EXPECT_TRUE(answered) << "the getters waited for the selection's lock";
  // Key and identifier are stored before the graph is set up, so the asking thread already sees
  // the new selection. The join above makes its writes visible here.
  EXPECT_EQ(key, kLive);
  EXPECT_EQ(identifier, "rig");
  EXPECT_EQ(path, rig.Path());
  EXPECT_EQ(main, rig.fixture.rig.source);
  EXPECT_EQ(names, (std::list<std::string>{SignalPathSessionResource::kSourceNone, kLive}));
  EXPECT_EQ(volume, watched.GetVolume());
  EXPECT_TRUE(rig.Path()->IsSignalPathUp());
  // TearDown ends the fixture's own resource, so this one is ended by hand while the engine is
  // still there.
  watched.SessionWillTerminate();
  EXPECT_FALSE(rig.Path()->IsSignalPathUp());
}

}  // namespace

}  // namespace signal_path_session_resource_test
