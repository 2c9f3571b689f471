/*
 * Exercises FileStreamConnection, which stands for one group of a recording, together with the
 * synchroniser that feeds it. Blocks go from the in-memory reader into the synchroniser's buffer
 * during Fill, and TriggerNextBlock then hands those in a time range to the receivers added with
 * AddFileReceiver. A receiver runs its optional transform and publishes through a
 * BlockInputStream, where Subscriber records what arrives. Tests that look at published blocks
 * therefore add receivers, subscribe, fill, trigger and then compare.
 */
#include "recording/format/FakeRecordingReader.h"

#include <core/array/ArrayConfiguration.h>
#include <core/array/AudioConfiguration.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/storage/sync/FileStreamConnection.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/value/ZqValueList.h>

#include "camera/lens/ZqLensLists.h"
#include "support/ZqErrorText.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace file_stream_connection_test {

namespace {

constexpr long long kMs = 1'000'000;

ZqTimestamp Ms(long long ms) { return ZqTimestamp(ms * kMs); }

ZqKeyValueList ArrayAudioStream() {
  return ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}};
}

// 480 samples at 48000 Hz last 10 ms, which is the spacing of the fixture's blocks.
ZqKeyValueList AudioStream() {
  return ZqKeyValueList{{"Type", ZqValue("Audio")},
                        {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                        {"SampleRate", ZqValue(48000.0)},
                        {"SamplesInBlock", ZqValue(480.0)},
                        {"ChannelCount", ZqValue(1.0)}};
}

// What a stream published: sample time in ms, event code and the elements-updated flag of array
// audio.
struct Published {
  long long ms;
  int32_t event;
  bool elementsUpdated;
  bool operator==(const Published&) const = default;
};

// Lets gtest print a mismatch readably. It is found by argument-dependent lookup, so it has to
// stay in the namespace of Published.
std::ostream& operator<<(std::ostream& out, const Published& p) {
  return out << "(" << p.ms << " ms, event " << p.event << ", updated " << p.elementsUpdated << ")";
}

// Records blocks from construction to destruction. The callback captures this, so the object must
// stay where it was built (the mutex already rules out copying) and must go before the stream it
// refers to. The tests rely on direct delivery when they call Take right after TriggerNextBlock
// without waiting.
struct Subscriber {
  explicit Subscriber(BlockInputStream& stream) : stream(stream) {
    stream.Subscribe(
        "test",
        [this](std::shared_ptr<StreamDataBlock> block) {
          // Stays false for blocks that are not array data, such as those of the plain audio
          // stream.
          bool updated = false;
          if (block->Is<ArrayDataBlock>()) {
            updated = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block)->GetArrayConfigurationElementsUpdated();
          }
          std::lock_guard<std::mutex> lock(mutex);
          published.push_back(
              {block->GetSampleTimestamp().GetNanoSeconds() / kMs, block->GetStreamEvent().code, updated});
        },
        BlockInputStream::Direct);
  }
  ~Subscriber() { stream.UnSubscribe("test"); }
  // Empties the list as it returns it, so a later call sees only what was published since.
  std::vector<Published> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(published, {});
  }

  BlockInputStream& stream;
  std::mutex mutex;
  std::vector<Published> published;
};

class FileStreamConnectionTest : public ::testing::Test {
 protected:
  // Group 0: the demo array with an array-audio stream, a stream of an unknown type and two video
  // streams, the first with a camera calibration;
  // group 1: an omnidirectional recorder with a plain audio stream. Blocks every 10 ms.
  void SetUp() override {
    description = ZqSpiral64Resources::MakeBinaryForm();
    ZQ_REQUIRE_PROVIDED(description, ZqSpiral64Resources::kNotWritten);
    const ZqKeyValueList arrayGroup{{"Type", ZqValue("MicrophoneArray")},
                                    {"ArraySampleRate", ZqValue(44100.0)},
                                    {"ArraySerial", ZqValue("SIM-0001")},
                                    {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                    {"ArrayDeviceConfiguration", ZqValue(description)}};
    const ZqKeyValueList omniGroup{{"Type", ZqValue("OmniAudio")}};
    std::vector<BlockIdentifier> blocks;
    // Six times, 0 to 50 ms, for three streams. The video streams {0, 2} and {0, 3} get no blocks,
    // as their test looks only at the lens.
    for (long long t = 0; t <= 50; t += 10) {
      blocks.push_back({StreamIdentifier{0, 0}, Ms(t)});
      blocks.push_back({StreamIdentifier{0, 1}, Ms(t)});
      blocks.push_back({StreamIdentifier{1, 0}, Ms(t)});
    }
    reader = std::make_shared<FakeRecordingReader>(
        std::vector<FakeRecordingReader::Group>{
            {arrayGroup,
             {ArrayAudioStream(), ZqKeyValueList{{"Type", ZqValue("Thermometer")}},
              ZqKeyValueList{
                  {"Type", ZqValue("VideoStream")},
                  {"VideoFormat", ZqValue("MotionJpeg")},
                  {"CameraCalibration",
                   ZqValue(ZqWholeLensList({{"LensProjetionKeyValueList",
                                             ZqValue(ZqKeyValueList{{"Horizontal opening angle", ZqValue(45.0)}})}}))}},
              ZqKeyValueList{{"Type", ZqValue("VideoStream")}, {"VideoFormat", ZqValue("H264")}}}},
            {omniGroup, {AudioStream()}}},
        blocks, Ms(0), Ms(1000));
    synchronizer = StreamsStorageSynchronizer::Create(reader, {});
  }
  // The pointer is null when a test has already dropped the synchroniser, as the last one does.
  void TearDown() override {
    if (synchronizer) {
      synchronizer->Teardown();
    }
  }
  // Runs a fill and returns once it has run: the whole recording is then buffered.
  void Fill() { synchronizer->AwaitData(1e9, false); }

  std::shared_ptr<const ZqDataBlock> description;
  std::shared_ptr<FakeRecordingReader> reader;
  std::shared_ptr<StreamsStorageSynchronizer> synchronizer;
};

TEST_F(FileStreamConnectionTest, AnArrayGroupHasItsConfigurationAndPublishesItsAudio) {
  FileStreamConnection connection(0, synchronizer, MicrophoneMonitorOptions{0, MicrophoneMonitorComplexity::Complex});
  const auto configuration = connection.GetArrayConfiguration();
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->GetNumberOfChannels(), 64);
  EXPECT_EQ(connection.GetType(), "MicrophoneArray");
  EXPECT_EQ(connection.GetMicrophoneMonitorOptions().complexity, MicrophoneMonitorComplexity::Complex);

  connection.AddFileReceiver(0, {});
  // The refused call must leave no stream behind, which the count of 1 below confirms.
  EXPECT_EQ(ZqThrownText([&] { connection.AddFileReceiver(1, {}); }),
            "runtime_error: FileDataReceiver: unsupported stream type 'Thermometer'");
  const auto streams = connection.GetBlockInputStreams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]->GetStreamIdentifier(), (StreamIdentifier{0, 0}));
  EXPECT_EQ(streams[0]->GetType(), "ArrayAudio");
  EXPECT_EQ(connection.GetFirstBlockInputStreamOfType("ArrayAudio"), streams[0]);

  Subscriber subscriber(*streams[0]);
  Fill();
  // Both ends of the range count, so the blocks at 0 and 10 ms are delivered. They carry event 0
  // although 1 is passed, because they belong to the start.
  EXPECT_TRUE(synchronizer->TriggerNextBlock(ZqTimeRange(Ms(0), Ms(10)), StreamEvent{1}));
  // A change of the array's microphones reaches the next block.
  std::const_pointer_cast<ArrayConfiguration>(configuration)
      ->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName("Mic01")});
  // The updated flag is raised once for a change: true on the first block, false at 10 ms, true
  // again at 20 ms after the microphone was disabled, false at 30 ms. This trigger is past the
  // start, so its event 1 comes through.
  EXPECT_TRUE(synchronizer->TriggerNextBlock(ZqTimeRange(Ms(20), Ms(30)), StreamEvent{1}));
  // The first block marks the start, and the blocks after it in the same trigger carry its event.
  EXPECT_EQ(subscriber.Take(), (std::vector<Published>{{0, 0, true}, {10, 0, false}, {20, 1, true}, {30, 1, false}}));
}

TEST_F(FileStreamConnectionTest, ReceiversPublishWhatTheTransformMakesWithTheDeliveryEvent) {
  FileStreamConnection connection(1, synchronizer, MicrophoneMonitorOptions{});
  // Group 1 has no array, so asking for an array configuration throws, while its stream does have
  // an audio configuration.
  EXPECT_EQ(ZqThrownText([&] { connection.GetArrayConfiguration(); }),
            "runtime_error: Not allowed: This stream has no audio");
  // One second later; the block at 20 ms is left out.
  connection.AddFileReceiver(
      0, [](const MultiplexedStreamBlock& block) -> std::unique_ptr<const MultiplexedStreamBlock> {
        // Returning null drops the block; otherwise the returned block is published in place of
        // the buffered one. It keeps the stream identifier and the data, and only its time moves:
        // 30 ms becomes 1030 ms.
        if (block.blockIdentifier.sampleTimestamp == Ms(20)) {
          return nullptr;
        }
        return std::make_unique<const MultiplexedStreamBlock>(
            MultiplexedStreamBlock{BlockIdentifier{block.blockIdentifier.streamIdentifier,
                                                   block.blockIdentifier.sampleTimestamp + ZqTimeInterval(1000 * kMs)},
                                   block.data});
      });
  const auto streams = connection.GetBlockInputStreams();
  ASSERT_EQ(streams.size(), 1u);
  ASSERT_TRUE(streams[0]->GetAudioConfiguration());
  EXPECT_EQ(streams[0]->GetAudioConfiguration()->sampleRateHz, 48000.0);
  Subscriber subscriber(*streams[0]);
  Fill();
  struct Step {
    long long fromMs;
    long long toMs;
    int32_t event;
    std::vector<Published> published;
  };
  // Ranges are matched against recording times, not the shifted ones: 20 to 30 yields only 1030,
  // as the block at 20 was dropped. In the first step event 1 is replaced by 0 even though stream
  // {0, 0}, which holds the first block, has no receiver here.
  const Step steps[] = {
      {0, 10, 1, {{1000, 0, false}, {1010, 0, false}}},  // the first block of stream (0, 0) marks the start
      {20, 30, 3, {{1030, 3, false}}},
      {40, 50, 1, {{1040, 1, false}, {1050, 1, false}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.fromMs);
    synchronizer->TriggerNextBlock(ZqTimeRange(Ms(step.fromMs), Ms(step.toMs)), StreamEvent{step.event});
    EXPECT_EQ(subscriber.Take(), step.published);
  }
}

TEST_F(FileStreamConnectionTest, AVideoStreamHasTheLensOfItsCalibration) {
  FileStreamConnection connection(0, synchronizer, MicrophoneMonitorOptions{});
  connection.AddFileReceiver(2, {});
  connection.AddFileReceiver(3, {});
  // The list holds only streams with a receiver, so streams[0] is stream 2 and streams[1] is
  // stream 3.
  const auto streams = connection.GetBlockInputStreams();
  ASSERT_EQ(streams.size(), 2u);
  const auto lens = streams[0]->GetCameraLens();
  ASSERT_TRUE(lens);
  EXPECT_TRUE(lens->HasProjection());
  EXPECT_EQ(lens->GetArraySerial(), "SIM-0001");
  // Without a CameraCalibration attribute the lens is a null pointer, not a lens that lacks a
  // projection.
  EXPECT_EQ(streams[1]->GetCameraLens(), nullptr);
}

TEST_F(FileStreamConnectionTest, TheMicrophoneMonitorTakesTheFirstArrayAudioStreamOnce) {
  // Two array-audio streams and two sensor streams, one with sensor keys; blocks every 10 ms.
  const ZqKeyValueList arrayGroup{{"Type", ZqValue("MicrophoneArray")},
                                  {"ArraySampleRate", ZqValue(44100.0)},
                                  {"ArraySerial", ZqValue("SIM-0002")},
                                  {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                  {"ArrayDeviceConfiguration", ZqValue(description)}};
  std::vector<BlockIdentifier> blocks;
  for (long long t = 0; t <= 50; t += 10) {
    for (uint64_t s = 0; s < 4; ++s) {
      blocks.push_back({StreamIdentifier{0, s}, Ms(t)});
    }
  }
  // Stream 0 is a sensor, so the first array-audio stream is stream 1; taking whatever stands at
  // index 0 would fail the count below.
  const auto sensorReader = std::make_shared<FakeRecordingReader>(
      std::vector<FakeRecordingReader::Group>{
          {arrayGroup,
           {ZqKeyValueList{{"Type", ZqValue("ArraySensor")}, {"SensorKeys", ZqValue(ZqValueList{})}},
            ArrayAudioStream(), ArrayAudioStream(), ZqKeyValueList{{"Type", ZqValue("ArraySensor")}}}}},
      blocks, Ms(0), Ms(1000));
  const auto sensorSynchronizer = StreamsStorageSynchronizer::Create(sensorReader, {});
  struct Case {
    int32_t mode;
    bool direct;
  };
  for (const Case c : {Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE(c.mode);
    // Both passes share the synchroniser, so the jump back to 0 lets the second one read again the
    // blocks the first has consumed.
    sensorSynchronizer->AddJumpCommand(Ms(0), {});
    // Made anew in each pass: its receivers leave the synchroniser when it goes, so the next pass
    // can add its own for the same streams.
    FileStreamConnection connection(0, sensorSynchronizer,
                                    MicrophoneMonitorOptions{c.mode, MicrophoneMonitorComplexity::Simple});
    const auto monitor = connection.GetMicrophoneMonitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->GetArraySerialNumber(), "SIM-0002");
    for (uint64_t s = 0; s < 4; ++s) {
      connection.AddFileReceiver(s, {});
    }
    const auto streams = connection.GetBlockInputStreams();
    ASSERT_EQ(streams.size(), 4u);
    // Sensor keys give the array type's default description; without them there is none.
    EXPECT_TRUE(streams[0]->GetSensorDescription());
    EXPECT_FALSE(streams[3]->GetSensorDescription());
    sensorSynchronizer->AwaitData(1e9, false);
    sensorSynchronizer->TriggerNextBlock(ZqTimeRange(Ms(0), Ms(50)), StreamEvent{1});
    // Six blocks of stream (0, 1) only; at once when delivered directly.
    if (c.direct) {
      // Six is one block for each step from 0 to 50 ms. Had stream {0, 2} been monitored as well,
      // the count would be 12.
      EXPECT_EQ(monitor->GetMonitoredBlockCount(), 6u);
    } else {
      // In this mode the blocks may be counted after TriggerNextBlock has returned, so the test
      // polls instead of comparing at once.
      EXPECT_TRUE(ZqWaitUntil([&] { return monitor->GetMonitoredBlockCount() == 6u; }));
    }
    connection.SetMicrophoneMonitorActive(false);
    EXPECT_FALSE(monitor->IsActive());
  }
  // Uses the fixture's group 1, which has no array whose monitor could be switched. The expected
  // text contains the method's signature and must match it to the letter.
  FileStreamConnection omni(1, synchronizer, MicrophoneMonitorOptions{});
  EXPECT_EQ(ZqThrownText([&] { omni.SetMicrophoneMonitorActive(true); }),
            "runtime_error: void FileStreamConnection::SetMicrophoneMonitorActive(bool) not array stream.");
  // TearDown handles only the fixture's own synchroniser, so this one is torn down here.
  sensorSynchronizer->Teardown();
}

TEST_F(FileStreamConnectionTest, KeepsItsGroupIndex) {
  FileStreamConnection connection(1, synchronizer, MicrophoneMonitorOptions{});
  EXPECT_EQ(connection.GetGroupIndex(), 1u);
  // Setting the index the connection already has is accepted. Any change is a different matter: 2
  // is refused, and the old index still holds afterwards.
  EXPECT_EQ(ZqThrownText([&] { connection.SetGroupIndex(1); }), "(nothing thrown)");
  EXPECT_EQ(ZqThrownText([&] { connection.SetGroupIndex(2); }),
            "runtime_error: virtual void FileStreamConnection::SetGroupIndex(size_t): Changing group index on files is "
            "not supported.");
  EXPECT_EQ(connection.GetGroupIndex(), 1u);
  EXPECT_EQ(connection.GetInputStreamGroupAttributes().Get("Type").GetString(), "OmniAudio");
}

TEST_F(FileStreamConnectionTest, AReceiverLeavesTheSynchroniserWhenItGoes) {
  {
    FileStreamConnection connection(1, synchronizer, MicrophoneMonitorOptions{});
    connection.AddFileReceiver(0, {});
    EXPECT_EQ(connection.GetBlockInputStreams()[0]->GetBlockInputStreamAttributes().Get("Type").GetString(), "Audio");
  }
  // The scope above destroyed the connection and its receiver. Removing a consumer for {1, 0} by
  // hand now throws because none is registered, which shows that the receiver removed itself.
  EXPECT_EQ(ZqThrownText([&] {
              synchronizer->RemoveMultiplexedStreamConsumer(StreamIdentifier{1, 0});
            }),
            "runtime_error: StreamsStorageSynchronizer::RemoveMultiplexedStreamConsumer No Consumer added for "
            "identifier ");
  // A receiver never keeps the synchroniser: once it is gone, the receiver reports no attributes.
  const auto receiver = FileDataReceiver::Create(StreamIdentifier{1, 0}, synchronizer, nullptr, {});
  // The receiver does not own the synchroniser, so the reset destroys it, and the receiver then
  // answers with an empty list instead of failing. Teardown has to be called here first, because
  // the fixture's TearDown skips a null pointer.
  synchronizer->Teardown();
  synchronizer.reset();
  EXPECT_EQ(receiver->GetBlockInputStreamAttributes().Size(), 0u);
}

}  // namespace

}  // namespace file_stream_connection_test
