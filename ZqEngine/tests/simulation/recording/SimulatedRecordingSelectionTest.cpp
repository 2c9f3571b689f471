// Selections of a simulated recording served by the storage synchroniser beside playback: the
// reads of a scene's thumbnail while the scene is captured.
#include <core/recording/format/ZqlFileUtils.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/storage/sync/StreamsStorageSelection.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlockConsumer.h>
#include <core/stream/block/StreamDataBlock.h>

#include "SimulationTestFolder.h"
#include "support/ZqFinishesWithin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace simulated_recording_selection_test {

namespace {

using SimulatedRecordingSelectionTest = SimulationFolderFixture;

constexpr const char* kFilmed = R"({"fileDuration": 1, "video": {"dimensions": [64, 48], "frameRate": 10}})";

class Counter : public MultiplexedStreamBlockConsumer {
 public:
  void MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock>, StreamEvent) override { ++blocks; }
  std::atomic<int> blocks{0};
};

// A thumbnail's frame read while playback's read-ahead has reached the end of the recording:
// the selection ends, the read-ahead stays at the end, and playback goes on to the last block.
TEST_F(SimulatedRecordingSelectionTest, AFrameIsReadWhileTheReadAheadStandsAtTheEnd) {
  auto reader = std::shared_ptr<SimulatedMultiplexedInputStreams>(Open(kFilmed));
  ASSERT_TRUE(reader);
  const ZqTimestamp start = reader->GetStartTimestamp();
  const size_t blocks = ReadToEnd(*reader).size();
  reader->SetReadPosition(start);
  std::vector<std::string> errors;
  std::mutex mutex;
  const auto synchronizer = StreamsStorageSynchronizer::Create(reader, [&](const std::string& error) {
    const std::lock_guard lock(mutex);
    errors.push_back(error);
  });
  auto counter = std::make_shared<Counter>();
  synchronizer->AddMultiplexedStreamConsumer(counter, StreamIdentifier{0, 0});
  synchronizer->AddMultiplexedStreamConsumer(counter, StreamIdentifier{0, 1});
  // Half of it played: the read-ahead then reads to the end.
  const ZqTimestamp half = start + ZqTimeInterval::Seconds(0.5);
  synchronizer->AwaitData(1e9, false);
  synchronizer->TriggerNextBlock(ZqTimeRange(start, half), StreamEvent{1});
  synchronizer->AwaitData(1e9, false);
  ASSERT_EQ(counter->blocks.load() + synchronizer->GetFifoBlockCount(), static_cast<int64_t>(blocks))
      << "every block read";

  StreamBlockMetadata frames;
  frames.blockDecoder =
      VideoBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(reader->GetStreamAttributes({0, 1})));
  const std::map<StreamIdentifier, StreamBlockMetadata> video{{StreamIdentifier{0, 1}, frames}};
  const auto selection =
      synchronizer->NewSelection(video, start + ZqTimeInterval::Seconds(0.1), start + ZqTimeInterval::Seconds(0.4));
  selection->SetMaxBlockCount(1);
  auto delivered = std::make_shared<std::atomic<int>>(0);
  EXPECT_TRUE(ZqFinishesWithin([selection, delivered] {
    selection->ProcessBlocks([delivered](StreamDataBlockPtr) { ++*delivered; });
  })) << "the selection ends";
  EXPECT_EQ(delivered->load(), 1);

  // Nothing read twice, nothing lost: the rest of the FIFO plays to the end, and no fill reads on.
  synchronizer->AwaitData(1e9, false);
  synchronizer->TriggerNextBlock(ZqTimeRange(half, reader->GetEndTimestamp()), StreamEvent{1});
  EXPECT_EQ(counter->blocks.load(), static_cast<int>(blocks));
  synchronizer->Teardown();
  const std::lock_guard lock(mutex);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace

}  // namespace simulated_recording_selection_test
