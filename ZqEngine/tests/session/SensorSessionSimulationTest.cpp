// The session's pulse-sensor averages over a simulated array with a pulse sensor, headless on the
// audio engine's clock: the averager of the array follows the selected source, from the array
// played live to the same recording played by the file resource.
#include "HeadlessDemoSession.h"
#include "sensor/PulseSensorBlocks.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/sensor/SensorAverager.h>
#include <core/session/FileSessionResource.h>
#include <core/session/SensorSessionResource.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sensor_session_simulation_test {

namespace {

// At this speed and pulse count the sensor gives 1200 / 60 * 60 = 1200 pulses a second, so each
// 100 ms reading finds the counter 120 higher than the one before.
constexpr double kRpm = 1200.0;
constexpr double kPulsesPerRound = 60.0;
constexpr int64_t kReadingNs = 100'000'000;

// Three seconds of the demo's array type (silent) with a pulse sensor on input 1 turning at kRpm,
// its counter read every 100 ms, as a recording of the program's own int16 kind.
std::string WritePulseRecording(const ZqTestTempFolder& folder) {
  // These attributes serve twice: they select the configuration that fixes the audio block size,
  // and they are written as the attributes of stream group 0, so the blocks match the array type
  // the recording declares.
  const ZqKeyValueList groupAttributes{{"Type", ZqValue("MicrophoneArray")},
                                       {"ArrayType", ZqValue("VRC-Spiral64")},
                                       {"ArraySerial", ZqValue("PULSE-1")},
                                       {"ArrayFirmwareVersion", ZqValue(ZqVersion("1.2.0").ToString(ZqVersion::Full))},
                                       {"ArraySampleRate", ZqValue(44100.0)}};
  const auto configuration = ArrayConfiguration::Create(groupAttributes);
  const int channels = configuration->GetNumberOfChannels();
  const int samples = configuration->GetSamplesPerChannel();
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  // The element bears the same serial as the group attributes and as the test's lookup of the
  // file's averager; a change of "PULSE-1" has to reach all three.
  elements.emplace_back(0, "PULSE-1", ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend),
                        ArrayDescription::ArrayOutline{});
  const ArrayGroup group("Pulse", std::move(elements), std::vector<ArrayGroup::SecondaryVideoSource>{});

  const std::string path = (folder / "pulses.zqlint16").string();
  StreamsStorageWriterInt16 writer;
  writer.Open(path);
  writer.SetStreamGroupCount(1);
  // Stream 0 of the group is the audio and stream 1 the sensor; the stream attributes and the
  // block identifiers below use the same two indexes.
  writer.SetStreamCount(0, 2);
  writer.SetSourceAttributes(ZqKeyValueList{
      {"Type", ZqValue("File")}, {"FileVersion", ZqValue("zqlint16 1.0")}, {"ArrayGroup", ZqValue(group.AsList())}});
  writer.SetGroupAttributes(0, groupAttributes);
  writer.SetStreamAttributes(
      StreamIdentifier{0, 0},
      ZqKeyValueList{{"Type", ZqValue("ArrayAudio")},
                     {"ArrayAudioFormat", ZqValue(ZqlFileUtils::GetStreamFormatAttributeForArrayAudioFormat(
                                              BlockSourceFormat::ArrayAudio::PcmSignedInt16))}});
  // SensorId 1 ties this entry to the counter in each payload, which is filed under 1 as well, and
  // to the input the test looks up.
  writer.SetStreamAttributes(
      StreamIdentifier{0, 1},
      ZqKeyValueList{
          {"Type", ZqValue("ArraySensor")},
          {"SensorKeys", ZqValue(ZqValueList{ZqValue(ZqKeyValueList{{"SensorId", ZqValue(1)},
                                                                    {"SensorType", ZqValue("SensorTypeRpm")},
                                                                    {"SensorPulsesPerRound", ZqValue(kPulsesPerRound)},
                                                                    {"SensorPulsesAverageTime", ZqValue(0.5)}})})}});

  const int64_t startNs = 1'700'000'000'000'000'000;
  const int64_t endNs = startNs + 3'000'000'000;
  const double blockNs = 1e9 * samples / 44100.0;
  // One zeroed buffer of channels * samples int16 values is shared by every audio block, so
  // nothing may write to it once the loop has begun.
  const auto silence = ZqHeapDataBlock::Create(static_cast<unsigned long>(channels) * samples * sizeof(int16_t));
  std::memset(silence->Data(), 0, silence->Size());
  int64_t block = 0;
  int64_t reading = 0;
  for (;;) {
    // The time is computed from the block's index, not added to the previous time, so rounding
    // errors do not pile up. Only the offset passes through a double: the start time, 1.7e18, lies
    // beyond 2^53, up to which a double holds every integer.
    const int64_t audioNs = startNs + static_cast<int64_t>(std::llround(static_cast<double>(block) * blockNs));
    const int64_t sensorNs = startNs + reading * kReadingNs;
    // Both streams have to reach the end before the loop stops. Readings run from 0 to 29, at 0 to
    // 2.9 s, as reading 30 would fall on the end itself.
    if (audioNs >= endNs && sensorNs >= endNs) break;
    // Merges the two streams in time order, the audio first on a tie: block 0 is written before
    // reading 0. Once the audio has reached the end, the second condition sends the remaining
    // readings to the code below.
    if (audioNs <= sensorNs && audioNs < endNs) {
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
          MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(audioNs)}, silence}));
      ++block;
      continue;
    }
    const double seconds = static_cast<double>(reading) * kReadingNs * 1e-9;
    // The counter is a running total, not the pulses since the last reading: reading 5, at 0.5 s,
    // carries 600. Rounding removes the small error left by the multiplication with 1e-9.
    const auto counter = static_cast<uint32_t>(std::llround(kRpm / 60.0 * kPulsesPerRound * seconds));
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 1}, ZqTimestamp(sensorNs)}, pulse_test::PulsePayload({{1, counter}})}));
    ++reading;
  }
  writer.Close();
  return path;
}

// True strictly between 1140 and 1260, 5 % either side of kRpm. A NaN compares false, so it does
// not pass as a speed. The averager must not be null, which the test asserts before each wait.
bool NearTheSpeed(const std::shared_ptr<SensorAverager>& averager) {
  return std::fabs(averager->GetValue() - kRpm) < 0.05 * kRpm;
}

TEST(SensorSessionSimulationTest, TheAveragerOfASimulatedArraysPulseSensorFollowsTheSelectedSource) {
  session_test::HeadlessDemoSession demo;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  const ZqTestTempFolder folder;
  const std::string recording = WritePulseRecording(folder);
  demo.simulation = recording;
  ZQ_REQUIRE_SET_UP(demo.Open());
  const auto sensors = std::make_shared<SensorSessionResource>();
  demo.session.AddSessionResource(sensors);
  const auto input = pulse_test::PulseInput(pulse_test::PulseDescription(), 1);

  // The simulated array, played live on the clock.
  demo.SelectArray();
  EXPECT_EQ(sensors->GetSelectedSource(), LiveSessionResource::kResourceKey);
  // Read from the live group, so the lookup does not assume that the simulated array bears the
  // recording's serial.
  const std::string serial = demo.ArrayGroup()->GetInputStreamGroupAttributes().Get("ArraySerial").GetString();
  const std::shared_ptr<SensorAverager> live = sensors->GetSensorAveragerFor(serial, input);
  ASSERT_NE(live, nullptr) << serial;
  EXPECT_EQ(live->GetRoundsDescription(), "Pulses per round");
  EXPECT_TRUE(ZqWaitUntil([&] { return NearTheSpeed(live); }, std::chrono::seconds(60))) << live->GetValue();

  // The same recording played by the file resource.
  ASSERT_EQ(demo.file->OpenFile(recording), FileSessionResource::kOpened);
  const std::string played =
      demo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source->GetUniqueIdentifier();
  demo.signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", ZqValue(FileSessionResource::kResourceKey)},
                                                               {"streamGroupSourceIdentifier", ZqValue(played)}});
  EXPECT_EQ(sensors->GetSelectedSource(), FileSessionResource::kResourceKey);
  // Read after the switch to the file resource, so blocks the live averager took before it do not
  // count. The last check compares against this time once the file has played.
  const ZqTimestamp lastLive = live->GetTimestampValue();
  const std::shared_ptr<SensorAverager> file = sensors->GetSensorAveragerFor("PULSE-1", input);
  ASSERT_NE(file, nullptr);
  // The input is the same as before, so only a separate averager per source keeps the live values
  // from passing for the file's.
  EXPECT_NE(file, live);
  demo.file->StartReading();
  EXPECT_TRUE(ZqWaitUntil([&] { return NearTheSpeed(file); }, std::chrono::seconds(60))) << file->GetValue();
  demo.file->StopReading();
  EXPECT_EQ(live->GetTimestampValue(), lastLive) << "the live array's averager is fed no more";
}

}  // namespace

}  // namespace sensor_session_simulation_test
