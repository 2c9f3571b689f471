#pragma once

// An array's pulse sensor stream that takes settings as a live array's sensor receiver does, the
// groups and sources around it, for the tests of the sensor resource and of its views.
#include "sensor/PulseSensorBlocks.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <core/sensor/SensorParameterSource.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sensor_session_test {

using pulse_test::Counters;
using pulse_test::PulseBlock;

// Publishes the block and waits until the stream's lossy subscribers, the consumers among them,
// have had it: a subscriber added last is called last.
void PublishAndDeliver(BlockInputStream& stream, std::shared_ptr<StreamDataBlock> block) {
  static std::atomic<int> barriers{0};
  const std::string name = "barrier-" + std::to_string(++barriers);
  auto reached = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  stream.Subscribe(
      name, [reached, once](std::shared_ptr<StreamDataBlock>) { std::call_once(*once, [&] { reached->set_value(); }); },
      BlockInputStream::Lossy);
  stream.PublishBlock(std::move(block));
  EXPECT_EQ(reached->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  stream.UnSubscribe(name);
}

// An array's sensor stream with the two legacy pulse inputs and the settings it is given; it
// changes them as a live array's sensor receiver does and counts the changes.
class PulseSensorStream : public BlockInputStream, public SensorParameterSource {
 public:
  PulseSensorStream(std::optional<ZqValueList> sensorKeys, bool withDescription = true)
      : BlockInputStream(StreamIdentifier{0, 1}),
        mDescription(withDescription ? pulse_test::PulseDescription() : nullptr),
        mSensorKeys(std::move(sensorKeys)) {}

  ZqKeyValueList GetBlockInputStreamAttributes() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    ZqKeyValueList attributes{{"Type", ZqValue(std::string("ArraySensor"))}};
    if (mSensorKeys) attributes.Add({"SensorKeys", ZqValue(*mSensorKeys)});
    return attributes;
  }
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override { return mDescription; }

  void SetSensorParameter(std::shared_ptr<const SensorDescription::SensorInstance> sensor, std::string key,
                          ZqValue value) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++changes;
      for (ZqValue& entry : *mSensorKeys) {
        ZqKeyValueList& keys = entry.GetKeyValueList();
        if (keys.Get("SensorId").GetInt() == sensor->sensorStream.instanceId && keys.HasKey(key)) keys.Get(key) = value;
      }
    }
    mChanged(GetBlockInputStreamAttributes());
  }
  ZqScopedConnection ConnectToSensorParametersChanged(ParametersChangedFunction function) override {
    return ZqScopedConnection::Create(mChanged.connect(std::move(function)));
  }

  // Publishes the counters at the time and waits until they are delivered.
  void Feed(long long timestampNs, const Counters& counters) {
    PublishAndDeliver(*this, PulseBlock(mDescription ? mDescription : pulse_test::PulseDescription(), timestampNs,
                                        counters, GetStreamIdentifier()));
  }
  const std::shared_ptr<const SensorDescription>& Description() const { return mDescription; }

  std::atomic<int> changes{0};

 private:
  const std::shared_ptr<const SensorDescription> mDescription;
  mutable std::mutex mMutex;
  std::optional<ZqValueList> mSensorKeys;
  ZqSignal<void(ZqKeyValueList)> mChanged;
};

// An input stream group of the type with the streams; "ArraySerial" when a serial is given.
class GroupWithStreams : public InputStreamGroup {
 public:
  GroupWithStreams(std::optional<std::string> serial, std::vector<std::shared_ptr<BlockInputStream>> streams,
                   std::string type = "MicrophoneArray")
      : mAttributes{{"Type", ZqValue(type)}}, mStreams(std::move(streams)) {
    if (serial) mAttributes.Add({"ArraySerial", ZqValue(*serial)});
  }
  ZqKeyValueList GetInputStreamGroupAttributes() const override { return mAttributes; }
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override { return mStreams; }

 private:
  ZqKeyValueList mAttributes;
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
};

std::shared_ptr<FakeStreamGroupSource> SourceOf(const std::string& identifier,
                                                std::vector<std::shared_ptr<InputStreamGroup>> groups) {
  auto source = std::make_shared<FakeStreamGroupSource>(identifier);
  for (auto& group : groups) {
    group->SetGroupIndex(source->GetInputStreamGroups().size());
    source->AddInputStreamGroup(group);
  }
  return source;
}

// One array with a pulse sensor stream of those settings.
std::shared_ptr<InputStreamGroup> ArrayWith(const std::string& serial,
                                            const std::shared_ptr<PulseSensorStream>& stream) {
  return std::make_shared<GroupWithStreams>(serial, std::vector<std::shared_ptr<BlockInputStream>>{stream});
}

}  // namespace sensor_session_test
