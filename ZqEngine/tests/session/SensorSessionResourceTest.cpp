// The session's pulse-sensor averages: one averager per configured sensor of every array of the
// selected main source, fed from the array's sensor stream, rebuilt when the selection or a local
// live array's settings change.
#include <core/session/SensorSessionResource.h>

#include "SensorStreamFakes.h"
#include "SessionTestSupport.h"
#include "sensor/PulseSensorBlocks.h"
#include "source/query/SettableSourceList.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/sensor/SensorAverager.h>
#include <core/sensor/SensorParameterSource.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>

#include <modules/arrayconnection/ArraySensorReceiver.h>

#include <zqf/array/description/ZqArraySensorStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <serverclient/connection/ZqTestServerRecords.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sensor_session_resource_test {

namespace {

using pulse_test::Counters;
using pulse_test::PulseBlock;
using pulse_test::PulseInput;
using sensor_session_test::ArrayWith;
using sensor_session_test::GroupWithStreams;
using sensor_session_test::PublishAndDeliver;
using sensor_session_test::PulseSensorStream;
using sensor_session_test::SourceOf;

constexpr const char* kFile = "com.brellix.session.FileSessionResource";
constexpr const char* kLive = LiveSessionResource::kResourceKey;
constexpr long long kMs = 1000000LL;

// One "SensorKeys" entry.
ZqValue Keys(int id, const std::string& type, double pulsesPerRound, double averageSeconds) {
  return ZqValue(ZqKeyValueList{{"SensorId", ZqValue(id)},
                                {"SensorType", ZqValue(type)},
                                {"SensorPulsesPerRound", ZqValue(pulsesPerRound)},
                                {"SensorPulsesAverageTime", ZqValue(averageSeconds)}});
}

// A started session with the signal path, the live resource over the test's live sources, a
// stand-in for the file playback over the test's recording, and the sensor resource.
class SensorSessionResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::shared_ptr<SessionResource>& resource :
         std::vector<std::shared_ptr<SessionResource>>{signalPath, live, file, sensors}) {
      session.AddSessionResource(resource);
    }
    signalPath->AddResource(live);
    signalPath->AddResource(file);
  }
  void TearDown() override { session.Stop(); }

  // The live sources and the played recording; then the session starts.
  void Start(std::vector<std::shared_ptr<StreamGroupSource>> liveList,
             std::vector<std::shared_ptr<StreamGroupSource>> recording) {
    liveSources->Set(std::move(liveList));
    file->SetSources(std::move(recording));
    session.Start();
  }
  void Select(const std::string& resource) {
    signalPath->HandleCommand("SetResource",
                              ZqKeyValueList{{"resource", ZqValue(resource)}, {"streamGroupSourceIdentifier", "*"}});
  }
  std::shared_ptr<const SensorDescription::SensorInstance> Input(uint16_t id) const {
    return PulseInput(description, id);
  }

  std::shared_ptr<const SensorDescription> description = pulse_test::PulseDescription();
  session_test::SignalPathRig rig;
  Session session;
  std::shared_ptr<SettableSourceList> liveSources = std::make_shared<SettableSourceList>();
  std::shared_ptr<SignalPathSessionResource> signalPath = std::make_shared<SignalPathSessionResource>(&rig.engine);
  std::shared_ptr<LiveSessionResource> live = std::make_shared<LiveSessionResource>(&rig.engine, liveSources);
  std::shared_ptr<session_test::FakeSelectableSource> file =
      std::make_shared<session_test::FakeSelectableSource>(kFile, StreamDataSynchronizer::Create({}));
  std::shared_ptr<SensorSessionResource> sensors = std::make_shared<SensorSessionResource>();
};

TEST_F(SensorSessionResourceTest, BeforeAnySelectionItHasNoAveragersAndKnowsNoCommand) {
  EXPECT_EQ(sensors->GetId(), "com.brellix.session.SensorSessionResource");
  EXPECT_EQ(sensors->GetSelectedSource(), "SourceNone");
  EXPECT_EQ(sensors->GetSensorAveragerFor("", Input(1)), nullptr);
  EXPECT_EQ(sensors->GetSensorAveragerFor("A1", Input(1)), nullptr);
  EXPECT_EQ(ZqThrownText([&] { sensors->HandleCommand("GetSensorAverager", ZqKeyValueList()); }),
            "invalid_argument: Unknown command: GetSensorAverager");
  sensors->SetParameterForSerial("", Input(1), "SensorPulsesPerRound", ZqValue(2.0));
}

TEST_F(SensorSessionResourceTest, AveragesEachConfiguredSensorOfThePlayedRecordingFromItsStream) {
  const auto stream = std::make_shared<PulseSensorStream>(
      ZqValueList{Keys(1, "SensorTypeRpm", 2.0, 0.1), Keys(2, "SensorTypeKmh", 1.0, 1.0)});
  Start({}, {SourceOf("recording", {ArrayWith("A1", stream)})});
  Select(kFile);
  EXPECT_EQ(sensors->GetSelectedSource(), kFile);

  const std::shared_ptr<SensorAverager> rpm = sensors->GetSensorAveragerFor("A1", Input(1));
  const std::shared_ptr<SensorAverager> speed = sensors->GetSensorAveragerFor("A1", Input(2));
  ASSERT_NE(rpm, nullptr);
  ASSERT_NE(speed, nullptr);
  EXPECT_NE(rpm, speed);
  EXPECT_EQ(rpm->GetRoundsDescription(), "Pulses per round");
  EXPECT_DOUBLE_EQ(rpm->GetSecondsToAverage(), 0.1);
  EXPECT_EQ(speed->GetRoundsDescription(), "Hz per Km/h");
  EXPECT_EQ(sensors->GetSensorAveragerFor("", Input(1)), rpm) << "an empty serial asks the first array";

  // 20 pulses in 100 ms at 2 pulses per round: 6000 rev/min; input 2 counts 5 per 100 ms.
  stream->Feed(1000 * kMs, {{1, 100}, {2, 10}});
  stream->Feed(1100 * kMs, {{1, 120}, {2, 15}});
  EXPECT_DOUBLE_EQ(rpm->GetValue(), 6000.0);
  EXPECT_DOUBLE_EQ(speed->GetValue(), 3000.0);
  EXPECT_EQ(rpm->GetTimestampValue(), ZqTimestamp(1100 * kMs));
}

TEST_F(SensorSessionResourceTest, OnlyArraysWithASensorStreamDescriptionAndSettingsGetAverages) {
  using Streams = std::vector<std::shared_ptr<BlockInputStream>>;
  const ZqValueList one{Keys(1, "SensorTypeRpm", 1.0, 1.0)};
  const auto first = std::make_shared<PulseSensorStream>(one);
  const auto second = std::make_shared<PulseSensorStream>(
      ZqValueList{Keys(1, "SensorTypeMph", 1.0, 1.0), Keys(2, "SensorTypeRpm", 1.0, 1.0)});
  Start({}, {SourceOf("recording",
                      {std::make_shared<GroupWithStreams>(
                           std::nullopt, Streams{std::make_shared<PulseSensorStream>(one)}, "OmniAudio"),
                       ArrayWith("first", first), ArrayWith("bare", std::make_shared<PulseSensorStream>(std::nullopt)),
                       ArrayWith("undescribed", std::make_shared<PulseSensorStream>(one, false)),
                       std::make_shared<GroupWithStreams>("streamless", Streams{}),
                       ArrayWith("unmatched",
                                 std::make_shared<PulseSensorStream>(ZqValueList{
                                     Keys(7, "SensorTypeRpm", 1.0, 1.0), Keys(2, "SensorTypeTemperature", 1.0, 1.0)})),
                       ArrayWith("second", second)})});
  Select(kFile);

  struct Case {
    const char* serial;
    uint16_t input;
    const char* expected;  // "none", "averager" or "out_of_range"
  };
  const std::vector<Case> cases = {
      {"first", 1, "averager"},
      {"first", 2, "out_of_range"},  // known array, sensor without averager
      {"", 1, "averager"},
      {"", 2, "none"},  // the first array only, and no failure
      {"second", 1, "averager"},
      {"second", 2, "averager"},
      {"bare", 1, "none"},  // no "SensorKeys": no entry at all
      {"undescribed", 1, "none"},
      {"streamless", 1, "none"},
      {"unmatched", 2, "out_of_range"},  // an entry, but no averager: no input 7, no such type
      {"unknown", 1, "none"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = sensors->GetSensorAveragerFor(c.serial, Input(c.input)) ? "averager" : "none";
    } catch (const std::out_of_range&) {
      got = "out_of_range";
    }
    EXPECT_EQ(got, c.expected) << "array '" << c.serial << "' input " << c.input;
  }
  EXPECT_EQ(sensors->GetSensorAveragerFor("first", Input(1)), sensors->GetSensorAveragerFor("", Input(1)));
  EXPECT_NE(sensors->GetSensorAveragerFor("first", Input(1)), sensors->GetSensorAveragerFor("second", Input(1)));
  EXPECT_EQ(sensors->GetSensorAveragerFor("second", Input(1))->GetRoundsDescription(), "Hz per mph");
}

TEST_F(SensorSessionResourceTest, ALaterEntryOfTheSameSensorReplacesTheEarlierAverager) {
  const auto stream = std::make_shared<PulseSensorStream>(
      ZqValueList{Keys(1, "SensorTypeRpm", 1.0, 1.0), Keys(1, "SensorTypeKmh", 1.0, 2.0)});
  Start({}, {SourceOf("recording", {ArrayWith("A1", stream)})});
  Select(kFile);
  const auto averager = sensors->GetSensorAveragerFor("A1", Input(1));
  ASSERT_NE(averager, nullptr);
  EXPECT_EQ(averager->GetRoundsDescription(), "Hz per Km/h");
  EXPECT_DOUBLE_EQ(averager->GetSecondsToAverage(), 2.0);
}

TEST_F(SensorSessionResourceTest, SwitchingFromTheLiveArrayToARecordingFeedsOnlyTheRecordingsAverager) {
  const ZqValueList keys{Keys(1, "SensorTypeRpm", 1.0, 0.1)};
  const auto liveStream = std::make_shared<PulseSensorStream>(keys);
  const auto fileStream = std::make_shared<PulseSensorStream>(keys);
  Start({SourceOf("live", {ArrayWith("L1", liveStream)})}, {SourceOf("recording", {ArrayWith("F1", fileStream)})});
  Select(kLive);
  const auto liveAverager = sensors->GetSensorAveragerFor("L1", Input(1));
  ASSERT_NE(liveAverager, nullptr);
  // The first reading primes, the second gives a rate.
  liveStream->Feed(100 * kMs, {{1, 5}});
  liveStream->Feed(200 * kMs, {{1, 15}});
  EXPECT_DOUBLE_EQ(liveAverager->GetValue(), 6000.0);

  Select(kFile);
  EXPECT_EQ(sensors->GetSelectedSource(), kFile);
  EXPECT_EQ(sensors->GetSensorAveragerFor("L1", Input(1)), nullptr);
  const auto fileAverager = sensors->GetSensorAveragerFor("F1", Input(1));
  ASSERT_NE(fileAverager, nullptr);
  liveStream->Feed(300 * kMs, {{1, 45}});
  fileStream->Feed(100 * kMs, {{1, 5}});
  fileStream->Feed(200 * kMs, {{1, 10}});
  EXPECT_DOUBLE_EQ(liveAverager->GetValue(), 6000.0) << "the view's copy of the live averager is fed no more";
  EXPECT_DOUBLE_EQ(fileAverager->GetValue(), 3000.0);

  Select("SourceNone");
  EXPECT_EQ(sensors->GetSelectedSource(), "SourceNone");
  EXPECT_EQ(sensors->GetSensorAveragerFor("", Input(1)), nullptr);
}

TEST_F(SensorSessionResourceTest, ASettingOfALocalLiveArrayRebuildsItsAveragersAtOnce) {
  const auto stream = std::make_shared<PulseSensorStream>(
      ZqValueList{Keys(1, "SensorTypeRpm", 1.0, 0.1), Keys(2, "SensorTypeRpm", 1.0, 0.1)});
  const auto other = std::make_shared<PulseSensorStream>(ZqValueList{Keys(1, "SensorTypeRpm", 1.0, 0.1)});
  Start({SourceOf("live", {ArrayWith("L1", stream), ArrayWith("L2", other)})}, {});
  Select(kLive);
  const auto before = sensors->GetSensorAveragerFor("L1", Input(1));
  ASSERT_NE(before, nullptr);

  // An empty serial changes the first array.
  sensors->SetParameterForSerial("", Input(1), "SensorPulsesPerRound", ZqValue(4.0));
  EXPECT_EQ(stream->changes, 1);
  const auto after = sensors->GetSensorAveragerFor("L1", Input(1));
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  stream->Feed(100 * kMs, {{1, 10}});
  stream->Feed(200 * kMs, {{1, 50}});
  EXPECT_DOUBLE_EQ(after->GetValue(), 6000.0) << "40 pulses in 100 ms at 4 per round";
  EXPECT_DOUBLE_EQ(before->GetValue(), 0.0) << "the replaced averager is fed no more";

  sensors->SetParameterForSerial("L2", Input(1), "SensorType", ZqValue(std::string("SensorTypeMph")));
  EXPECT_EQ(other->changes, 1);
  EXPECT_EQ(sensors->GetSensorAveragerFor("L2", Input(1))->GetRoundsDescription(), "Hz per mph");
  // A setting that makes no averager leaves the array's entry without one.
  sensors->SetParameterForSerial("L1", Input(2), "SensorType", ZqValue(std::string("SensorTypeNone")));
  EXPECT_THROW(sensors->GetSensorAveragerFor("L1", Input(2)), std::out_of_range);
  EXPECT_NE(sensors->GetSensorAveragerFor("L1", Input(1)), nullptr);

  sensors->SetParameterForSerial("L9", Input(1), "SensorPulsesPerRound", ZqValue(8.0));
  EXPECT_EQ(stream->changes + other->changes, 3) << "no array of that serial";
}

TEST_F(SensorSessionResourceTest, WhileARecordingIsSelectedSettingsAreNeitherChangedNorFollowed) {
  const auto stream = std::make_shared<PulseSensorStream>(ZqValueList{Keys(1, "SensorTypeRpm", 1.0, 0.1)});
  Start({}, {SourceOf("recording", {ArrayWith("F1", stream)})});
  Select(kFile);
  const auto averager = sensors->GetSensorAveragerFor("F1", Input(1));
  ASSERT_NE(averager, nullptr);
  sensors->SetParameterForSerial("F1", Input(1), "SensorPulsesPerRound", ZqValue(4.0));
  sensors->SetParameterForSerial("", Input(1), "SensorPulsesPerRound", ZqValue(4.0));
  EXPECT_EQ(stream->changes, 0);
  // A change the stream announces itself does not rebuild for a recording.
  stream->SetSensorParameter(Input(1), "SensorPulsesPerRound", ZqValue(4.0));
  EXPECT_EQ(sensors->GetSensorAveragerFor("F1", Input(1)), averager);
}

TEST_F(SensorSessionResourceTest, AfterTheSessionEndsNoSelectionRebuildsAndTheStreamsAreLeft) {
  const ZqValueList keys{Keys(1, "SensorTypeRpm", 1.0, 0.1)};
  const auto liveStream = std::make_shared<PulseSensorStream>(keys);
  const auto fileStream = std::make_shared<PulseSensorStream>(keys);
  Start({SourceOf("live", {ArrayWith("L1", liveStream)})}, {SourceOf("recording", {ArrayWith("F1", fileStream)})});
  Select(kFile);
  const auto averager = sensors->GetSensorAveragerFor("F1", Input(1));
  ASSERT_NE(averager, nullptr);

  sensors->SessionWillTerminate();
  Select(kLive);
  EXPECT_EQ(sensors->GetSelectedSource(), kFile);
  EXPECT_EQ(sensors->GetSensorAveragerFor("F1", Input(1)), averager) << "consumers and averagers stay";
  EXPECT_EQ(sensors->GetSensorAveragerFor("L1", Input(1)), nullptr);
  fileStream->Feed(100 * kMs, {{1, 5}});
  fileStream->Feed(200 * kMs, {{1, 15}});
  EXPECT_DOUBLE_EQ(averager->GetValue(), 6000.0);

  sensors->SessionDidTerminate();
  EXPECT_EQ(sensors->GetSensorAveragerFor("", Input(1)), nullptr);
  fileStream->Feed(300 * kMs, {{1, 45}});
  EXPECT_DOUBLE_EQ(averager->GetValue(), 6000.0) << "detached";
}

TEST_F(SensorSessionResourceTest, AResourceGoneBeforeItsSessionEndedLeavesNoConsumerOnTheStreams) {
  const auto stream = std::make_shared<PulseSensorStream>(ZqValueList{Keys(1, "SensorTypeRpm", 1.0, 0.1)});
  Start({}, {SourceOf("recording", {ArrayWith("F1", stream)})});
  auto early = std::make_shared<SensorSessionResource>();
  early->SetupForSession(session);
  Select(kFile);
  const auto averager = early->GetSensorAveragerFor("F1", Input(1));
  ASSERT_NE(averager, nullptr);
  early.reset();
  // The stream outlives the resource: its blocks must not reach a destroyed consumer.
  stream->Feed(100 * kMs, {{1, 5}});
  stream->Feed(200 * kMs, {{1, 15}});
  EXPECT_DOUBLE_EQ(averager->GetValue(), 0.0);
  EXPECT_DOUBLE_EQ(sensors->GetSensorAveragerFor("F1", Input(1))->GetValue(), 6000.0);
}

TEST_F(SensorSessionResourceTest, ABrokenChangeOrGroupFailsWithTheListsErrorAndKeepsWhatWasBuilt) {
  const ZqValueList keys{Keys(1, "SensorTypeRpm", 1.0, 0.1)};
  const auto serialless = std::make_shared<GroupWithStreams>(
      std::nullopt, std::vector<std::shared_ptr<BlockInputStream>>{std::make_shared<PulseSensorStream>(keys)});
  Start({}, {SourceOf("recording", {ArrayWith("A1", std::make_shared<PulseSensorStream>(keys)), serialless,
                                    ArrayWith("A3", std::make_shared<PulseSensorStream>(keys))})});
  signalPath->SelectResource(kFile, "*", nullptr);

  EXPECT_EQ(ZqThrownText([&] {
              sensors->SourceChanged(ZqKeyValueList{{"selectedsource", ZqValue(kFile)}});
            }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: ArraySerial");
  EXPECT_NE(sensors->GetSensorAveragerFor("A1", Input(1)), nullptr) << "built before the failure";
  EXPECT_EQ(sensors->GetSensorAveragerFor("A3", Input(1)), nullptr);

  EXPECT_EQ(ZqThrownText([&] { sensors->SourceChanged(ZqKeyValueList()); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: selectedsource");
  EXPECT_EQ(sensors->GetSensorAveragerFor("A1", Input(1)), nullptr) << "emptied first";
  EXPECT_NE(ZqThrownText([&] {
              sensors->SourceChanged(ZqKeyValueList{{"selectedsource", ZqValue(3)}});
            }),
            kZqNothingThrown);

  // A "SensorKeys" entry that lacks a key fails the same way.
  const auto partial = std::make_shared<PulseSensorStream>(
      ZqValueList{ZqValue(ZqKeyValueList{{"SensorId", ZqValue(1)}, {"SensorType", ZqValue("SensorTypeRpm")}})});
  file->SetSources({SourceOf("recording", {ArrayWith("A1", partial)})});
  EXPECT_EQ(ZqThrownText([&] {
              sensors->SourceChanged(ZqKeyValueList{{"selectedsource", ZqValue(kFile)}});
            }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: SensorPulsesPerRound");
}

class FakeServerConnection : public ZqServerConnection {
 public:
  FakeServerConnection() : ZqServerConnection(ZqTestServerRecord("recorder")) {}
  std::string GetHostName() const override { return "recorder.local"; }
  std::string GetSessionId() const override { return "session-7"; }
};

// A recording server's live source, relayed: one array with the test's sensor stream.
class RelayedArray : public ServerStreamsConnection {
 public:
  explicit RelayedArray(std::shared_ptr<InputStreamGroup> group) { AddInputStreamGroup(std::move(group)); }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "relayed"; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return ZqKeyValueList(); }
  bool IsSeekable() const override { return false; }
  ZqTimestamp GetStartPosition() const override { return ZqTimestamp(); }
  ZqTimestamp GetEndPosition() const override { return ZqTimestamp(); }
  ZqTimestamp GetCurrentPosition() const override { return ZqTimestamp(); }
  void Start() override {}
  void Stop() override {}
  void JumpToPosition(ZqTimestamp, CompletionFunction) override {}
  void Rewind() override {}
  bool HasLoop() const override { return false; }
  ZqTimestamp GetLoopStart() const override { return ZqTimestamp(); }
  ZqTimestamp GetLoopEnd() const override { return ZqTimestamp(); }
  void SetLoop(ZqTimestamp, ZqTimestamp) override {}
  void ClearLoop() override {}
  bool AwaitData(ZqTimeRange, bool) override { return true; }
  bool TriggerNextAudioFrame(ZqTimeRange) override { return false; }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier>, ZqTimestamp, ZqTimestamp) override {
    return nullptr;
  }
  void Close() override {}
  ZqScopedConnection ConnectToTimestampProgressionSignal(std::function<void(ZqTimestamp)>) override { return {}; }
};

TEST_F(SensorSessionResourceTest, ARelayedLiveArrayIsAveragedButItsAnnouncedSettingsAreNotFollowed) {
  const auto stream = std::make_shared<PulseSensorStream>(ZqValueList{Keys(1, "SensorTypeRpm", 1.0, 0.1)});
  ServerStreamsConnection::ScopedMaker maker([&](const std::string&, const std::string&, const std::string&) {
    return std::make_shared<RelayedArray>(ArrayWith("R1", stream));
  });
  Start({}, {});
  live->SetServerConnection(std::make_shared<FakeServerConnection>());
  ASSERT_EQ(live->GetConnectionMode(), LiveSessionResource::Relayed);
  Select(kLive);
  const auto averager = sensors->GetSensorAveragerFor("R1", Input(1));
  ASSERT_NE(averager, nullptr);
  stream->Feed(100 * kMs, {{1, 5}});
  stream->Feed(200 * kMs, {{1, 15}});
  EXPECT_DOUBLE_EQ(averager->GetValue(), 6000.0);

  sensors->SetParameterForSerial("R1", Input(1), "SensorPulsesPerRound", ZqValue(4.0));
  EXPECT_EQ(stream->changes, 1) << "the setting is passed on";
  EXPECT_EQ(sensors->GetSensorAveragerFor("R1", Input(1)), averager) << "but no rebuild follows";
  live->ClearServerConnection();
}

// The sensor data of a connected array as its driver delivers them: the blocks the test queues.
class QueuedSensorStream : public ZqArraySensorStream {
 public:
  std::shared_ptr<SensorDescription> GetSensorDescription() const override {
    return std::make_shared<SensorDescription>(ArrayDescription());
  }
  void SetupStream() override {}
  void TeardownStream() override {}
  void ReadNextSensorBlock() override {
    std::unique_lock<std::mutex> lock(mMutex);
    mQueued.wait_for(lock, std::chrono::milliseconds(20), [this] { return !mBlocks.empty(); });
    if (mBlocks.empty()) return;
    auto next = std::move(mBlocks.front());
    mBlocks.pop_front();
    lock.unlock();
    PublishSensorBlock(next.first, next.second);
  }
  // The packed counters as the array sends them.
  void Queue(long long timestampNs, const Counters& counters) {
    std::shared_ptr<ZqDataBlock> payload = pulse_test::PulsePayload(counters);
    std::lock_guard<std::mutex> lock(mMutex);
    mBlocks.emplace_back(ZqTimestamp(timestampNs), std::move(payload));
    mQueued.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mQueued;
  std::deque<std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>> mBlocks;
};

TEST_F(SensorSessionResourceTest, AConnectedArraysSensorReceiverIsAveragedAndItsSettingsChanged) {
  ZqScopedXdgFolders folders;  // where the receiver keeps the array's settings
  const auto driver = std::make_shared<QueuedSensorStream>();
  const auto receiver = std::make_shared<ArraySensorReceiver>(StreamIdentifier{0, 1}, driver, "3001");
  Start({SourceOf("live", {std::make_shared<GroupWithStreams>(
                              "3001", std::vector<std::shared_ptr<BlockInputStream>>{receiver})})},
        {});
  Select(kLive);
  const auto first = sensors->GetSensorAveragerFor("3001", Input(2));
  ASSERT_NE(first, nullptr);
  EXPECT_DOUBLE_EQ(first->GetSecondsToAverage(), 1.0) << "the receiver's default";

  sensors->SetParameterForSerial("3001", Input(2), "SensorPulsesAverageTime", ZqValue(0.5));
  const auto averager = sensors->GetSensorAveragerFor("3001", Input(2));
  ASSERT_NE(averager, nullptr);
  EXPECT_DOUBLE_EQ(averager->GetSecondsToAverage(), 0.5);

  receiver->StartSensorReceiving();
  driver->Queue(100 * kMs, {{1, 0}, {2, 10}});
  driver->Queue(200 * kMs, {{1, 0}, {2, 40}});
  EXPECT_TRUE(ZqWaitUntil([&] { return averager->GetValue() == 18000.0; })) << averager->GetValue();
  receiver->StopSensorReceiving();
}

}  // namespace

}  // namespace sensor_session_resource_test
