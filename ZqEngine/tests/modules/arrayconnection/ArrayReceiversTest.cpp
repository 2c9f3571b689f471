/*
 * Tests the receivers that turn an array's sensor and position input into engine streams. The
 * sensor tests put a receiver on a fake stream and an in-memory store; the store outlives a single
 * receiver, so settings written by one can be read by the next with the same serial. Blocks are
 * queued in the fake stream, delivered to a subscriber and awaited under a lock. Failures are
 * injected through the stream or the store and compared as exception type and text.
 */
#include <modules/arrayconnection/ArraySensorReceiver.h>
#include <modules/arrayconnection/GeoPositionReceiver.h>

#include <core/store/keyvalue/ZqKeyValuePersistentStore.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geopos/ZqPositionStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "FakeConnectedArray.h"
#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace array_receivers_test {

namespace {

// Lists kept in memory; a store that refuses writes when asked.
class MemoryStore : public ZqKeyValuePersistentStore {
 public:
  // An unknown name throws, which keeps it apart from a list that was stored empty;
  // LoadWithDefault answers the same situation with the caller's default.
  ZqKeyValueList Load(const std::string& name) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mLists.find(name);
    if (found == mLists.end()) {
      throw ZqKeyNotFoundException("no list " + name);
    }
    return found->second;
  }
  ZqKeyValueList LoadWithDefault(const std::string& name, ZqKeyValueList defaultList) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    auto found = mLists.find(name);
    return found == mLists.end() ? defaultList : found->second;
  }
  void Store(const std::string& name, ZqKeyValueList list) override {
    // Refused before the map is touched, so a list stored earlier under the name stays as it was.
    if (refuseWrites) {
      throw std::runtime_error("disk full");
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mLists[name] = std::move(list);
  }
  void Erase(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mLists.erase(name);
  }
  bool Has(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLists.count(name) != 0;
  }

  bool refuseWrites = false;

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mMutex;
  std::map<std::string, ZqKeyValueList> mLists;
};

// The legacy layout: two external inputs, instances 1 and 2.
std::shared_ptr<SensorDescription> PulseSensors() { return std::make_shared<SensorDescription>(ArrayDescription()); }

// Reads the settings through the published attributes, the way a user of the stream sees them, and
// not from the store.
ZqValueList SensorKeysOf(const ArraySensorReceiver& receiver) {
  return receiver.GetBlockInputStreamAttributes().Get("SensorKeys").GetValueList();
}

// The complete entry a sensor is expected to have. Only the id and the pulses per round vary
// between the tests; the type and the average time stand for unchanged defaults.
ZqKeyValueList SensorKeysEntry(int id, double pulsesPerRound) {
  return ZqKeyValueList({{"SensorId", ZqValue(id)},
                         {"SensorType", ZqValue("SensorTypeRpm")},
                         {"SensorPulsesPerRound", ZqValue(pulsesPerRound)},
                         {"SensorPulsesAverageTime", ZqValue(1.0)}});
}

// GoogleTest builds a new fixture for each test, so the set-up counts start again and the store is
// empty. Receivers within one test share both objects.
class ArraySensorReceiverTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSensorStream> mStream = std::make_shared<FakeSensorStream>(PulseSensors());
  std::shared_ptr<MemoryStore> mStore = std::make_shared<MemoryStore>();
};

// A refused call must not reach the stream: after the second start there is still one set-up, and
// after the second stop still one teardown. The final count of two comes from the two stops that
// succeeded.
TEST_F(ArraySensorReceiverTest, StartsAndStopsOnceEach) {
  ArraySensorReceiver receiver(StreamIdentifier{3, 1}, mStream, "1001", mStore);
  EXPECT_EQ(ZqThrownText([&] { receiver.StopSensorReceiving(); }), "runtime_error: thread already stopped");
  receiver.StartSensorReceiving();
  EXPECT_TRUE(receiver.IsReceiving());
  EXPECT_EQ(ZqThrownText([&] { receiver.StartSensorReceiving(); }), "runtime_error: thread already started");
  EXPECT_EQ(mStream->blocks.SetUps(), 1);
  receiver.StopSensorReceiving();
  EXPECT_FALSE(receiver.IsReceiving());
  EXPECT_EQ(mStream->blocks.Teardowns(), 1);
  EXPECT_EQ(ZqThrownText([&] { receiver.StopSensorReceiving(); }), "runtime_error: thread already stopped");
  // Receiving again works.
  receiver.StartSensorReceiving();
  receiver.StopSensorReceiving();
  EXPECT_EQ(mStream->blocks.Teardowns(), 2);
}

TEST_F(ArraySensorReceiverTest, PublishesEveryBlockAsASensorBlockWithTheDescription) {
  ArraySensorReceiver receiver(StreamIdentifier{3, 1}, mStream, "1001", mStore);
  // Guards the vector because the callback may run on another thread than the test's.
  std::mutex mutex;
  std::vector<std::shared_ptr<StreamDataBlock>> blocks;
  receiver.Subscribe(
      "test",
      [&](std::shared_ptr<StreamDataBlock> block) {
        std::lock_guard<std::mutex> lock(mutex);
        blocks.push_back(std::move(block));
      },
      BlockInputStream::Direct);
  receiver.StartSensorReceiving();
  // The two blocks carry different timestamps, 5 and 6, so the check of the second one also shows
  // that the order was kept.
  mStream->blocks.Queue(ZqTimestamp(5), ZqHeapDataBlock::Create(8));
  mStream->blocks.Queue(ZqTimestamp(6), ZqHeapDataBlock::Create(8));
  // An assertion, since blocks[1] is read below and needs both blocks.
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.size() == 2;
  }));
  // Receiving ends before the vector is read without the lock.
  receiver.StopSensorReceiving();
  ASSERT_TRUE(blocks[1]->Is<SensorDataBlock>());
  EXPECT_EQ(blocks[1]->GetSampleTimestamp().GetNanoSeconds(), 6);
  EXPECT_EQ(blocks[1]->GetStreamIdentifier(), (StreamIdentifier{3, 1}));
  // This compares pointers: the block carries the receiver's own description, not an equal copy.
  EXPECT_EQ(StreamDataBlock::CastDataBlockTo<SensorDataBlock>(blocks[1])->GetSensorDescription(),
            receiver.GetSensorDescription());
  // The callback refers to the local mutex and vector, which are destroyed before the receiver, so
  // the subscription ends first.
  receiver.UnSubscribe("test");
}

// Nothing is stored yet, so both entries, for instances 1 and 2, come from the defaults.
TEST_F(ArraySensorReceiverTest, AttributesDescribeThePulseSensorsWithDefaultSettings) {
  ArraySensorReceiver receiver(StreamIdentifier{0, 1}, mStream, "1001", mStore);
  const ZqKeyValueList attributes = receiver.GetBlockInputStreamAttributes();
  EXPECT_EQ(attributes.Get("Type").GetString(), "ArraySensor");
  EXPECT_EQ(attributes.Get("SensorConfiguration").GetKeyValueList(), mStream->GetSensorDescription()->AsList());
  EXPECT_EQ(SensorKeysOf(receiver), (ZqValueList{ZqValue(SensorKeysEntry(1, 1.0)), ZqValue(SensorKeysEntry(2, 1.0))}));
  EXPECT_EQ(receiver.GetType(), "ArraySensor");
}

// The attributes shrink to a single entry when the stream has no description, and asking for them
// does not fail.
TEST_F(ArraySensorReceiverTest, StreamWithoutDescriptionGivesNoSensorSettings) {
  auto stream = std::make_shared<FakeSensorStream>();
  ArraySensorReceiver receiver(StreamIdentifier{0, 1}, stream, "1001", mStore);
  const ZqKeyValueList attributes = receiver.GetBlockInputStreamAttributes();
  EXPECT_EQ(attributes.Size(), 1u);
  EXPECT_EQ(receiver.GetSensorDescription(), nullptr);
}

TEST_F(ArraySensorReceiverTest, ChangedSettingsAreAnnouncedStoredAndReadBackForTheSameArray) {
  // Declared outside the inner block, so it outlives the subscription that writes to it by
  // reference.
  std::vector<ZqKeyValueList> announced;
  {
    // This receiver is gone before the next one is built, so the values read back below can come
    // only from the store.
    ArraySensorReceiver receiver(StreamIdentifier{0, 1}, mStream, "1001", mStore);
    ZqScopedConnection subscription =
        receiver.ConnectToSensorParametersChanged([&](ZqKeyValueList attributes) { announced.push_back(attributes); });
    const auto sensors = receiver.GetSensorDescription()->GetSensors(ZqSensorType::ExternalInput);
    ASSERT_EQ(sensors.size(), 2u);
    // The second sensor is instance 2, so the change must show in the entry (2, 4.0) and leave (1,
    // 1.0) alone.
    receiver.SetSensorParameter(sensors[1], "SensorPulsesPerRound", ZqValue(4.0));
    // A key the entries do not have is not added.
    receiver.SetSensorParameter(sensors[0], "SensorColour", ZqValue("red"));

    // The unknown key is announced as well, hence two announcements. It changed no entry, which is
    // why the first announcement still equals the current attributes.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0], receiver.GetBlockInputStreamAttributes());
    EXPECT_EQ(SensorKeysOf(receiver),
              (ZqValueList{ZqValue(SensorKeysEntry(1, 1.0)), ZqValue(SensorKeysEntry(2, 4.0))}));
  }
  ArraySensorReceiver again(StreamIdentifier{0, 1}, mStream, "1001", mStore);
  EXPECT_EQ(SensorKeysOf(again), (ZqValueList{ZqValue(SensorKeysEntry(1, 1.0)), ZqValue(SensorKeysEntry(2, 4.0))}));
  // Another serial finds nothing stored and starts from the defaults, although stream identifier,
  // stream and store are the same.
  ArraySensorReceiver other(StreamIdentifier{0, 1}, mStream, "2002", mStore);
  EXPECT_EQ(SensorKeysOf(other), (ZqValueList{ZqValue(SensorKeysEntry(1, 1.0)), ZqValue(SensorKeysEntry(2, 1.0))}));
}

// The store's "disk full" exception does not reach the caller of SetSensorParameter, and the new
// value counts for as long as this receiver lives.
TEST_F(ArraySensorReceiverTest, SettingThatCannotBeStoredStillHolds) {
  mStore->refuseWrites = true;
  ArraySensorReceiver receiver(StreamIdentifier{0, 1}, mStream, "1001", mStore);
  const auto sensors = receiver.GetSensorDescription()->GetSensors(ZqSensorType::ExternalInput);
  receiver.SetSensorParameter(sensors[0], "SensorType", ZqValue("SensorTypeKmh"));
  EXPECT_EQ(SensorKeysOf(receiver)[0].GetKeyValueList().Get("SensorType").GetString(), "SensorTypeKmh");
  // The list's name is the receiver's name, a dot and the serial.
  EXPECT_FALSE(mStore->Has("ArraySensorReceiver.1001"));
}

// A failed set-up leaves the receiver ready for another start. A failed teardown is reported to
// the caller, yet the receiver still counts as stopped.
TEST_F(ArraySensorReceiverTest, FailuresOfTheStreamPassAndLeaveTheReceiverStopped) {
  ArraySensorReceiver receiver(StreamIdentifier{0, 1}, mStream, "1001", mStore);
  mStream->setupError = "no sensors";
  EXPECT_EQ(ZqThrownText([&] { receiver.StartSensorReceiving(); }), "runtime_error: no sensors");
  EXPECT_FALSE(receiver.IsReceiving());
  mStream->setupError.reset();
  receiver.StartSensorReceiving();
  mStream->teardownError = "bus error";
  EXPECT_EQ(ZqThrownText([&] { receiver.StopSensorReceiving(); }), "runtime_error: bus error");
  EXPECT_FALSE(receiver.IsReceiving());
}

// Unlike the sensor receiver, this one accepts a stop before any start and a second stop in
// silence; only a second start throws. The test ends while receiving, so the destructor also runs
// on a started receiver.
TEST(GeoPositionReceiverTest, StartsOnceAndStopsQuietly) {
  GeoPositionReceiver receiver(StreamIdentifier{2, 3},
                               std::make_shared<ZqPositionStream>(std::make_unique<FakeGnssDevice>()));
  EXPECT_EQ(receiver.GetType(), "GeoPosition");
  receiver.StopPositionReceiving();
  receiver.StartPositionReceiving();
  EXPECT_TRUE(receiver.IsReceiving());
  EXPECT_EQ(ZqThrownText([&] { receiver.StartPositionReceiving(); }),
            "runtime_error: GeoPositionReceiver::StartSensorReceiving() Already started");
  receiver.StopPositionReceiving();
  EXPECT_FALSE(receiver.IsReceiving());
  receiver.StopPositionReceiving();
  receiver.StartPositionReceiving();
  EXPECT_TRUE(receiver.IsReceiving());
}

// The constructor itself throws, so there is never a receiver without a stream.
TEST(GeoPositionReceiverTest, NeedsAStream) {
  EXPECT_EQ(ZqThrownText([] { GeoPositionReceiver receiver(StreamIdentifier{}, nullptr); }),
            "invalid_argument: GeoPositionReceiver: no position stream");
}

}  // namespace

}  // namespace array_receivers_test
