// A recording made by the write path (the demo simulation's blocks published on a live source)
// reaches the archive through the recording manager's hook when it closes.
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/recording/Recording.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/io/ZqIoException.h>

#include "storage/archive/ArchiveTestSupport.h"
#include "storage/writer/WriterTestSupport.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr long long kDemoSecond = 1'000'000'000;

// The demo array as a live source: one "MicrophoneArray" group with its audio and video streams.
class RecordedDemoSource {
 public:
  explicit RecordedDemoSource(const std::filesystem::path& folder) {
    const std::filesystem::path demo = folder / "Demo.zqsimulation";
    std::filesystem::copy(std::filesystem::path(ZQ_SOURCE_DIR) / "app" / "resources" / "Demo.zqsimulation", demo,
                          std::filesystem::copy_options::recursive);
    const SimulationFolder simulation(demo);
    ZqKeyValueList description = simulation.LoadDescription();
    description.AddOrOverwrite({"fileDuration", 30.0});
    simulation.StoreDescription(description);
    mReader.Open(demo.string());
    mConfiguration = ArrayConfiguration::Create(mReader.GetGroupAttributes(0));
    source = std::make_shared<FakeStreamGroupSource>("demo-array");
    auto group = std::make_shared<FakeInputStreamGroup>(mReader.GetGroupAttributes(0));
    source->AddInputStreamGroup(group);
    for (uint64_t index = 0; index < 2; ++index) {
      ZqKeyValueList attributes = mReader.GetStreamAttributes({0, index});
      const std::string type = attributes.Get("Type").GetString();
      attributes.Remove("Type");
      mStreams.push_back(group->AddStream(type, attributes));
    }
    mBase = writertest::Base();
    mStart = mReader.GetStartTimestamp().GetNanoSeconds();
  }

  // Publishes the blocks of the demo's first `seconds`; returns the last timestamp published.
  long long PublishUntil(double seconds) {
    while (true) {
      if (mNext == nullptr) {
        try {
          mNext = mReader.ReadNextBlock();
        } catch (const ZqEndOfStreamException&) {
          break;
        }
      }
      const long long offset = mNext->blockIdentifier.sampleTimestamp.GetNanoSeconds() - mStart;
      if (offset > static_cast<long long>(seconds * kDemoSecond)) break;
      auto block = std::make_shared<MultiplexedStreamBlock>(*mNext);
      block->blockIdentifier.sampleTimestamp = ZqTimestamp(mBase + offset);
      mLast = mBase + offset;
      mNext = nullptr;
      const uint64_t stream = block->blockIdentifier.streamIdentifier.streamIndex;
      mStreams[stream]->PublishBlock(
          stream == 0 ? StreamDataBlock::Create("ArrayAudio", block, StreamEvent{}, mAudioDecoder, nullptr, nullptr,
                                                mConfiguration, false, ZqTimestamp(), nullptr)
                      : StreamDataBlock::Create("VideoStream", block, StreamEvent{}, mVideoDecoder, nullptr, nullptr,
                                                nullptr, false, ZqTimestamp(), nullptr));
    }
    return mLast;
  }
  long long Base() const { return mBase; }

  std::shared_ptr<FakeStreamGroupSource> source;

 private:
  SimulatedMultiplexedInputStreams mReader;
  std::shared_ptr<ArrayConfiguration> mConfiguration;
  std::vector<std::shared_ptr<FakeBlockSource>> mStreams;
  std::shared_ptr<const MultiplexedStreamBlock> mNext;
  std::shared_ptr<FakeArrayDecoder> mAudioDecoder = std::make_shared<FakeArrayDecoder>();
  std::shared_ptr<FakeVideoDecoder> mVideoDecoder = std::make_shared<FakeVideoDecoder>();
  long long mBase = 0;
  long long mStart = 0;
  long long mLast = 0;
};

class RecordingArchiveOfRecordedSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ZqSpiral64Resources::WriteStore(false)) GTEST_SKIP() << ZqSpiral64Resources::kToolMissing;
    std::filesystem::create_directories(mPartition);
  }

  writertest::EngineWithEvents mEngine;
  ZqTestTempFolder mFolder;
  std::filesystem::path mPartition = mFolder / "partition";
};

TEST_F(RecordingArchiveOfRecordedSourcesTest, AClosedRecordingIsIndexedWithItsTimesAttributesAndVideoThumbnail) {
  const auto archive =
      RecordingArchive::Create(std::make_shared<archive_test::FixedLocations>(
                                   std::vector<StoragePartition>{{mPartition.string(), ZqStorageType::InternalDrive}}),
                               {});
  const auto recordingsClosed = archive->GetRecordingsClosedCallback();

  RecordedDemoSource demo(mFolder.Path());
  Recording recording(
      demo.source, {StoragePartition{mPartition.string()}, FileVersion::Storage_Version_5_1},
      [](ZqKeyValueList& attributes) {
        attributes.AddOrOverwrite({"RecordedBy", "test"});
      },
      ZqTimeInterval::Seconds(2.0), 1ULL << 30, Recording::Options{false, false});
  demo.PublishUntil(1.0);
  recording.Open(
      Recording::IncludePreBuffer::Yes, [](const std::exception&) {}, {}, std::nullopt, 0);
  const long long last = demo.PublishUntil(6.0);
  recording.Close(Recording::DiscardFifo::No, Recording::ShouldBeWrittenToDisk::Yes);
  ASSERT_EQ(std::filesystem::path(recording.GetFilePath()).extension(), ".vel");
  recordingsClosed("demo-array", {recording.GetFilePath()});

  const ZqSourceFile file = archive->GetSourceFileForPath(recording.GetFilePath());
  EXPECT_EQ(file.type, ZqSourceType::ZqlArrayRecording);
  EXPECT_EQ(file.start, ZqTimestamp(demo.Base()));
  EXPECT_EQ(file.end, ZqTimestamp(last));
  EXPECT_EQ(archive->GetSourceAttributes(file).GetSourceAttributes().Get("RecordedBy").GetString(), "test");
  EXPECT_EQ(archive->GetSourceAttributes(file).GetGroupAttributes(0).Get("Type").GetString(), "MicrophoneArray");
  EXPECT_EQ(archive_test::FileNames(archive->ListSourceFiles(file.start, ZqTimestamp(last))),
            std::vector<std::string>{std::filesystem::path(recording.GetFilePath()).filename().string()});

  // The thumbnail is a picture of the recorded video, not a plain one.
  const auto thumbnail = archive->GetLocalThumbnail(file);
  ASSERT_TRUE(thumbnail);
  const auto picture = JpegCodec::DecodeJpegToRaw(thumbnail->data);
  ASSERT_EQ(picture->size.width, 640);
  ASSERT_EQ(picture->size.height, 480);
  std::set<int> shades;
  for (int y = 0; y < 480; y += 16) {
    for (int x = 0; x < 640; x += 16) {
      shades.insert(picture->Data()[y * picture->rowStride + x * picture->pixelSize] / 16);
    }
  }
  EXPECT_GT(shades.size(), 2u);
}

}  // namespace
