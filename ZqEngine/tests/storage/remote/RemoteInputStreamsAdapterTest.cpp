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
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { adapter.Open(nullptr); }),
            "RemoteInputStreamsAdapter::Open: the source is null");
  EXPECT_EQ(adapter.GetSource(), nullptr);
  EXPECT_TRUE(adapter.GetGroups().empty());
}

}  // namespace
