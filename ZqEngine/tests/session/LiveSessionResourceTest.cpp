/*
 * Drives a live session resource with a settable list of sources and an audio clock fired by hand,
 * and checks what it lists, synchronises and announces. SetupForSession makes the resource follow
 * the list and SessionWillTerminate ends that, so each test chooses when the session begins. A
 * maker held by the fixture hands out a fake relay when a server connection is set, and the test
 * then feeds that relay's progression to produce a known lag. Results are read back through the
 * synchronised sources, a count of change signals, command replies and the shift applied to a
 * clock block. Two tests update the list at awkward moments: from another thread, and from inside
 * a read of it.
 */
#include <core/session/LiveSessionResource.h>

#include "SessionTestSupport.h"
#include "source/query/SettableSourceList.h"

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/session/Session.h>
#include <core/source/array/ConnectedArrayDevice.h>
#include <core/source/query/SourceQueryResult.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/image/ZqColor.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <serverclient/connection/ZqTestServerRecords.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace live_session_resource_test {

namespace {

// An array whose identification diode the test reads back.
class DiodeArray : public ZqMicrophoneArray {
 public:
  explicit DiodeArray(bool led) : mLed(led) {}
  bool HasLEDControl() const override { return mLed; }
  // Records the call instead of lighting anything. The count tells a diode that was switched off
  // from one that was never touched, which the colour alone could not show for certain.
  void SetLEDColor(ZqColor color, bool flag) override {
    colour = color;
    dark = flag;
    ++sets;
  }
  // Starts at half grey, which equals none of the colours the tests expect, so a match proves that
  // a colour was set.
  ZqColor colour{0.5f, 0.5f, 0.5f, 0.5f};
  bool dark = false;
  int sets = 0;

 private:
  bool mLed;
};

// The group of an array connected to the computer.
class ConnectedArrayGroup : public FakeArrayStreamGroup, public ConnectedArrayDevice {
 public:
  // The device is shared with the test, which keeps its own pointer and reads back what the
  // resource did to the diode. The configuration may stay null when a test needs no array
  // description.
  ConnectedArrayGroup(const std::string& serial, std::shared_ptr<ZqMicrophoneArray> device,
                      std::shared_ptr<const ArrayConfiguration> configuration = nullptr)
      : FakeArrayStreamGroup(serial, std::move(configuration)), mDevice(std::move(device)), mSerial(serial) {}
  ZqKeyValueList GetInputStreamGroupAttributes() const override {
    ZqKeyValueList attributes = FakeArrayStreamGroup::GetInputStreamGroupAttributes();
    // The firmware text is derived from the serial, for example "fw-1000", so a reply that mixes
    // up two arrays shows in either field.
    attributes.Add({"ArrayFirmwareVersion", ZqValue("fw-" + mSerial)});
    return attributes;
  }
  std::shared_ptr<ZqMicrophoneArray> GetMicrophoneArray() const override { return mDevice; }

 private:
  std::shared_ptr<ZqMicrophoneArray> mDevice;
  std::string mSerial;
};

class FakeServerConnection : public ZqServerConnection {
 public:
  FakeServerConnection() : ZqServerConnection(ZqTestServerRecord("recorder")) {}
  std::string GetHostName() const override { return "recorder.local"; }
  std::string GetSessionId() const override { return "session-7"; }
};

// The relayed live source: the test drives its progression.
class FakeRelay : public ServerStreamsConnection {
 public:
  // Parameters and members share their names: the name outside the braces is the member, the one
  // moved from is the parameter.
  FakeRelay(std::string host, std::string session, std::string path)
      : host(std::move(host)), session(std::move(session)), path(std::move(path)) {}
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "relayed"; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return ZqKeyValueList(); }
  bool IsSeekable() const override { return false; }
  ZqTimestamp GetStartPosition() const override { return ZqTimestamp(); }
  ZqTimestamp GetEndPosition() const override { return ZqTimestamp(); }
  ZqTimestamp GetCurrentPosition() const override { return ZqTimestamp(); }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  void JumpToPosition(ZqTimestamp, CompletionFunction) override {}
  void Rewind() override {}
  bool HasLoop() const override { return false; }
  ZqTimestamp GetLoopStart() const override { return ZqTimestamp(); }
  ZqTimestamp GetLoopEnd() const override { return ZqTimestamp(); }
  void SetLoop(ZqTimestamp, ZqTimestamp) override {}
  void ClearLoop() override {}
  // Answers at once, so nothing that waits for data can block a test.
  bool AwaitData(ZqTimeRange, bool) override { return true; }
  bool TriggerNextAudioFrame(ZqTimeRange) override { return false; }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier>, ZqTimestamp, ZqTimestamp) override {
    return nullptr;
  }
  void Close() override { ++closes; }
  // The callback stays connected for as long as the caller holds the returned connection; Progress
  // then calls it with a time relative to now, so Progress(-0.5) reports data half a second
  // behind.
  ZqScopedConnection ConnectToTimestampProgressionSignal(std::function<void(ZqTimestamp)> callback) override {
    return ZqScopedConnection::Create(progression.connect(std::move(callback)));
  }
  // Data up to `lagSeconds` from now (negative: behind).
  void Progress(double lagSeconds) { progression(ZqTimestamp::Now() + ZqTimeInterval::Seconds(lagSeconds)); }

  std::string host, session, path;
  int starts = 0, stops = 0, closes = 0;
  ZqSignal<void(ZqTimestamp)> progression;
};

class LiveSessionResourceTest : public ::testing::Test {
 protected:
  // Fills the list before the resource exists and does not start the session, so a test can also
  // look at the resource in its state before set-up.
  void SetUp() override {
    sources->Set({rig.fixture.rig.source});
    resource = std::make_shared<LiveSessionResource>(&rig.engine, sources);
    // Connected before any set-up, so the announcement of the first list is counted too.
    changed = ZqScopedConnection::Create(resource->sourcesChangedSignal.connect([this] { ++changes; }));
  }
  void TearDown() override {
    // Also reached when a test has ended the session itself or never began it, so ending must be
    // harmless when repeated or without a set-up.
    resource->SessionWillTerminate();
    changed = ZqScopedConnection();
  }
  // Source identifiers of the synchroniser.
  std::vector<std::string> Synced() const {
    // Keeps the synchroniser's order, and the tests compare whole vectors, so a change of order
    // fails them as a missing source would.
    std::vector<std::string> identifiers;
    for (const SyncedSource& synced : resource->GetSyncedSources()) {
      identifiers.push_back(synced.source->GetUniqueIdentifier());
    }
    return identifiers;
  }
  // Fires one block of the audio clock; the resource shifts it by the returned seconds.
  double ShiftOfTrigger() {
    const ZqTimestamp start(1'000'000'000'000LL);
    rig.audioEngine->FireTrigger(StreamGroupSource::ArrayRate, ZqTimeRange(start, ZqTimeInterval(23'219'955)));
    // Subtracting the start that was fired leaves just the resource's shift: 0 would mean an
    // unchanged block, -0.25 one moved a quarter of a second back. It needs a synchroniser, so
    // call it only between set-up and the end of the session.
    return (resource->GetStreamDataSynchronizer()->GetLastTriggeredRange().GetStart() - start).GetSeconds();
  }
  std::shared_ptr<FakeRelay> Relay() {
    // The maker appends to the same vector under this lock. The newest relay is returned, or null
    // when none was made.
    std::lock_guard<std::mutex> lock(relaysMutex);
    return relays.empty() ? nullptr : relays.back();
  }

  // Declared before the resource, which holds a plain pointer to its engine; members are destroyed
  // in reverse order, so the engine outlives the resource.
  session_test::SignalPathRig rig;
  Session session;
  std::shared_ptr<SettableSourceList> sources = std::make_shared<SettableSourceList>();
  std::shared_ptr<LiveSessionResource> resource;
  std::atomic<int> changes{0};
  ZqScopedConnection changed;
  std::mutex relaysMutex;
  std::vector<std::shared_ptr<FakeRelay>> relays;
  // Declared after the mutex and the vector its function uses, so it is destroyed before them.
  ServerStreamsConnection::ScopedMaker maker{
      [this](const std::string& host, const std::string& id, const std::string& path) {
        auto relay = std::make_shared<FakeRelay>(host, id, path);
        std::lock_guard<std::mutex> lock(relaysMutex);
        relays.push_back(relay);
        return relay;
      }};
};

TEST_F(LiveSessionResourceTest, BeforeItsSessionItHasNoSynchroniserAndListsNothing) {
  // Opened before the deprecated command runs, since the warning is counted in this capture.
  ZqLogCapture log;
  EXPECT_EQ(resource->GetId(), "com.brellix.session.LiveSessionResource");
  EXPECT_EQ(resource->GetSourceName(), "com.brellix.session.LiveSessionResource");
  EXPECT_EQ(resource->GetStreamDataSynchronizer(), nullptr);
  EXPECT_TRUE(resource->GetSyncedSources().empty());
  EXPECT_EQ(resource->HandleCommand("GetConnectedSources", ZqKeyValueList()),
            (ZqKeyValueList{{"sources", ZqValueList()}}));
  EXPECT_EQ(resource->HandleCommand("GetConnectedArrays", ZqKeyValueList()),
            (ZqKeyValueList{{"arrays", ZqValueList()}}));
  EXPECT_EQ(log.Count("GetConnectArrays is deprecated, use GetConnectedSources"), 1u);
  EXPECT_EQ(resource->HandleCommand("DiodeIdentification", ZqKeyValueList{{"onoff", "enable"}}),
            (ZqKeyValueList{{"arraydiodes", ZqValueList()}}));
  // The argument is required even with no array to light: leaving it out throws instead of giving
  // the empty list.
  EXPECT_EQ(ZqThrownText([&] { resource->HandleCommand("DiodeIdentification", ZqKeyValueList()); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: onoff");
  // Command names are case-sensitive: with a small g this one is unknown, while GetCurrentTime is
  // answered below.
  EXPECT_EQ(ZqThrownText([&] { resource->HandleCommand("getCurrentTime", ZqKeyValueList()); }),
            "invalid_argument: Unknown command: getCurrentTime");
  // Taken before the command as a lower bound; the two times may be equal, hence the comparison
  // with GE.
  const ZqTimestamp before = ZqTimestamp::Now();
  EXPECT_GE(resource->HandleCommand("GetCurrentTime", ZqKeyValueList()).Get("time").GetTimeStamp(), before);
}

TEST_F(LiveSessionResourceTest, FollowsTheLiveSourcesFromItsSetUpAndAnnouncesEveryList) {
  // Set-up applies the list that is already there, so one change is announced without a further
  // Set.
  resource->SetupForSession(session);
  EXPECT_EQ(Synced(), std::vector<std::string>{"rig"});
  EXPECT_EQ(changes, 1);
  // Kept to compare the pointer later: holders of the synchroniser must not be left with a
  // replaced one when the list grows.
  const auto synchronizer = resource->GetStreamDataSynchronizer();
  sources->Set({rig.fixture.rig.source, session_test::SourceWithGroupOfType("camera", "ExternalVideoFeed")});
  EXPECT_EQ(Synced(), (std::vector<std::string>{"rig", "camera"}));
  EXPECT_EQ(resource->GetStreamDataSynchronizer(), synchronizer) << "updated in place";
  EXPECT_EQ(changes, 2);
  EXPECT_DOUBLE_EQ(ShiftOfTrigger(), -0.25) << "local audio is heard 250 ms behind the clock";

  resource->SessionWillTerminate();
  EXPECT_EQ(resource->GetStreamDataSynchronizer(), nullptr);
  // Changes the list after the end; the count staying at 2 shows that the resource no longer
  // listens to it.
  sources->Set({});
  EXPECT_EQ(changes, 2) << "no list update after the end";
  // Nothing is compared after this block: the clock firing once the synchroniser is gone must
  // simply do no harm.
  rig.audioEngine->FireTrigger(StreamGroupSource::ArrayRate, ZqTimeRange(ZqTimestamp(0LL), ZqTimeInterval(1000)));
}

// Colours go by ascending serial to arrays that have a diode: red, green, blue, yellow. "1500"
// reports "none" and uses up no colour, so "2000" still gets green, and "5000" comes fifth and
// gets none.
TEST_F(LiveSessionResourceTest, LightsTheDiodesOfConnectedArraysInSerialOrder) {
  struct Array {
    std::string serial;
    bool led;
  };
  // Given out of order; "1500" has no diode.
  const std::vector<Array> given = {{"3000", true}, {"1000", true}, {"1500", false},
                                    {"5000", true}, {"2000", true}, {"4000", true}};
  auto source = std::make_shared<FakeStreamGroupSource>("arrays");
  std::map<std::string, std::shared_ptr<DiodeArray>> devices;
  for (size_t i = 0; i < given.size(); ++i) {
    auto device = std::make_shared<DiodeArray>(given[i].led);
    devices[given[i].serial] = device;
    auto group = std::make_shared<ConnectedArrayGroup>(given[i].serial, device);
    // The index follows the order given, not the serials, so the sorted reply must come from the
    // resource's own ordering.
    group->SetGroupIndex(i);
    source->AddInputStreamGroup(group);
  }
  // A simulated array is no connected one.
  auto simulated = std::make_shared<FakeArrayStreamGroup>("0500");
  // Takes the next free index, 6. Its serial "0500" would sort first, so if it were counted "1000"
  // would turn green and every later colour would move on by one.
  simulated->SetGroupIndex(given.size());
  source->AddInputStreamGroup(simulated);
  sources->Set({source});
  resource->SetupForSession(session);

  struct Expected {
    std::string serial;
    // Empty means that the reply must have no colour key at all, which is different from the text
    // "none".
    std::optional<std::string> colour;
  };
  const std::vector<Expected> enabled = {{"1000", "red"},  {"1500", "none"},   {"2000", "green"},
                                         {"3000", "blue"}, {"4000", "yellow"}, {"5000", std::nullopt}};
  const ZqValueList entries = resource->HandleCommand("DiodeIdentification", ZqKeyValueList{{"onoff", "enable"}})
                                  .Get("arraydiodes")
                                  .GetValueList();
  // Stops the test on a wrong size, because the loop below advances the reply's iterator once for
  // each expected entry and would run past its end.
  ASSERT_EQ(entries.Size(), enabled.size());
  auto entry = entries.Begin();
  for (const Expected& e : enabled) {
    const ZqKeyValueList& list = entry->GetKeyValueList();
    EXPECT_EQ(list.Get("serial").GetString(), e.serial);
    EXPECT_EQ(list.Get("firmware").GetString(), "fw-" + e.serial);
    EXPECT_EQ(list.HasKey("color"), e.colour.has_value()) << e.serial;
    if (e.colour) {
      EXPECT_EQ(list.Get("color").GetString(), *e.colour) << e.serial;
    }
    ++entry;
  }
  EXPECT_EQ(devices["1000"]->colour, ZqColor(1, 0, 0, 1));
  EXPECT_EQ(devices["4000"]->colour, ZqColor(1, 1, 0, 1));
  EXPECT_FALSE(devices["1000"]->dark);
  // The count is checked because an array that has a diode but no colour left must not be touched,
  // not even switched off.
  EXPECT_EQ(devices["5000"]->sets, 0) << "the fifth keeps its diode";
  EXPECT_EQ(devices["1500"]->sets, 0);

  // The word is compared exactly: "Enable" with a capital turns the diodes off just as "disable"
  // does.
  for (const std::string& off : {std::string("Enable"), std::string(""), std::string("disable")}) {
    const ZqValueList dark = resource->HandleCommand("DiodeIdentification", ZqKeyValueList{{"onoff", off}})
                                 .Get("arraydiodes")
                                 .GetValueList();
    for (const ZqValue& value : dark) EXPECT_EQ(value.GetKeyValueList().Get("color").GetString(), "none") << off;
    // Switching off has no limit of four: the fifth array, left alone when the others were lit, is
    // set to black with the flag raised.
    EXPECT_EQ(devices["5000"]->colour, ZqColor(0, 0, 0, 1)) << off;
    EXPECT_TRUE(devices["5000"]->dark) << off;
  }
}

TEST_F(LiveSessionResourceTest, ListsTheConnectedSourcesOfTheTypeAsked) {
  // A description with a camera and the outline of a circle of 10 cm.
  ArrayDescription description;
  description.SetElementCount(2);
  description.SetGood(true);
  description.InitiateElement(0, ArrayDescription::MicrophoneName("M0"), 0, 0, 0, {});
  description.InitiateElement(1, ArrayDescription::MicrophoneName("M1"), 0.1f, 0, 0, {});
  ArrayDescription::Component lens;
  lens.name = "Camera";
  lens.type = ArrayDescription::Component::Camera;
  description.AddComponent(lens);
  description.SetupArrayOutline(
      ZqKeyValueList{{"outline", ZqKeyValueList{{"circle", ZqKeyValueList{{"radius", 0.1}}}}}});
  // Built after the component and the outline were added, as the group's reply is expected to
  // carry that outline.
  auto configuration = std::make_shared<const ArrayConfiguration>(description, 44100.0, 1024);
  auto array = std::make_shared<FakeStreamGroupSource>("array");
  auto arrayGroup = std::make_shared<ConnectedArrayGroup>("A1", std::make_shared<DiodeArray>(false), configuration);
  arrayGroup->SetGroupIndex(0);
  arrayGroup->AddStream("ArrayAudio");
  array->AddInputStreamGroup(arrayGroup);
  // Needed for the "arrayGroup" key in this source's reply, which is compared with this group
  // further down.
  array->SetArrayGroup(MakeArrayGroup({{"A1"}}));
  auto camera = std::make_shared<FakeStreamGroupSource>("camera");
  auto cameraGroup = std::make_shared<FakeVideoStreamGroup>("front");
  cameraGroup->SetGroupIndex(0);
  camera->AddInputStreamGroup(cameraGroup);
  auto both = std::make_shared<FakeStreamGroupSource>("both");
  both->AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>("A2"));
  both->AddInputStreamGroup(std::make_shared<FakeVideoStreamGroup>("side"));
  auto neither = session_test::SourceWithGroupOfType("omni", "OmniAudio");
  sources->Set({array, camera, both, neither});
  resource->SetupForSession(session);

  struct Case {
    // Empty leaves the argument out of the command, which must list the same sources as "*" and
    // "all".
    std::optional<std::string> type;
    std::vector<std::string> listed;
  };
  // A source is left out when one of its groups is an array or a camera of a kind not asked for.
  // "both" therefore fails "arrays" through its camera and "cameras" through its array, while
  // "omni" has neither and passes every filter. "Arrays" matches no kind, so just "omni" remains.
  const Case cases[] = {
      {std::nullopt, {"array", "camera", "both", "omni"}},
      {"*", {"array", "camera", "both", "omni"}},
      {"all", {"array", "camera", "both", "omni"}},
      {"arrays", {"array", "omni"}},
      {"cameras", {"camera", "omni"}},
      {"Arrays", {"omni"}},
  };
  for (const Case& c : cases) {
    ZqKeyValueList arguments;
    if (c.type) arguments.Add({"type", *c.type});
    const ZqValueList listed = resource->HandleCommand("GetConnectedSources", arguments).Get("sources").GetValueList();
    std::vector<std::string> identifiers;
    for (const ZqValue& value : listed)
      identifiers.push_back(value.GetKeyValueList().Get("uniqueIdentifier").GetString());
    EXPECT_EQ(identifiers, c.listed) << c.type.value_or("(none)");
  }

  // Held as a copy, not a reference, because the reply it is read from is a temporary that ends
  // with this statement.
  const ZqKeyValueList first = resource->HandleCommand("GetConnectedSources", ZqKeyValueList())
                                   .Get("sources")
                                   .GetValueList()
                                   .Begin()
                                   ->GetKeyValueList();
  std::vector<std::string> keys;
  for (const auto& pair : first) keys.push_back(pair.Key());
  // The keys are compared in sequence, so their order in the reply counts as well as their
  // presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"inputStreams", "uniqueIdentifier", "arrayGroup"}));
  EXPECT_EQ(first.Get("arrayGroup").GetKeyValueList(), array->GetArrayGroup()->AsList());
  const ZqKeyValueList& group = first.Get("inputStreams").GetValueList().Begin()->GetKeyValueList();
  // The expected attributes start from the group's own and gain the outline, which the resource
  // adds from the array description. The camera component of that description adds nothing here.
  ZqKeyValueList attributes = arrayGroup->GetInputStreamGroupAttributes();
  attributes.Add({"arrayOutline", ArrayGroup::ShapeAsList(configuration->GetArrayDescription().GetArrayOutline())});
  EXPECT_EQ(group.Get("attributes").GetKeyValueList(), attributes);
  EXPECT_EQ(group.Get("streams").GetValueList().Size(), 1u);

  // A new capture at this point counts the warning of the next command alone.
  ZqLogCapture log;
  const ZqValueList arrays =
      resource->HandleCommand("GetConnectedArrays", ZqKeyValueList()).Get("arrays").GetValueList();
  // The two are "A1" and "A2", the second from the source that also has a camera; the video and
  // omni groups do not count.
  EXPECT_EQ(arrays.Size(), 2u) << "the array groups of every source";
  EXPECT_EQ(log.Count("GetConnectArrays is deprecated, use GetConnectedSources"), 1u);
}

TEST_F(LiveSessionResourceTest, RelaysOneServerSourceShiftedByItsMeanLag) {
  resource->SetupForSession(session);
  EXPECT_EQ(resource->GetConnectionMode(), LiveSessionResource::Local);
  // The fixture's maker answers this call, so the relay exists as soon as it returns, but nothing
  // has started it yet.
  resource->SetServerConnection(std::make_shared<FakeServerConnection>());
  const auto relay = Relay();
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->host, "recorder.local");
  EXPECT_EQ(relay->session, "session-7");
  EXPECT_EQ(relay->path, "") << "the live source";
  EXPECT_EQ(resource->GetConnectionMode(), LiveSessionResource::Relayed);
  EXPECT_EQ(Synced(), std::vector<std::string>{"relayed"});
  EXPECT_EQ(relay->starts, 0) << "the relay starts when asked";
  resource->StartRelay();
  EXPECT_EQ(relay->starts, 1);

  // Without samples the shift is a fixed tenth of a second back. No clock reading enters it, so
  // the tolerance can be tight.
  EXPECT_NEAR(ShiftOfTrigger(), -0.1, 1e-9) << "no lag measured yet";
  relay->Progress(-0.5);
  relay->Progress(-0.7);
  // The lag is measured against the current time a moment after Progress took its own, so these
  // checks allow a millisecond.
  EXPECT_NEAR(resource->GetMeanRelayLagSeconds(), -0.6, 1e-3);
  // The mean lag is added to the fixed tenth: -0.5 and -0.7 average -0.6, which gives -0.7.
  EXPECT_NEAR(ShiftOfTrigger(), -0.7, 1e-3);
  // Eleven samples: the first one no longer counts.
  for (int i = 0; i < 10; ++i) relay->Progress(-0.2);
  // At most ten samples are kept. Twelve were given in all, and the last ten are all -0.2, so the
  // mean is -0.2; with the first two still counted it would be about -0.27.
  EXPECT_EQ(resource->GetRelayLagSampleCount(), 10u);
  EXPECT_NEAR(resource->GetMeanRelayLagSeconds(), -0.2, 1e-3);

  // Discovery goes on; the relay stays the one source.
  sources->Set({rig.fixture.rig.source, session_test::SourceWithGroupOfType("camera", "ExternalVideoFeed")});
  // The new list must not replace the relay among the synchronised sources, yet it is not lost:
  // its camera appears once the connection is cleared.
  EXPECT_EQ(Synced(), std::vector<std::string>{"relayed"});
  resource->StopRelay();
  EXPECT_EQ(relay->stops, 1);

  resource->ClearServerConnection();
  // Clearing the connection closes the relay itself, separately from the stop requested before.
  EXPECT_EQ(relay->closes, 1);
  EXPECT_EQ(resource->GetConnectionMode(), LiveSessionResource::Local);
  EXPECT_EQ(Synced(), (std::vector<std::string>{"rig", "camera"}));
  // The samples go with the relay, and the shift returns to the quarter second used for local
  // sources.
  EXPECT_EQ(resource->GetRelayLagSampleCount(), 0u);
  EXPECT_DOUBLE_EQ(ShiftOfTrigger(), -0.25);
}

TEST_F(LiveSessionResourceTest, ARelayThatCannotBeSetUpIsLoggedAndLeavesItLocal) {
  resource->SetupForSession(session);
  ZqLogCapture log;
  {
    // In force for this block. The exception must be caught inside SetServerConnection, as the
    // test would otherwise fail on the call below.
    ServerStreamsConnection::ScopedMaker failing(
        [](const std::string&, const std::string&, const std::string&) -> std::shared_ptr<ServerStreamsConnection> {
          throw std::runtime_error("no route to recorder.local");
        });
    resource->SetServerConnection(std::make_shared<FakeServerConnection>());
  }
  // The logged text contains the method's whole signature, so renaming it or changing its
  // parameter breaks this match and the one below.
  EXPECT_EQ(log.Count("virtual void LiveSessionResource::SetServerConnection(std::shared_ptr<ZqServerConnection>) : "
                      "no route to recorder.local"),
            1u);
  EXPECT_EQ(resource->GetConnectionMode(), LiveSessionResource::Local);
  EXPECT_EQ(Synced(), std::vector<std::string>{"rig"});
  {
    // A program without recording-server client.
    ServerStreamsConnection::ScopedMaker none{ServerStreamsConnection::Maker()};
    // With an empty maker there is nothing to call; this must end like a failed connection, logged
    // and still local, with the text of kNoClient as the reason.
    resource->SetServerConnection(std::make_shared<FakeServerConnection>());
  }
  EXPECT_EQ(
      log.Count(
          std::string("virtual void LiveSessionResource::SetServerConnection(std::shared_ptr<ZqServerConnection>) : ") +
          ServerStreamsConnection::kNoClient),
      1u);
  EXPECT_EQ(resource->GetConnectionMode(), LiveSessionResource::Local);
}

TEST_F(LiveSessionResourceTest, AfterItsSessionTheRelayStillChangesButNothingIsSynchronised) {
  resource->SetupForSession(session);
  resource->SessionWillTerminate();
  // The connection mode belongs to the resource, not to its session, so it still switches to
  // relayed and back while the synchroniser stays null throughout.
  resource->SetServerConnection(std::make_shared<FakeServerConnection>());
  EXPECT_EQ(resource->GetConnectionMode(), LiveSessionResource::Relayed);
  EXPECT_EQ(resource->GetStreamDataSynchronizer(), nullptr);
  resource->ClearServerConnection();
  EXPECT_EQ(resource->GetConnectionMode(), LiveSessionResource::Local);
  EXPECT_EQ(resource->GetStreamDataSynchronizer(), nullptr);
}

// The audio clock and the discovery run while the session ends: afterwards no handler runs.
TEST_F(LiveSessionResourceTest, EndingTheSessionWhileTheClockAndTheDiscoveryRunIsSafe) {
  resource->SetupForSession(session);
  std::atomic<bool> stop{false};
  std::thread clock([&] {
    for (long long block = 0; !stop; ++block) {
      // Each block starts where the previous one ended, as block number times block length, so the
      // clock runs on without gaps.
      rig.audioEngine->FireTrigger(StreamGroupSource::ArrayRate,
                                   ZqTimeRange(ZqTimestamp(block * 23'219'955LL), ZqTimeInterval(23'219'955)));
    }
  });
  std::thread discovery([&] {
    while (!stop) {
      // Sets the same list again and again; each update is announced even though its content is
      // unchanged, which is what drives the count up.
      sources->Set({rig.fixture.rig.source});
    }
  });
  // Waits for twenty announcements so that the session ends in the middle of steady updates, not
  // before the threads have got going.
  ASSERT_TRUE(ZqWaitUntil([&] { return changes >= 20; }));
  resource->SessionWillTerminate();
  // Read after the end has returned but while both threads still run. They are stopped later, so a
  // list handler still at work would raise the count past this value and fail the last check.
  const int after = changes;
  EXPECT_EQ(resource->GetStreamDataSynchronizer(), nullptr);
  stop = true;
  clock.join();
  discovery.join();
  EXPECT_EQ(changes, after) << "no list update once the session ended";
}

// A query result that changes once right after it is read, as the discovery does when it finds
// a camera at that moment.
class ChangingSourceList : public SettableSourceList {
 public:
  // Reads the old list first, then runs the change, and still returns the old one, so the caller
  // applies a list that is already out of date. The hook is emptied before it is called, so a
  // further read caused by the change does not run it again.
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override {
    auto sources = SettableSourceList::GetStreamGroupSources();
    if (auto change = std::exchange(afterNextRead, nullptr)) change();
    return sources;
  }
  // Mutable because the read that empties it is a const method.
  mutable std::function<void()> afterNextRead;
};

// The list is updated while an older read of it is still being applied: the synchroniser ends
// with the newer list, and each list is announced.
TEST_F(LiveSessionResourceTest, AListUpdatedWhileAnOlderOneIsAppliedEndsAsTheSynchronisedList) {
  const auto list = std::make_shared<ChangingSourceList>();
  const auto camera = session_test::SourceWithGroupOfType("camera", "ExternalVideoFeed");
  list->Set({rig.fixture.rig.source});
  // A resource of its own on the changing list; the fixture's one stays without a session in this
  // test.
  const auto live = std::make_shared<LiveSessionResource>(&rig.engine, list);
  int announced = 0;
  const ZqScopedConnection counted =
      ZqScopedConnection::Create(live->sourcesChangedSignal.connect([&] { ++announced; }));
  // Captures the list as a plain pointer: the function is stored in that same list, and a shared
  // pointer would make it keep itself alive.
  list->afterNextRead = [list = list.get(), &camera, this] { list->Set({rig.fixture.rig.source, camera}); };

  // Set-up reads the list with "rig" alone, and the hook sets "rig" and "camera" before that read
  // returns. The older result must not overwrite the newer one, and both are announced, hence the
  // count of 2.
  live->SetupForSession(session);
  std::vector<std::string> synced;
  for (const SyncedSource& source : live->GetSyncedSources()) synced.push_back(source.source->GetUniqueIdentifier());
  EXPECT_EQ(synced, (std::vector<std::string>{"rig", "camera"}));
  EXPECT_EQ(announced, 2);
  // Ended here because TearDown ends the fixture's resource and knows nothing of this one.
  live->SessionWillTerminate();
}

}  // namespace

}  // namespace live_session_resource_test
