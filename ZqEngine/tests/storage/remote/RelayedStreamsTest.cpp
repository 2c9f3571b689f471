/*
 * Covers streams whose blocks arrive in raw form from a server and are turned into typed blocks on
 * this side. The first tests build a group from a metadata section, push raw blocks into one of
 * its streams and check what a subscriber receives. The selection tests hand typed blocks straight
 * to a selection, whose two constructor callbacks stand for the start and cancel requests. Where
 * delivery runs on another thread, the tests wait on a locked collector or join the reader before
 * they look at the results.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/storage/remote/RelayedBlockInputStream.h>
#include <core/storage/remote/RelayedInputStreamGroup.h>
#include <core/storage/remote/RelayedStreamsSelection.h>
#include <core/storage/remote/StreamRelayProtocol.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include "camera/lens/ZqLensLists.h"
#include "support/ZqErrorText.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Two samples of one 16-bit channel make 4 bytes, which is exactly the payload that Block() below
// creates.
ZqKeyValueList AudioStream() {
  return ZqKeyValueList{{"Type", ZqValue("Audio")},
                        {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                        {"SampleRate", ZqValue(48000.0)},
                        {"SamplesInBlock", ZqValue(2.0)},
                        {"ChannelCount", ZqValue(1.0)}};
}

std::shared_ptr<const MultiplexedStreamBlock> Block(StreamIdentifier stream, long long ns) {
  // The content is the same for all blocks, so the tests tell them apart by their time alone.
  static const uint8_t bytes[4] = {1, 2, 3, 4};
  return std::make_shared<MultiplexedStreamBlock>(
      MultiplexedStreamBlock{{stream, ZqTimestamp(ns)}, ZqHeapDataBlock::CreateByCopyingData(bytes, sizeof bytes)});
}

// Section of one group with the given attributes and stream attributes.
std::shared_ptr<MetaDataSection_4_X> Section(const ZqKeyValueList& group, const std::vector<ZqKeyValueList>& streams) {
  auto section = std::make_shared<MetaDataSection_4_X>(0);
  section->SetStreamGroupCount(1);
  section->GetGroupMetaData(0)->SetAttributes(group);
  // The count is set first, so that there is an entry for each index the loop below asks for.
  section->SetStreamCount(0, streams.size());
  for (uint64_t i = 0; i < streams.size(); ++i) {
    section->GetStreamMetaData({0, i})->SetAttributes(streams[i]);
  }
  return section;
}

struct Collected {
  // Add runs on the thread that delivers while the test polls Size, so both take the lock.
  std::mutex mutex;
  std::vector<std::pair<long long, bool>> blocks;  // sample time, elements changed
  void Add(const StreamDataBlockPtr& block) {
    bool changed = false;
    // Only array blocks carry the mark for changed elements; others are recorded as unchanged.
    if (block->Is<ArrayDataBlock>()) {
      changed = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block)->GetArrayConfigurationElementsUpdated();
    }
    std::lock_guard<std::mutex> lock(mutex);
    blocks.emplace_back(block->GetSampleTimestamp().GetNanoSeconds(), changed);
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.size();
  }
};

TEST(RelayedStreamsTest, ArrayGroupGetsConfigurationMonitorAndDecoders) {
  const auto description = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(description, ZqSpiral64Resources::kNotWritten);
  const ZqKeyValueList array{{"Type", ZqValue("MicrophoneArray")},
                             {"ArraySampleRate", ZqValue(44100.0)},
                             {"ArraySerial", ZqValue("SIM-0001")},
                             {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                             {"ArrayDeviceConfiguration", ZqValue(description)}};
  const ZqKeyValueList lens = ZqWholeLensList(
      {{"LensProjetionKeyValueList", ZqValue(ZqKeyValueList{{"Horizontal opening angle", ZqValue(45.0)}})}});
  // The two video streams differ only in the calibration, which shows that the lens is read per
  // stream. The last stream has a type the group knows nothing about.
  const auto section = Section(
      array,
      {{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}},
       {{"Type", ZqValue("VideoStream")}, {"VideoFormat", ZqValue("MotionJpeg")}},
       {{"Type", ZqValue("VideoStream")}, {"VideoFormat", ZqValue("MotionJpeg")}, {"CameraCalibration", ZqValue(lens)}},
       {{"Type", ZqValue("ArraySensor")}, {"SensorKeys", ZqValue(ZqValueList{})}},
       {{"Type", ZqValue("Thermometer")}}});
  RelayedInputStreamGroup group(section->GetGroupMetaData(0), 0, false, nullptr);
  ASSERT_TRUE(group.GetArrayConfiguration());
  ASSERT_TRUE(group.GetMicrophoneMonitor());
  EXPECT_FALSE(group.GetMicrophoneMonitor()->IsLoggingEnabled()) << "a stored recording raises no events";
  // The stream of unknown type is counted too, so the index of a stream stays its position in the
  // section.
  ASSERT_EQ(group.GetBlockInputStreams().size(), 5u);
  EXPECT_FALSE(group.GetRelayedStream(1)->GetCameraLens());
  EXPECT_TRUE(group.GetRelayedStream(2)->GetCameraLens());
  EXPECT_TRUE(group.GetRelayedStream(3)->GetSensorDescription());
  EXPECT_EQ(group.GetRelayedStream(4)->GetQueueName(), "RelayBIS(0,4)");

  // Blocks reach the consumers in order; a change of elements marks the next array block only.
  auto audio = group.GetRelayedStream(0);
  Collected collected;
  audio->Subscribe(
      "test", [&](StreamDataBlockPtr block) { collected.Add(block); }, BlockInputStream::Direct);
  audio->RelayBlock(Block({0, 0}, 1));
  // The first block must be out before the change is announced. If it were still queued, the mark
  // could land on it instead of on block 2.
  ZqWaitUntil([&] { return collected.Size() == 1; });
  audio->ElementsUpdated();
  for (long long t = 2; t <= 4; ++t) {
    audio->RelayBlock(Block({0, 0}, t));
  }
  ZqWaitUntil([&] { return collected.Size() == 4; });
  // The handler refers to the collector, which is destroyed before the group. Unsubscribing also
  // ends the additions, so the blocks can be read without the lock.
  audio->UnSubscribe("test");
  EXPECT_EQ(collected.blocks, (std::vector<std::pair<long long, bool>>{{1, false}, {2, true}, {3, false}, {4, false}}));
}

TEST(RelayedStreamsTest, ArrayGroupWithoutSerialIsRefused) {
  // The group calls itself an array but has no serial or any other attribute, so its construction
  // has to fail.
  const auto section = Section({{"Type", ZqValue("MicrophoneArray")}}, {});
  EXPECT_ANY_THROW(RelayedInputStreamGroup(section->GetGroupMetaData(0), 0, true, nullptr));
}

TEST(RelayedStreamsTest, PlainGroupStreamsPublishInArrivalOrderOnTheirQueue) {
  auto section = std::make_shared<MetaDataSection_4_X>(0);
  // The group under test is the third one, so a stream that ignored its group index would show up
  // in the queue name "RelayBIS(2,3)".
  section->SetStreamGroupCount(3);
  for (uint64_t g = 0; g < 3; ++g) {
    section->SetStreamCount(g, g == 2 ? 4 : 1);
  }
  section->GetStreamMetaData({2, 0})->SetAttributes({{"Type", ZqValue("Thermometer")}});
  for (uint64_t s = 1; s < 4; ++s) {
    section->GetStreamMetaData({2, s})->SetAttributes(AudioStream());
  }
  RelayedInputStreamGroup group(section->GetGroupMetaData(2), 2, true, nullptr);
  EXPECT_FALSE(group.GetArrayConfiguration());
  auto stream = group.GetRelayedStream(3);
  EXPECT_EQ(stream->GetQueueName(), "RelayBIS(2,3)");
  Collected collected;
  stream->Subscribe(
      "test", [&](StreamDataBlockPtr block) { collected.Add(block); }, BlockInputStream::Direct);
  // The blocks are sent without waiting in between, so that they can pile up and any change of
  // order would show.
  for (long long t = 0; t < 50; ++t) {
    stream->RelayBlock(Block({2, 3}, t));
  }
  ZqWaitUntil([&] { return collected.Size() == 50; });
  stream->UnSubscribe("test");
  // A type no block kind exists for is dropped without harm.
  group.GetRelayedStream(0)->RelayBlock(Block({2, 0}, 0));
  for (long long t = 0; t < 50; ++t) {
    EXPECT_EQ(collected.blocks[t].first, t);
  }
}

// Provides a group with one audio stream as a source of typed blocks, and counters for the start
// and cancel callbacks.
class RelayedSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    section = Section({}, {AudioStream()});
    group = std::make_shared<RelayedInputStreamGroup>(section->GetGroupMetaData(0), 0, false, nullptr);
  }
  // Converts a raw block directly, without publishing it to subscribers, so that a test decides
  // itself when the selection gets it. The event lets a block be marked as the last one.
  StreamDataBlockPtr Data(long long ns, int event = StreamEvent::Continuing) {
    return group->GetRelayedStream(0)->MakeBlock(Block({0, 0}, ns), event);
  }

  std::shared_ptr<MetaDataSection_4_X> section;
  std::shared_ptr<RelayedInputStreamGroup> group;
  int starts = 0;
  int cancels = 0;
};

TEST_F(RelayedSelectionTest, AsyncDeliversEveryBlockThenCompletesOnce) {
  RelayedStreamsSelection selection([&] { ++starts; }, [&] { ++cancels; });
  selection.SetMaxBlockCount(10);  // stored; the server sends the whole range
  std::vector<long long> times;
  int completions = 0;
  selection.ProcessBlocksAsync(
      [&](StreamDataBlockPtr block) { times.push_back(block->GetSampleTimestamp().GetNanoSeconds()); },
      [&] { ++completions; });
  // The start request goes out within ProcessBlocksAsync, before any block has been delivered.
  EXPECT_EQ(starts, 1);
  // Once started, the limit can no longer be changed, and the attempt fails with a fixed message.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { selection.SetMaxBlockCount(3); }),
            RelayedStreamsSelection::kMaxCountAfterStart);
  // Twelve blocks are delivered against a limit of 10, and all twelve must arrive, as the limit
  // does not cut anything off on this side.
  for (long long t = 0; t < 12; ++t) {
    selection.DeliverBlock(Data(t, t == 11 ? StreamEvent::SelectionLast : StreamEvent::Continuing));
  }
  selection.Finish();
  // The repeated call must not run the completion a second time.
  selection.Finish();
  EXPECT_EQ(times.size(), 12u);
  EXPECT_EQ(completions, 1);
  selection.Cancel();  // complete: nothing is sent
  EXPECT_EQ(cancels, 0);
}

TEST_F(RelayedSelectionTest, FilterDropsTheRefusedBlockOnly) {
  RelayedStreamsSelection selection([] {}, [] {});
  // The filter answers through its reference parameter and sees only the identifier. It refuses
  // time 1, and the blocks before and after it still pass.
  selection.SetBlockFilter([](BlockIdentifier id, bool& accept) { accept = id.sampleTimestamp != ZqTimestamp(1LL); });
  std::vector<long long> times;
  selection.ProcessBlocksAsync(
      [&](StreamDataBlockPtr block) { times.push_back(block->GetSampleTimestamp().GetNanoSeconds()); }, [] {});
  for (long long t = 0; t < 3; ++t) {
    selection.DeliverBlock(Data(t));
  }
  EXPECT_EQ(times, (std::vector<long long>{0, 2}));
}

TEST_F(RelayedSelectionTest, BlockingProcessReturnsAtTheEndAndRefusesASecondCall) {
  // The start callback needs the selection's address, which is not known until the selection is
  // constructed. The pointer is filled in before ProcessBlocks runs the callback.
  RelayedStreamsSelection* target = nullptr;
  std::thread reader;
  RelayedStreamsSelection selection(
      [&] {
        // The reader delivers while the caller waits.
        reader = std::thread([&] {
          target->DeliverBlock(Data(5));
          target->Finish();
        });
      },
      [] {});
  target = &selection;
  std::vector<long long> times;
  selection.ProcessBlocks(
      [&](StreamDataBlockPtr block) { times.push_back(block->GetSampleTimestamp().GetNanoSeconds()); });
  // The thread must be joined before it goes out of scope, since destroying a joinable std::thread
  // ends the program.
  reader.join();
  EXPECT_EQ(times, (std::vector<long long>{5}));
  // A selection can be processed once only, even if the first run came to a proper end.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { selection.ProcessBlocks([](StreamDataBlockPtr) {}); }),
            RelayedStreamsSelection::kProcessTwice);
}

TEST_F(RelayedSelectionTest, CancelledSelectionDeliversNothingAndWakesOnTheServersAnswer) {
  RelayedStreamsSelection* target = nullptr;
  std::thread reader;
  RelayedStreamsSelection selection(
      [&] {
        reader = std::thread([&] {
          // Cancelling comes first, so the block that follows is already unwanted and must be
          // dropped. Finish is never called here, so it is Wake that lets the waiting caller
          // return.
          target->Cancel();
          target->DeliverBlock(Data(1));
          target->Wake();
        });
      },
      [&] { ++cancels; });
  target = &selection;
  int delivered = 0;
  selection.ProcessBlocks([&](StreamDataBlockPtr) { ++delivered; });
  reader.join();
  // Both counters are read after the join, when the reader can no longer change them.
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(selection.IsCancelled());
}

}  // namespace
