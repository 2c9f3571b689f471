// A pulse sensor of a paused recording: its speed averaged over the sensor's averaging time up
// to the playback position, from the recording's start at most, shown in the sensor view's input;
// nothing at the recording's start. The settings are those of the session's averager for the
// sensor, the recording's own where the session has none.
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/panels/ZQLSensorViewController.h>

#include "session/SessionTestSupport.h"
#include "stream/block/SeekableTestFakes.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLMainRunLoop.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/sensor/SensorAverager.h>
#include <core/session/FileSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/SensorSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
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
#include <utility>
#include <vector>

namespace zqlsensor_post_processing_test {

namespace {

// Nanoseconds, whereas the offsets added to a ZqTimestamp in these tests are seconds.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
// Used for the counters of every PulseRecording, whatever its InputSettings say. A recording or
// session that claims another number therefore reads a proportionally different speed.
constexpr double kPulsesPerRound = 100;

// Input 1 turns at 600 rev/min for the first second, then at 1800.
double RevolutionsAt(double t) { return t < 1.0 ? 10.0 * t : 10.0 + 30.0 * (t - 1.0); }

// The settings of input 1 as a recording stores them.
struct InputSettings {
  // How many counted pulses make one revolution; the computed speed is inversely proportional to
  // it.
  double pulsesPerRound = kPulsesPerRound;
  // Length of the window before the playback position, in seconds. At 2.0 s the default reads from
  // 1.7 s.
  double averageSeconds = 0.3;
};

// A stream whose attributes carry the settings for sensor 1 in the form a recording stores them.
// They are fixed at construction, so a test that wants other settings makes another recording.
class SensorStream : public FakeBlockSource {
 public:
  SensorStream(std::shared_ptr<const SensorDescription> description, InputSettings settings)
      : FakeBlockSource(StreamIdentifier{0, 0}, "ArraySensor",
                        ZqKeyValueList{{"SensorKeys", ZqValue(ZqValueList{ZqValue(ZqKeyValueList{
                                                          {"SensorId", 1},
                                                          {"SensorType", "SensorTypeRpm"},
                                                          {"SensorPulsesPerRound", settings.pulsesPerRound},
                                                          {"SensorPulsesAverageTime", settings.averageSeconds}})})}}),
        mDescription(std::move(description)) {}
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override { return mDescription; }

 private:
  std::shared_ptr<const SensorDescription> mDescription;
};

// Presents the single stream as a microphone array. The serial is what ties a recording to the
// session's averagers: the session tests look them up by "A-1", and "B-2" finds none.
class ArrayGroup : public InputStreamGroup {
 public:
  ArrayGroup(std::shared_ptr<BlockInputStream> stream, std::string serial)
      : mStream(std::move(stream)), mSerial(std::move(serial)) {}
  ZqKeyValueList GetInputStreamGroupAttributes() const override {
    return ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")}, {"ArraySerial", ZqValue(mSerial)}};
  }
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override { return {mStream}; }

 private:
  std::shared_ptr<BlockInputStream> mStream;
  std::string mSerial;
};

// A 3 s recording with a packed reading of input 1 every 10 ms.
class PulseRecording : public FakeSeekableSource {
 public:
  // The description is created in the initializer list because the body already hands it to the
  // stream. Stream, data blocks and tests thus share one description, and a sensor taken from it
  // belongs to the data that is read.
  explicit PulseRecording(InputSettings settings = {}, std::string serial = "A-1")
      : FakeSeekableSource(ZqTimestamp(kStartNs), ZqTimestamp(kStartNs) + 3.0),
        description(std::make_shared<const SensorDescription>(ArrayDescription())) {
    AddGroup(std::make_shared<ArrayGroup>(std::make_shared<SensorStream>(description, settings), std::move(serial)));
  }
  // Notes the requested window, then makes the readings in it: from is included, to is not. For
  // 1.7 to 2.0 s that gives i = 170 to 199, 30 blocks; an empty window gives an empty selection.
  // At least one stream must be passed, as the first one names the blocks.
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    windows.emplace_back(from, to);
    std::vector<StreamDataBlockPtr> blocks;
    for (int64_t i = 0;; ++i) {
      const ZqTimestamp time(kStartNs + i * 10'000'000);
      if (!(time < to)) break;
      if (time < from) continue;
      // A running total since the start, not a count per reading. At 2.0 s it is 100 * (10 + 30) =
      // 4000 and at 1.7 s 3100: 900 pulses, or 9 revolutions, in 0.3 s, which is 1800 rev/min.
      // Rounding is needed because i * 0.01 is inexact and truncation could lose a pulse.
      const auto counter = static_cast<uint32_t>(std::llround(kPulsesPerRound * RevolutionsAt(i * 0.01)));
      std::vector<uint8_t> bytes = {1, 0, 1, 0};
      // The counter goes in with its lowest byte first: 4000 is 0x0FA0, stored as A0 0F 00 00.
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(counter >> (8 * b)));
      // The block gets a copy of the bytes, since the vector ends with this pass of the loop.
      auto stored = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
          BlockIdentifier{*streams.begin(), time}, ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size())});
      blocks.push_back(StreamDataBlock::Create("ArraySensor", std::move(stored), StreamEvent{0}, nullptr, nullptr,
                                               description, nullptr, false, time, nullptr));
    }
    return std::make_shared<FakeMemorySelection>(std::move(blocks));
  }
  std::shared_ptr<const SensorDescription> description;
};

// Finds the sensor by its number instead of relying on the order of the list. Returns null when
// the description has no such input, hence the ASSERT_TRUE in callers that go on to use it.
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
    // Drops the window left by the previous case, so the size of 1 below counts this calculation's
    // read alone.
    recording->windows.clear();
    controller->calculateSensorPostProcessing(sensor, recording);
    ASSERT_EQ(recording->windows.size(), 1u) << c.position;
    EXPECT_NEAR((recording->windows[0].GetStart() - ZqTimestamp(kStartNs)).GetSeconds(), c.windowStart, 1e-6);
    EXPECT_NEAR((recording->windows[0].GetEnd() - ZqTimestamp(kStartNs)).GetSeconds(), c.position, 1e-6);
    EXPECT_NEAR(controller->sensorViewController->inputValue(1), c.rpm, 1.0) << c.position;
    char text[32];
    // The expected text is formatted from the value itself, not from c.rpm: the value may be off
    // by up to 1.0, and 1799.4 would rightly show as 1799.
    std::snprintf(text, sizeof text, "Input 1: %.0f", controller->sensorViewController->inputValue(1));
    EXPECT_EQ(controller->sensorViewController->inputText(1), text);
  }
}

TEST(SensorPostProcessingTest, AtTheRecordingsStartTheSensorKeepsItsValue) {
  const auto recording = std::make_shared<PulseRecording>();
  auto controller = std::make_shared<ZQLCocoaControlViewController>();
  controller->sensorViewController = std::make_shared<ZQLSensorViewController>();
  // The value comes first and the input number second. A value that the recording could not
  // produce makes any recalculation visible.
  controller->sensorViewController->setSensorValue(42.0, 1);
  recording->windows.clear();
  controller->calculateSensorPostProcessing(InputOne(*recording->description), recording);
  EXPECT_TRUE(recording->windows.empty()) << "nothing read";
  // An input in the processing state would show "----" in place of the number, so this text also
  // rules out a placeholder left behind by the early return.
  EXPECT_EQ(controller->sensorViewController->inputText(1), "Input 1: 42") << "not put into the processing state";
}

// A controller bound to a session whose sensor resource averages the played recording of array
// "A-1" with settings of its own: 50 pulses per round over 1.5 s.
class SensorPostProcessingSessionTest : public ::testing::Test {
 protected:
  // Order counts here: the file gets its recording first, the session then receives all five
  // resources, and only after that is the sensor resource set up against it. The controller is
  // bound last, when the source is selected and its sensor view controller is in place.
  SensorPostProcessingSessionTest() {
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({played}));
    for (const std::shared_ptr<SessionResource>& resource :
         std::vector<std::shared_ptr<SessionResource>>{std::make_shared<UserEnvironment>(nullptr), file, signalPath,
                                                       std::make_shared<PlottingResource>(nullptr), sensors}) {
      session->AddSessionResource(resource);
    }
    signalPath->AddResource(file);
    sensors->SetupForSession(*session);
    // The playback chosen as the main source; the sensor resource hears of it as the signal path
    // tells it when a graph is set up.
    signalPath->SelectResource(FileSessionResource::kResourceKey, "*", nullptr);
    sensors->SourceChanged(ZqKeyValueList{{"selectedsource", std::string(FileSessionResource::kResourceKey)}});
    controller->sensorViewController = std::make_shared<ZQLSensorViewController>();
    controller->setSession(session, &rig.engine);
  }
  // Takes things down from the user inward: the controller lets go of the session first, then the
  // sensor resource ends, then the signal path it was told about sources for. The members
  // themselves are destroyed after this body.
  ~SensorPostProcessingSessionTest() override {
    controller->willClearSession();
    controller->clearSession();
    sensors->SessionWillTerminate();
    sensors->SessionDidTerminate();
    signalPath->SessionWillTerminate();
  }

  // Declared first because the signal path and the controller are given the address of its engine;
  // it is therefore built before them and destroyed after them.
  session_test::SignalPathRig rig;
  ZQLMainRunLoop loop;
  // Must follow loop, which it refers to: the loop exists before it is installed and is still
  // there when the installation ends.
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{loop};
  // Its serial is the default "A-1", and its stored settings differ from the defaults in both
  // fields, so a test can tell from either the window or the speed whose settings were used.
  std::shared_ptr<PulseRecording> played = std::make_shared<PulseRecording>(InputSettings{50.0, 1.5});
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<SignalPathSessionResource> signalPath = std::make_shared<SignalPathSessionResource>(&rig.engine);
  std::shared_ptr<SensorSessionResource> sensors = std::make_shared<SensorSessionResource>();
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLCocoaControlViewController> controller = std::make_shared<ZQLCocoaControlViewController>();
};

// Calculates on a second recording that shares the serial "A-1" with the played one but stores
// other settings. The session's averager is found by serial and sensor, so its 50 pulses and 1.5 s
// replace the stored 100 and 0.3 s.
TEST_F(SensorPostProcessingSessionTest, TheSessionsAveragerSettingsWinOverTheRecordings) {
  const auto recording = std::make_shared<PulseRecording>();  // 100 pulses per round over 0.3 s
  const auto sensor = InputOne(*recording->description);
  ASSERT_TRUE(sensor);
  const std::shared_ptr<SensorAverager> live = sensors->GetSensorAveragerFor("A-1", sensor);
  ASSERT_NE(live, nullptr);
  ASSERT_DOUBLE_EQ(live->GetSecondsToAverage(), 1.5);

  // Far enough in that even 1.5 s back, at 1.3 s, the window stays in the 1800 rev/min part; an
  // earlier position such as 2.0 s would reach back to 0.5 s and mix both speeds.
  recording->JumpToPosition(ZqTimestamp(kStartNs) + 2.8, {});
  controller->calculateSensorPostProcessing(sensor, recording);
  ASSERT_EQ(recording->windows.size(), 1u);
  EXPECT_NEAR((recording->windows[0].GetStart() - ZqTimestamp(kStartNs)).GetSeconds(), 1.3, 1e-6)
      << "1.5 s before the position";
  // 1800 rev/min counted at 100 pulses per round reads as 3600 at 50.
  EXPECT_NEAR(controller->sensorViewController->inputValue(1), 3600.0, 2.0);
  EXPECT_EQ(live->GetValue(), 0.0) << "the session's averager is not fed";
  EXPECT_EQ(live->GetTimestampValue(), ZqTimestamp());
}

TEST_F(SensorPostProcessingSessionTest, AnArrayTheSessionDoesNotAverageKeepsTheRecordingsSettings) {
  const auto recording = std::make_shared<PulseRecording>(InputSettings{}, "B-2");
  const auto sensor = InputOne(*recording->description);
  ASSERT_TRUE(sensor);
  recording->JumpToPosition(ZqTimestamp(kStartNs) + 2.8, {});
  controller->calculateSensorPostProcessing(sensor, recording);
  ASSERT_EQ(recording->windows.size(), 1u);
  EXPECT_NEAR((recording->windows[0].GetStart() - ZqTimestamp(kStartNs)).GetSeconds(), 2.5, 1e-6);
  EXPECT_NEAR(controller->sensorViewController->inputValue(1), 1800.0, 1.0);
}

}  // namespace

}  // namespace zqlsensor_post_processing_test
