#include <core/storage/remote/RemoteInputStreamsAdapter.h>

#include "stream/block/SeekableTestFakes.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

TEST(RemoteInputStreamsAdapterTest, ListsTheSourcesGroupsAndStreamsInOrder) {
  auto source = std::make_shared<FakeSeekableSource>(ZqTimestamp(0LL), ZqTimestamp(1'000'000'000LL));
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
  EXPECT_EQ(adapter.GetSource(), nullptr);
  EXPECT_TRUE(adapter.GetGroups().empty());
}

TEST(RemoteInputStreamsAdapterTest, ReadsAllStreamsInTimeOrderThenEndsAndRepositions) {
  auto source = std::make_shared<FakeSeekableSource>(ZqTimestamp(0LL), ZqTimestamp(1'000'000'000LL));
  auto array = std::make_shared<FakeArrayStreamGroup>("A1");
  auto first = array->AddStream("ArrayAudio");
  auto second = array->AddStream("ArrayAudio");
  source->AddGroup(array);
  for (long long t : {30LL, 10LL, 20LL}) {
    source->store.Add(*first, t);
    source->store.Add(*second, t);
  }
  auto adapter = std::make_shared<RemoteInputStreamsAdapter>();
  adapter->Open(source);
  EXPECT_EQ(adapter->GetStreamGroupCount(), 1u);
  EXPECT_EQ(adapter->GetStreamCount(0), 2u);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { adapter->GetStreamCount(5); }), "No Streams for streamGroupIndex");
  const std::vector<std::pair<long long, uint64_t>> expected = {{10, 0}, {10, 1}, {20, 0}, {20, 1}, {30, 0}, {30, 1}};
  for (const auto& [time, stream] : expected) {
    const auto block = adapter->ReadNextBlock();
    EXPECT_EQ(block->blockIdentifier.sampleTimestamp, ZqTimestamp(time));
    EXPECT_EQ(block->blockIdentifier.streamIdentifier, (StreamIdentifier{0, stream}));
  }
  EXPECT_EQ(ZqErrorText<std::exception>([&] { adapter->ReadNextBlock(); }),
            "com.brellix.core.server.passthrough.RemoteInputStreamsAdapter.DummyStream: End of stream reached");

  EXPECT_EQ(ZqErrorText<std::range_error>([&] { adapter->SetReadPosition(ZqTimestamp(1'000'000'001LL)); }),
            "virtual void RemoteInputStreamsAdapter::SetReadPosition(const ZqTimestamp &) position after end. ");
  adapter->SetReadPosition(ZqTimestamp(1'000'000'000LL));
  adapter->SetReadPositionToBlock({{0, 1}, ZqTimestamp(20LL)});
  EXPECT_EQ(adapter->ReadNextBlock()->blockIdentifier, (BlockIdentifier{{0, 1}, ZqTimestamp(20LL)}));
  EXPECT_EQ(adapter->ReadNextBlockOfStream({0, 1})->blockIdentifier, (BlockIdentifier{{0, 1}, ZqTimestamp(30LL)}));
  EXPECT_THROW(adapter->SetReadPositionToBlock({{0, 7}, ZqTimestamp(10LL)}), std::runtime_error);
}

}  // namespace
