// A pulse sensor of a paused recording: its speed averaged over the sensor's averaging time up
// to the playback position, from the recording's start at most, shown in the sensor view's input;
// nothing at the recording's start.
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/panels/ZQLSensorViewController.h>

#include "stream/block/SeekableTestFakes.h"

#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqSensorType.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr double kPulsesPerRound = 100;

// Input 1 turns at 600 rev/min for the first second, then at 1800.
double RevolutionsAt(double t) { return t < 1.0 ? 10.0 * t : 10.0 + 30.0 * (t - 1.0); }

class SensorStream : public FakeBlockSource {
 public:
  SensorStream(std::shared_ptr<const SensorDescription> description)
      : FakeBlockSource(
            StreamIdentifier{0, 0}, "ArraySensor",
            ZqKeyValueList{
                {"SensorKeys", ZqValue(ZqValueList{ZqValue(ZqKeyValueList{{"SensorId", 1},
                                                                          {"SensorType", "SensorTypeRpm"},
                                                                          {"SensorPulsesPerRound", kPulsesPerRound},
                                                                          {"SensorPulsesAverageTime", 0.3}})})}}),
        mDescription(std::move(description)) {}
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override { return mDescription; }

 private:
  std::shared_ptr<const SensorDescription> mDescription;
};

class ArrayGroup : public InputStreamGroup {
 public:
  explicit ArrayGroup(std::shared_ptr<BlockInputStream> stream) : mStream(std::move(stream)) {}
  ZqKeyValueList GetInputStreamGroupAttributes() const override {
    return ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")}, {"ArraySerial", ZqValue("A-1")}};
  }
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override { return {mStream}; }

 private:
  std::shared_ptr<BlockInputStream> mStream;
};

// A 3 s recording with a packed reading of input 1 every 10 ms.
class PulseRecording : public FakeSeekableSource {
 public:
  PulseRecording()
      : FakeSeekableSource(ZqTimestamp(kStartNs), ZqTimestamp(kStartNs) + 3.0),
        description(std::make_shared<const SensorDescription>(ArrayDescription())) {
    AddGroup(std::make_shared<ArrayGroup>(std::make_shared<SensorStream>(description)));
  }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    windows.emplace_back(from, to);
    std::vector<StreamDataBlockPtr> blocks;
    for (int64_t i = 0;; ++i) {
      const ZqTimestamp time(kStartNs + i * 10'000'000);
      if (!(time < to)) break;
      if (time < from) continue;
      const auto counter = static_cast<uint32_t>(std::llround(kPulsesPerRound * RevolutionsAt(i * 0.01)));
      std::vector<uint8_t> bytes = {1, 0, 1, 0};
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(counter >> (8 * b)));
      auto stored = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
          BlockIdentifier{*streams.begin(), time}, ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size())});
      blocks.push_back(StreamDataBlock::Create("ArraySensor", std::move(stored), StreamEvent{0}, nullptr, nullptr,
                                               description, nullptr, false, time, nullptr));
    }
    return std::make_shared<FakeMemorySelection>(std::move(blocks));
  }
  std::shared_ptr<const SensorDescription> description;
};

std::shared_ptr<const SensorDescription::SensorInstance> InputOne(const SensorDescription& description) {
  for (const auto& sensor : description.GetSensors(ZqSensorType::ExternalInput)) {
    if (sensor->sensorStream.instanceId == 1) return sensor;
  }
  return nullptr;
}

TEST(SensorPostProcessingTest, TheSpeedAtThePositionIsAveragedOverTheSensorsTime) {
  const auto recording = std::make_shared<PulseRecording>();
  const auto sensor = InputOne(*recording->description);
  ASSERT_TRUE(sensor);
  auto controller = std::make_shared<ZQLCocoaControlViewController>();
  controller->sensorViewController = std::make_shared<ZQLSensorViewController>();
  struct Case {
    double position;     // seconds after the start
    double windowStart;  // seconds after the start
    double rpm;
  };
  // 0.3 s before the position, or from the start: 600 in the first second, 1800 after it.
  for (const Case& c : {Case{2.0, 1.7, 1800.0}, Case{0.8, 0.5, 600.0}, Case{0.2, 0.0, 600.0}}) {
    recording->JumpToPosition(ZqTimestamp(kStartNs) + c.position, {});
    recording->windows.clear();
    controller->calculateSensorPostProcessing(sensor, recording);
    ASSERT_EQ(recording->windows.size(), 1u) << c.position;
    EXPECT_NEAR((recording->windows[0].GetStart() - ZqTimestamp(kStartNs)).GetSeconds(), c.windowStart, 1e-6);
    EXPECT_NEAR((recording->windows[0].GetEnd() - ZqTimestamp(kStartNs)).GetSeconds(), c.position, 1e-6);
    EXPECT_NEAR(controller->sensorViewController->inputValue(1), c.rpm, 1.0) << c.position;
    char text[32];
    std::snprintf(text, sizeof text, "Input 1: %.0f", controller->sensorViewController->inputValue(1));
    EXPECT_EQ(controller->sensorViewController->inputText(1), text);
  }
}

TEST(SensorPostProcessingTest, AtTheRecordingsStartTheSensorKeepsItsValue) {
  const auto recording = std::make_shared<PulseRecording>();
  auto controller = std::make_shared<ZQLCocoaControlViewController>();
  controller->sensorViewController = std::make_shared<ZQLSensorViewController>();
  controller->sensorViewController->setSensorValue(42.0, 1);
  recording->windows.clear();
  controller->calculateSensorPostProcessing(InputOne(*recording->description), recording);
  EXPECT_TRUE(recording->windows.empty()) << "nothing read";
  EXPECT_EQ(controller->sensorViewController->inputText(1), "Input 1: 42") << "not put into the processing state";
}

}  // namespace
