/*
 * Exercises an adapter that is opened on a seekable source, lists its groups and streams, and
 * reads the stored blocks of all streams one by one in time order. The reading tests first fill a
 * fake source with groups and timed blocks, then open the adapter, read and reposition. Two fakes
 * defined here add special behaviour: a group that throws when asked for its configuration, and a
 * source that delivers an outdated block while a new selection is being requested.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/storage/remote/RemoteInputStreamsAdapter.h>

#include "stream/block/SeekableTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(RemoteInputStreamsAdapterTest, ListsTheSourcesGroupsAndStreamsInOrder) {
  auto source = std::make_shared<FakeSeekableSource>(ZqTimestamp(0LL), ZqTimestamp(1'000'000'000LL));
  // Two streams in the first group and one in the second, of different kinds, so that a mix-up of
  // groups or of their order would show.
  auto array = std::make_shared<FakeArrayStreamGroup>("A1");
  array->AddStream("ArrayAudio");
  array->AddStream("ArrayAudio");
  source->AddGroup(array);
  source->AddGroup(std::make_shared<FakeVideoStreamGroup>("cam"));

  auto adapter = std::make_shared<RemoteInputStreamsAdapter>();
  adapter->Open(source);
  EXPECT_EQ(adapter->GetSource(), source);
  const auto& groups = adapter->GetGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].groupIndex, 0u);
  EXPECT_EQ(groups[0].type, "MicrophoneArray");
  ASSERT_EQ(groups[0].streams.size(), 2u);
  // The identifier joins the group's index with the stream's position in that group, both counted
  // from zero in the order of adding.
  EXPECT_EQ(groups[0].streams[1].identifier, (StreamIdentifier{0, 1}));
  EXPECT_EQ(groups[0].streams[1].type, "ArrayAudio");
  EXPECT_EQ(groups[1].groupIndex, 1u);
  ASSERT_EQ(groups[1].streams.size(), 1u);
  EXPECT_EQ(groups[1].streams[0].type, "VideoStream");
}

TEST(RemoteInputStreamsAdapterTest, RefusesANullSourceAndStaysUnopened) {
  RemoteInputStreamsAdapter adapter;
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { adapter.Open(std::shared_ptr<SeekableStreamGroupSource>()); }),
            "RemoteInputStreamsAdapter::Open: the source is null");
  // A refused open leaves nothing behind: there is no source, and the list of groups can still be
  // asked for and is empty.
  EXPECT_EQ(adapter.GetSource(), nullptr);
  EXPECT_TRUE(adapter.GetGroups().empty());
}

TEST(RemoteInputStreamsAdapterTest, ReadsAllStreamsInTimeOrderThenEndsAndRepositions) {
  auto source = std::make_shared<FakeSeekableSource>(ZqTimestamp(0LL), ZqTimestamp(1'000'000'000LL));
  auto array = std::make_shared<FakeArrayStreamGroup>("A1");
  auto first = array->AddStream("ArrayAudio");
  auto second = array->AddStream("ArrayAudio");
  source->AddGroup(array);
  // The times are added out of order and both streams have a block at each of them. The reads must
  // therefore sort by time and, at equal times, by stream index.
  for (long long t : {30LL, 10LL, 20LL}) {
    source->store.Add(*first, t);
    source->store.Add(*second, t);
  }
  auto adapter = std::make_shared<RemoteInputStreamsAdapter>();
  adapter->Open(source);
  EXPECT_EQ(adapter->GetStreamGroupCount(), 1u);
  EXPECT_EQ(adapter->GetStreamCount(0), 2u);
  // An unknown group is an error and does not count as a group with zero streams.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { adapter->GetStreamCount(5); }), "No Streams for streamGroupIndex");
  const std::vector<std::pair<long long, uint64_t>> expected = {{10, 0}, {10, 1}, {20, 0}, {20, 1}, {30, 0}, {30, 1}};
  for (const auto& [time, stream] : expected) {
    const auto block = adapter->ReadNextBlock();
    EXPECT_EQ(block->blockIdentifier.sampleTimestamp, ZqTimestamp(time));
    EXPECT_EQ(block->blockIdentifier.streamIdentifier, (StreamIdentifier{0, stream}));
  }
  // All six blocks have been read. The end is signalled by an exception, not by an empty block.
  EXPECT_EQ(ZqErrorText<std::exception>([&] { adapter->ReadNextBlock(); }),
            "com.brellix.core.server.passthrough.RemoteInputStreamsAdapter.DummyStream: End of stream reached");

  // One nanosecond past the end of the source is refused, while the end itself, set next, is
  // accepted.
  EXPECT_EQ(ZqErrorText<std::range_error>([&] { adapter->SetReadPosition(ZqTimestamp(1'000'000'001LL)); }),
            "virtual void RemoteInputStreamsAdapter::SetReadPosition(const ZqTimestamp &) position after end. ");
  adapter->SetReadPosition(ZqTimestamp(1'000'000'000LL));
  // Stream 0 also has a block at 20, which sorts earlier, so only a position tied to the exact
  // block makes {0, 1} the next one.
  adapter->SetReadPositionToBlock({{0, 1}, ZqTimestamp(20LL)});
  EXPECT_EQ(adapter->ReadNextBlock()->blockIdentifier, (BlockIdentifier{{0, 1}, ZqTimestamp(20LL)}));
  // In the common order stream 0's block at 30 would come next. Reading by stream passes over it.
  EXPECT_EQ(adapter->ReadNextBlockOfStream({0, 1})->blockIdentifier, (BlockIdentifier{{0, 1}, ZqTimestamp(30LL)}));
  // Stream 7 does not exist in the group, so there is no such block to go to.
  EXPECT_THROW(adapter->SetReadPositionToBlock({{0, 7}, ZqTimestamp(10LL)}), std::runtime_error);
}

// An array group whose attributes describe it fully; its configuration is not to be asked.
class DescribedArrayGroup : public FakeGroupOf<ArrayInputStreamGroup> {
 public:
  using FakeGroupOf::FakeGroupOf;
  // Turns any request for the configuration into an error, which proves that complete attributes
  // are used without one.
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override {
    throw std::logic_error("the configuration was asked for");
  }
};

// An array group that keeps its configuration as an object, its attributes naming only the type
// and serial: over the adapter its attributes carry what the configuration is built from again.
// Complete attributes pass unchanged.
TEST(RemoteInputStreamsAdapterTest, AnArrayGroupsAttributesCarryItsConfiguration) {
  ZqScopedXdgFolders folders;
  const auto binary = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(binary, ZqSpiral64Resources::kNotWritten);
  // The sample rate differs from the 44100 of the second group, so a value taken from the wrong
  // group would be noticed.
  const auto configuration = std::make_shared<ArrayConfiguration>(binary, 33075.0, "S-1", ZqVersion(), nullptr);
  auto source = std::make_shared<FakeSeekableSource>(ZqTimestamp(0LL), ZqTimestamp(1'000'000'000LL));
  source->AddGroup(std::make_shared<FakeArrayStreamGroup>("S-1", configuration))->AddStream("ArrayAudio");
  const ZqKeyValueList complete{{"Type", "MicrophoneArray"},
                                {"ArraySerial", "S-2"},
                                {"ArraySampleRate", 44100.0},
                                {"ArrayFirmwareVersion", "1.2.3"},
                                {"ArrayType", "VRC-Spiral64"}};
  source->AddGroup(std::make_shared<DescribedArrayGroup>(complete))->AddStream("ArrayAudio");
  auto adapter = std::make_shared<RemoteInputStreamsAdapter>();
  adapter->Open(source);
  EXPECT_FALSE(adapter->ReadsRelayedSource());

  const ZqKeyValueList attributes = adapter->GetGroupAttributes(0);
  EXPECT_EQ(attributes.Get("ArraySerial").GetString(), "S-1");
  // Builds a configuration from nothing but the attributes and compares it with the one the group
  // holds: if the adapter left out something essential, the rate, channel count or block size
  // would differ or the creation would fail.
  const auto rebuilt = ArrayConfiguration::Create(attributes);
  EXPECT_EQ(rebuilt->GetArraySampleRate(), 33075.0);
  EXPECT_EQ(rebuilt->GetNumberOfChannels(), configuration->GetNumberOfChannels());
  EXPECT_EQ(rebuilt->GetProcessingBlockSize(), configuration->GetProcessingBlockSize());
  // The whole list is compared, so the adapter may neither add nor change an entry.
  EXPECT_EQ(adapter->GetGroupAttributes(1), complete);
}

// A source whose selection, while it is asked for, has its delivery thread hand over a late block
// of the selection the adapter dropped: that delivery takes the adapter's lock, so the adapter
// must not hold it while it asks.
class LateDeliveringSource : public FakeSeekableSource {
 public:
  LateDeliveringSource() : FakeSeekableSource(ZqTimestamp(0LL), ZqTimestamp(1'000'000'000LL)) {}
  // Joins in the derived destructor, while the members are still alive. A thread left joinable
  // would end the program when the vector is destroyed.
  ~LateDeliveringSource() override {
    for (auto& thread : threads) thread.join();
  }

  // Passes the blocks through and keeps the adapter's block handler.
  class Selection : public FakeMemorySelection {
   public:
    Selection(std::vector<StreamDataBlockPtr> blocks, StreamsSelection::BlockFunction* kept)
        : FakeMemorySelection(std::move(blocks)), mKept(kept) {}
    // Stores the handler in the source before any block is passed on, so that it remains callable
    // after the adapter has dropped this selection.
    void ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) override {
      *mKept = blockFunction;
      FakeMemorySelection::ProcessBlocksAsync(std::move(blockFunction), std::move(completion));
    }

   private:
    StreamsSelection::BlockFunction* mKept;
  };

  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    // Nothing has been kept at the first request, so it goes through plainly. From the second one
    // on, the previous handler is there to be called.
    if (kept) {
      auto delivered = std::make_shared<std::promise<void>>();
      std::future<void> done = delivered->get_future();
      // Handler and block are copied into the lambda before the thread starts, so the thread does
      // not read members that the next selection changes. The requested range must contain at
      // least one block, because front() is used. The promise is shared, as the thread may still
      // need it after the wait has run out.
      threads.emplace_back([handler = kept, block = store.Select(streams, from, to).front(), delivered] {
        handler(block);
        // Reached only after the handler has returned. If the adapter held its lock during the
        // request, the handler would wait for the lock and the request for the handler.
        delivered->set_value();
      });
      // Only a delivery blocked by the adapter's lock lets the wait run out.
      lateBlockHandedOver = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    return std::make_shared<Selection>(store.Select(streams, from, to), &kept);
  }

  StreamsSelection::BlockFunction kept;
  std::vector<std::thread> threads;
  bool lateBlockHandedOver = false;
};

TEST(RemoteInputStreamsAdapterTest, ASelectionIsAskedForWithoutTheAdaptersLock) {
  auto source = std::make_shared<LateDeliveringSource>();
  auto array = std::make_shared<FakeArrayStreamGroup>("A1");
  auto stream = array->AddStream("ArrayAudio");
  source->AddGroup(array);
  for (long long t : {10LL, 20LL}) source->store.Add(*stream, t);
  auto adapter = std::make_shared<RemoteInputStreamsAdapter>();
  adapter->Open(source);
  // The first read makes the adapter request a selection, and this is what fills in the kept
  // handler.
  EXPECT_EQ(adapter->ReadNextBlock()->blockIdentifier.sampleTimestamp, ZqTimestamp(10LL));
  // Repositioned: the next read asks for a new selection while the old one still delivers.
  adapter->SetReadPosition(ZqTimestamp(0LL));
  // The late block is the one at 10 as well. The next read gives 20, so the outdated delivery did
  // not slip in as a second block at 10.
  EXPECT_EQ(adapter->ReadNextBlock()->blockIdentifier.sampleTimestamp, ZqTimestamp(10LL));
  EXPECT_TRUE(source->lateBlockHandedOver);
  EXPECT_EQ(adapter->ReadNextBlock()->blockIdentifier.sampleTimestamp, ZqTimestamp(20LL));
}

}  // namespace
