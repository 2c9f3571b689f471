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
#include "storage/recording/RecordingTestSupport.h"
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

namespace recording_archive_of_recorded_sources_test {

namespace {

class RecordingArchiveOfRecordedSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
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

  rectest::DemoSource demo(mFolder.Path());
  Recording recording(
      demo.source, {StoragePartition{mPartition.string()}, FileVersion::Storage_Version_5_1},
      [](ZqKeyValueList& attributes) {
        attributes.AddOrOverwrite({"RecordedBy", "test"});
      },
      ZqTimeInterval::Seconds(2.0), 1ULL << 30, Recording::Options{false, false});
  demo.PublishUntil(1.0);
  recording.Open(
      Recording::IncludePreBuffer::Yes, [](const std::exception&) {}, {}, std::nullopt, 0);
  const long long last = demo.PublishUntil(6.0).back().sampleTimestamp.GetNanoSeconds();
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

}  // namespace recording_archive_of_recorded_sources_test
