/*
 * Checks how the array debug module answers its commands: listing and running an array's debug
 * commands, reporting buffer fill levels per session and reporting time synchronisation. The
 * fixture registers the module in a real engine but hands it a fake discovery through a callback,
 * so a test changes what the module sees by changing the connections, the sessions or the
 * discovery itself. Commands go through `HandleCommand`, and the replies or thrown texts are
 * compared exactly. Sessions become visible only after a test loads the fake sessions module. The
 * last two tests replace the fake discovery by the engine's own one, and then by none at all.
 */
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayDiscovery.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/module/ZqUnknownCommandError.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/ui/SessionProvider.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "ConnectionTestEngine.h"
#include "FakeServicedArray.h"
#include "support/ZqErrorText.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace array_debug_module_test {

namespace {

// The session provider role with the sessions a test sets.
class FakeSessionsModule : public ZqEngineModule, public SessionProvider {
 public:
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return "com.brellix.test.Sessions"; }
  std::string GetModuleName() override { return "Sessions"; }
  // The role is what makes this module the session provider: once it is loaded, the debug module
  // reads its sessions without knowing the class.
  std::list<std::string> GetModuleRoles() override { return {SessionProvider::kRoleId}; }
  // One signal serves all four getters; nothing in these tests emits it.
  SessionSignal& GetSessionSetupSignal() override { return mSignal; }
  SessionSignal& GetSessionWillStartSignal() override { return mSignal; }
  SessionSignal& GetSessionWillTerminateSignal() override { return mSignal; }
  SessionSignal& GetSessionDidTerminateSignal() override { return mSignal; }
  // The first session in key order, or null when there is none.
  std::shared_ptr<Session> GetSession() override { return sessions.empty() ? nullptr : sessions.begin()->second; }
  std::map<std::string, std::shared_ptr<Session>> GetSessions() override { return sessions; }

  // Filled directly by the tests. The map sorts by key, which fixes the order of the report
  // whatever the order of insertion.
  std::map<std::string, std::shared_ptr<Session>> sessions;

 private:
  SessionSignal mSignal;
};

// Gives the report a known description to compare, which is fixed at construction.
class DescribedSession : public Session {
 public:
  explicit DescribedSession(std::string description) : mDescription(std::move(description)) {}
  std::string GetDescription() const override { return mDescription; }

 private:
  const std::string mDescription;
};

// Reports the fill levels it was built with, so the figures in a reply can be traced back to the
// test's input. An empty vector stands for a source without buffers.
class FillLevelSource : public StreamGroupSource {
 public:
  FillLevelSource(std::string identifier, std::vector<BufferFillLevel> levels)
      : mIdentifier(std::move(identifier)), mLevels(std::move(levels)) {}
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return mIdentifier; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return {{"Type", "Live"}}; }
  bool IsSeekable() const override { return false; }
  std::vector<BufferFillLevel> GetBufferFillLevels() const override { return mLevels; }

 private:
  const std::string mIdentifier;
  const std::vector<BufferFillLevel> mLevels;
};

// The live sources a session follows, as the test lists them.
class ListedSources : public SourceQueryResult {
 public:
  explicit ListedSources(std::vector<std::shared_ptr<StreamGroupSource>> sources) : mSources(std::move(sources)) {}
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override { return mSources; }
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier& id) const override {
    return FindSourceWithId(mSources, id);
  }
  std::set<StreamGroupSourceIdentifier> GetSourceKeys() const override { return SourceKeysOf(mSources); }
  // The list is fixed at construction, so the signal can be connected to but is not emitted here.
  ZqConnection ConnectToListUpdated(const ZqSlot<void()>& slot) override { return mUpdated.connect(slot); }
  ZqTimeRange GetTimeRange() const override { return ZqTimeRange(); }

 private:
  std::vector<std::shared_ptr<StreamGroupSource>> mSources;
  ZqSignal<void()> mUpdated;
};

// A session's live resource following the sources.
std::shared_ptr<LiveSessionResource> LiveResourceOf(Session& session,
                                                    std::vector<std::shared_ptr<StreamGroupSource>> sources) {
  // Setting the resource up for the session comes before the caller adds it with
  // `AddSessionResource`. The idle session further down uses a resource without this set-up, and
  // its list of live buffers stays empty.
  auto live = std::make_shared<LiveSessionResource>(nullptr, std::make_shared<ListedSources>(std::move(sources)));
  live->SetupForSession(session);
  return live;
}

// An engine with the source discovery module and a debug module that reads the fake discovery;
// the sessions module is loaded only by the tests that want a session provider.
class ArrayDebugModuleTest : public ::testing::Test {
 protected:
  ArrayDebugModuleTest() {
    auto main = std::make_unique<ConnectionTestMainModule>(false);
    main->Setup(nullptr);
    mEngine = std::make_unique<ZqEngine>(std::move(main), false);
    // The callback reads `mDiscovery` at each call instead of copying the pointer now, so a test
    // may fill the discovery or replace it after the module is loaded.
    auto module = std::make_unique<ArrayDebugModule>([this](ZqEngine&) { return mDiscovery; });
    // The raw pointer is taken before the ownership moves to the engine, because the `unique_ptr`
    // is null afterwards. The same goes for the sessions module.
    mModule = module.get();
    auto sessions = std::make_unique<FakeSessionsModule>();
    mSessions = sessions.get();
    mEngine->RegisterModule(std::make_unique<SourceDiscoveryModule>());
    mEngine->RegisterModule(std::move(module));
    mEngine->RegisterModule(std::move(sessions));
    // Loads the debug module and, as its dependency, the source discovery module. The sessions
    // module is only registered, so a test can show the reply without a provider first.
    mEngine->LoadModule(ArrayDebugModule::kModuleId);
  }

  ZqKeyValueList Handle(const std::string& command, const ZqKeyValueList& parameters = {}) {
    return mModule->HandleCommand(command, parameters);
  }

  // Declared before the engine and therefore destroyed after it, so the callback held by the
  // module does not outlive the pointer it reads.
  std::shared_ptr<FakeListingDiscovery> mDiscovery = std::make_shared<FakeListingDiscovery>();
  std::unique_ptr<ZqEngine> mEngine;
  // Owned by the engine, like `mSessions`; both pointers are valid as long as `mEngine` is.
  ArrayDebugModule* mModule = nullptr;
  FakeSessionsModule* mSessions = nullptr;
};

// Two arrays offer the same commands, so only the identifier can decide which one answers.
TEST_F(ArrayDebugModuleTest, ListsAndExecutesTheDebugCommandsOfTheArrayWithTheIdentifier) {
  FakeServiceSettings service;
  service.debugCommands = {{"status", "Read the status"}, {"blink", "Blink the LED"}};
  auto [other, otherConnection] = MakeServicedConnection("array-1", "1001", service);
  auto [array, connection] = MakeServicedConnection("array-2", "1002", service);
  // The null entry comes first on purpose: the search has to step over it before it reaches the
  // two real connections.
  mDiscovery->connections = {nullptr, otherConnection, connection};

  EXPECT_EQ(Handle("DebugArrayListCommands", {{"arrayIdentifier", "array-2"}}),
            (ZqKeyValueList{{"blink", "Blink the LED"}, {"status", "Read the status"}}));

  const ZqKeyValueList arguments{{"count", 3}};
  // The fake array sends the command and its parameters back, which shows that both arrive
  // unchanged.
  EXPECT_EQ(Handle("DebugArrayExecuteCommand",
                   {{"arrayIdentifier", "array-2"}, {"command", "blink"}, {"parameters", arguments}}),
            (ZqKeyValueList{{"command", "blink"}, {"parameters", arguments}}));
  Handle("DebugArrayExecuteCommand", {{"arrayIdentifier", "array-2"}, {"command", "status"}});
  // The array's record holds the parameters of each call and not the command names, so "blink"
  // leaves `arguments` and "status" leaves an empty list.
  EXPECT_EQ(array->executed, (std::vector<ZqKeyValueList>{arguments, ZqKeyValueList()}))
      << "without parameters the array gets an empty list";
  EXPECT_TRUE(other->executed.empty());

  // `ZqThrownText` gives the exception's type and its message, so the module may neither wrap the
  // array's error nor turn it into another type.
  EXPECT_EQ(ZqThrownText([&] {
              Handle("DebugArrayExecuteCommand", {{"arrayIdentifier", "array-2"}, {"command", "reset"}});
            }),
            "runtime_error: Unsupported command 'reset'")
      << "the array's own error passes";
}

// Each case has to fail before the array runs anything; the final check on `executed` covers them
// all together.
TEST_F(ArrayDebugModuleTest, RefusesUnknownCommandsArraysAndMissingOrMistypedParameters) {
  FakeServiceSettings service;
  service.debugCommands = {{"status", "Read the status"}};
  auto [array, connection] = MakeServicedConnection("array-1", "1001", service);
  mDiscovery->connections = {connection};
  // The expected texts of wrong types come from `ZqValue` itself. The test thus demands that the
  // conversion error passes through without fixing its wording here.
  const std::string notText = ZqThrownText([] { ZqValue(5).GetString(); });
  const std::string notList = ZqThrownText([] { ZqValue("text").GetKeyValueList(); });
  struct Case {
    std::string command;
    ZqKeyValueList parameters;
    std::string thrown;
  };
  // Command names and identifiers must match exactly: a small first letter, a trailing blank or
  // "Array-1" for "array-1" is already unknown. A missing key and a value of the wrong type fail
  // with different errors, and `parameters` may be absent but has to be a list when present.
  const std::vector<Case> cases = {
      {"debugArrayListCommands",
       {{"arrayIdentifier", "array-1"}},
       "invalid_argument: Unknown command: debugArrayListCommands"},
      {"GetTimingDebugInfo ", {}, "invalid_argument: Unknown command: GetTimingDebugInfo "},
      {"", {}, "invalid_argument: Unknown command: "},
      {"DebugArrayListCommands",
       {{"arrayIdentifier", "array-9"}},
       "runtime_error: Could not find array with identifier array-9"},
      {"DebugArrayListCommands",
       {{"arrayIdentifier", "Array-1"}},
       "runtime_error: Could not find array with identifier Array-1"},
      {"DebugArrayExecuteCommand",
       {{"arrayIdentifier", "array-9"}, {"command", "status"}},
       "runtime_error: Could not find array with identifier array-9"},
      {"DebugArrayListCommands", {}, "invalid_argument: ZqKeyValueList::Get() Invalid key: arrayIdentifier"},
      {"DebugArrayExecuteCommand",
       {{"command", "status"}},
       "invalid_argument: ZqKeyValueList::Get() Invalid key: arrayIdentifier"},
      {"DebugArrayExecuteCommand",
       {{"arrayIdentifier", "array-1"}},
       "invalid_argument: ZqKeyValueList::Get() Invalid key: command"},
      {"DebugArrayListCommands", {{"arrayIdentifier", 5}}, notText},
      {"DebugArrayExecuteCommand", {{"arrayIdentifier", "array-1"}, {"command", 5}}, notText},
      {"DebugArrayExecuteCommand",
       {{"arrayIdentifier", "array-1"}, {"command", "status"}, {"parameters", "x"}},
       notList},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { Handle(c.command, c.parameters); }), c.thrown) << c.command;
  }
  // The text only says `invalid_argument`, which a missing key gives too, so the specific type is
  // checked separately.
  EXPECT_THROW(Handle("Nothing"), ZqUnknownCommandError);
  EXPECT_TRUE(array->executed.empty());
}

// Both situations give the same reply, a `sessions` key with an empty list, so a caller need not
// tell them apart. The second request also carries a parameter that the command does not use.
TEST_F(ArrayDebugModuleTest, ReportsNoSessionsWithoutAProviderOrWithoutSessions) {
  const ZqKeyValueList none{{"sessions", ZqKeyValueList()}};
  EXPECT_EQ(Handle("GetBufferFillLevels"), none) << "no module fills the session provider role";
  mEngine->LoadModule("com.brellix.test.Sessions");
  EXPECT_EQ(Handle("GetBufferFillLevels", {{"ignored", 1}}), none);
}

TEST_F(ArrayDebugModuleTest, ReportsTheBufferFillLevelsOfEverySessionByKey) {
  // Loaded after the debug module, which still finds the provider when the command runs.
  mEngine->LoadModule("com.brellix.test.Sessions");
  // The three numbers are the current level, the maximum and the trigger. For "audio", 0.25, 2.0
  // and 0.5 have to come back as `fillCurrent`, `fillMax` and `fillTrigger`.
  const std::vector<StreamGroupSource::BufferFillLevel> levels = {{"audio", {0.25, 2.0, 0.5}, "sec"},
                                                                  {"video", {3.0, 10.0, 1.0}, "frames"}};
  auto playing = std::make_shared<DescribedSession>("Playback");
  // The second source has no buffers and must still get an entry of its own, with an empty list.
  auto live = LiveResourceOf(
      *playing, {std::make_shared<FillLevelSource>("live-1", levels),
                 std::make_shared<FillLevelSource>("live-2", std::vector<StreamGroupSource::BufferFillLevel>())});
  // Started five seconds ago, which gives the duration a lower bound of 5.0. The upper bound of an
  // hour is loose enough for a slow machine and still catches a duration counted from the wrong
  // origin.
  playing->SetStartTime(ZqTimestamp::Now() - 5.0);
  playing->AddSessionResource(live);
  playing->AddSessionResource(std::make_shared<FileSessionResource>());
  auto idle = std::make_shared<DescribedSession>("Idle");
  idle->SetStartTime(ZqTimestamp::Now());
  // Neither a source list nor a set-up: the session has the live resource that the report
  // requires, but nothing to read buffers from.
  idle->AddSessionResource(std::make_shared<LiveSessionResource>(nullptr, nullptr));
  // Inserted out of order, so that the check on the first key shows the sorting.
  mSessions->sessions = {{"b-playing", playing}, {"a-idle", idle}};

  // Held by value, because the reply is a temporary that ends with this statement while the
  // entries are read further down.
  const ZqKeyValueList sessions = Handle("GetBufferFillLevels").Get("sessions").GetKeyValueList();
  ASSERT_EQ(sessions.Size(), 2u);
  EXPECT_EQ(sessions.begin()->Key(), "a-idle") << "in key order";

  const ZqKeyValueList& idleEntry = sessions.Get("a-idle").GetKeyValueList();
  std::vector<std::string> keys;
  for (const auto& pair : idleEntry) {
    keys.push_back(pair.Key());
  }
  // Compares the complete list of keys, so an empty `fileBuffers` entry would fail here. The
  // playing session, which has a file resource, does get that key.
  EXPECT_EQ(keys, (std::vector<std::string>{"description", "durationInSeconds", "liveBuffers"}))
      << "a session without a file resource has no file buffers";
  EXPECT_EQ(idleEntry.Get("description").GetString(), "Idle");
  EXPECT_TRUE(idleEntry.Get("liveBuffers").GetValueList().Size() == 0u) << "no synchroniser";

  const ZqKeyValueList& entry = sessions.Get("b-playing").GetKeyValueList();
  EXPECT_GE(entry.Get("durationInSeconds").GetDouble(), 5.0);
  EXPECT_LT(entry.Get("durationInSeconds").GetDouble(), 3600.0);
  const ZqKeyValueList audio{
      {"bufferName", "audio"}, {"fillCurrent", 0.25}, {"fillMax", 2.0}, {"fillTrigger", 0.5}, {"unit", "sec"}};
  const ZqKeyValueList video{
      {"bufferName", "video"}, {"fillCurrent", 3.0}, {"fillMax", 10.0}, {"fillTrigger", 1.0}, {"unit", "frames"}};
  // The sources form a list in the order in which the session follows them, while the buffers of a
  // source are keyed by their name.
  EXPECT_EQ(entry.Get("liveBuffers").GetValueList(),
            (ZqValueList{ZqKeyValueList{{"sourceIdentifier", "live-1"},
                                        {"buffers", ZqKeyValueList{{"audio", audio}, {"video", video}}}},
                         ZqKeyValueList{{"sourceIdentifier", "live-2"}, {"buffers", ZqKeyValueList()}}}));
  EXPECT_TRUE(entry.Get("fileBuffers").GetValueList().Size() == 0u) << "a file resource without a synchroniser";
}

// An error in one session fails the whole command; no partial report comes back. The session is
// used twice, first without a live resource and then with one whose buffers collide.
TEST_F(ArrayDebugModuleTest, FailsForASessionWithoutLiveResourceOrWithTwoBuffersOfOneName) {
  mEngine->LoadModule("com.brellix.test.Sessions");
  auto session = std::make_shared<Session>();
  mSessions->sessions = {{"s", session}};
  EXPECT_EQ(ZqThrownText([&] { Handle("GetBufferFillLevels"); }),
            "invalid_argument: Session::GetSessionResource no with key: com.brellix.session.LiveSessionResource");

  // Buffers are keyed by name in the reply, so the second "audio" finds its key occupied, even
  // though the two entries are otherwise the same.
  auto live = LiveResourceOf(
      *session, {std::make_shared<FillLevelSource>("live-1", std::vector<StreamGroupSource::BufferFillLevel>{
                                                                 {"audio", {}, "sec"}, {"audio", {}, "sec"}})});
  // The provider's map shares this session, so the added resource is seen by the next command
  // without setting the map again.
  session->AddSessionResource(live);
  EXPECT_EQ(ZqThrownText([&] { Handle("GetBufferFillLevels"); }),
            "invalid_argument: ZqKeyValueList::Add() Key already occupied: audio");
}

TEST_F(ArrayDebugModuleTest, ReportsTheTimingOfTheTimeSynchronisedArraysBySerialNumber) {
  // With no arrays connected, the mode and the state of the discovery are still reported, and
  // `arrays` is an empty list.
  const ZqKeyValueList empty{
      {"arrayTimingInfo",
       ZqKeyValueList{
           {"mode", "ServerAutoSelect"}, {"state", "Idle"}, {"detectedServer", ""}, {"arrays", ZqValueList()}}}};
  EXPECT_EQ(Handle("GetTimingDebugInfo"), empty);

  FakeServiceSettings timing;
  timing.timing = true;
  // The values are the difference in seconds, the transit time in seconds and the normalised
  // adjustment, in the order in which the reply lists them.
  timing.regulation = {0.5, 0.001, -0.25};
  FakeServiceSettings later = timing;
  later.regulation = {1.0, 0.002, 0.75};
  // Made without `timing`, so it must not appear. Its serial number 0001 would sort to the front
  // if it did.
  auto [untimed, untimedConnection] = MakeServicedConnection("array-0", "0001");
  auto [second, secondConnection] = MakeServicedConnection("array-2", "2002", later);
  auto [first, firstConnection] = MakeServicedConnection("array-1", "1001", timing);
  // The discovery lists 2002 before 1001, while the reply has 1001 first: the order comes from the
  // serial number and not from the discovery.
  mDiscovery->connections = {untimedConnection, secondConnection, firstConnection};
  EXPECT_EQ(
      Handle("GetTimingDebugInfo"),
      (ZqKeyValueList{{"arrayTimingInfo",
                       ZqKeyValueList{{"mode", "ServerAutoSelect"},
                                      {"state", "Idle"},
                                      {"detectedServer", ""},
                                      {"arrays", ZqValueList{ZqKeyValueList{{"arraySerialNumber", "1001"},
                                                                            {"diffInSeconds", 0.5},
                                                                            {"currentTransitTimeInSeconds", 0.001},
                                                                            {"normalizedAdjustment", -0.25}},
                                                             ZqKeyValueList{{"arraySerialNumber", "2002"},
                                                                            {"diffInSeconds", 1.0},
                                                                            {"currentTransitTimeInSeconds", 0.002},
                                                                            {"normalizedAdjustment", 0.75}}}}}}}));
  const ArrayTimeSynchronizationData data = mModule->GetArrayTimeSynchronizationData();
  ASSERT_EQ(data.arrays.size(), 2u);
  EXPECT_EQ(data.arrays[0].arraySerialNumber, "1001");

  // Replaces the pointer while the module stays loaded; the callback hands out the new discovery
  // at the next call.
  mDiscovery = std::make_shared<FakeListingDiscovery>(ArrayDiscovery::TimeSyncMode::Disabled);
  EXPECT_EQ(mModule->GetArrayTimeSynchronizationData().mode, "Disabled");
}

// The engine's array discovery, fed directly (not started: no network, no time synchronisation).
TEST(ArrayDebugModuleDiscoveryTest, FindsOnlyActiveConnectionsOfTheArrayDiscovery) {
  auto main = std::make_unique<ConnectionTestMainModule>(false);
  main->Setup(nullptr);
  ZqEngine engine(std::move(main), false);
  const auto discovery = std::make_shared<ArrayConnections::ArrayDiscovery>(ArrayDiscovery::TimeSyncMode::Disabled);
  ArrayDebugModule module([discovery](ZqEngine&) { return discovery; });
  // Installed by hand and not registered with the engine, so the test also has to call
  // `OnModuleRemove` itself at the end.
  module.OnModuleInstall(engine);
  FakeArraySettings settings;
  FakeServiceSettings service;
  service.debugCommands = {{"status", "Read the status"}};
  service.timing = true;
  // Goes through the discovery's own entry point for a new array, so the connection is made by the
  // real code and not by the helper of the other tests.
  discovery->MicrophoneArrayAdded(std::make_shared<FakeServicedArray>(settings, service));
  ASSERT_EQ(discovery->GetConnections().size(), 1u);
  const ZqKeyValueList list{{"arrayIdentifier", settings.identifier}};
  EXPECT_EQ(module.HandleCommand("DebugArrayListCommands", list), (ZqKeyValueList{{"status", "Read the status"}}));
  const ArrayTimeSynchronizationData data = module.GetArrayTimeSynchronizationData();
  EXPECT_EQ(data.mode, "Disabled");
  EXPECT_EQ(data.state, "Idle");
  ASSERT_EQ(data.arrays.size(), 1u);
  EXPECT_EQ(data.arrays[0].arraySerialNumber, settings.serial);

  discovery->BlackListArray(settings.identifier);
  EXPECT_EQ(ZqThrownText([&] { module.HandleCommand("DebugArrayListCommands", list); }),
            "runtime_error: Could not find array with identifier " + settings.identifier)
      << "a blacklisted array is not active";
  // Waits for the connections to be cleared before the module is removed and the locals go out of
  // scope.
  discovery->ClearConnections().wait();
  module.OnModuleRemove();
}

// The system's module reads the array discovery of the source discovery module, which has none
// before it discovers arrays.
TEST(ArrayDebugModuleEngineTest, FindsNoArrayBeforeTheSourceDiscoveryDiscoversArrays) {
  auto main = std::make_unique<ConnectionTestMainModule>(false);
  main->Setup(nullptr);
  ZqEngine engine(std::move(main), false);
  // Without a callback the module uses its own way to the discovery, through the source discovery
  // module.
  auto module = std::make_unique<ArrayDebugModule>();
  ArrayDebugModule* debug = module.get();
  engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
  engine.RegisterModule(std::move(module));
  engine.LoadModule(ArrayDebugModule::kModuleId);
  EXPECT_TRUE(engine.IsModuleLoaded(SourceDiscoveryModule::kModuleId)) << "loaded as the dependency";
  EXPECT_EQ(ZqThrownText([&] {
              debug->HandleCommand("DebugArrayListCommands", {{"arrayIdentifier", "a"}});
            }),
            "runtime_error: Could not find array with identifier a");
  // Without a discovery the command for an array fails, but the timing report does not: it falls
  // back to "Disabled", "Idle" and no arrays.
  const ArrayTimeSynchronizationData data = debug->GetArrayTimeSynchronizationData();
  EXPECT_EQ(data.mode, "Disabled");
  EXPECT_EQ(data.state, "Idle");
  EXPECT_TRUE(data.arrays.empty());
}

}  // namespace

}  // namespace array_debug_module_test
