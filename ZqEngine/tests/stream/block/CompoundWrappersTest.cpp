/*
 * Drives a compound source, built over the fixture's in-memory recordings, and checks the group,
 * stream and selection wrappers it hands out. Playback groups open behind the source as they are
 * needed and go away again, while the wrappers stay and carry consumers, attributes and errors
 * across those changes. Data flows from a fake group's grid blocks through the wrappers to a
 * consumer, or into a selection. The fixture's world records what was opened and what is still
 * alive. Triggers deliver blocks only after Start, because the fake group refuses them while it is
 * not running.
 */
#include "CompoundTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/source/compound/CompoundBlockInputStreamWrapper.h>
#include <core/source/compound/CompoundInputStreamGroupWrapper.h>
#include <core/source/compound/CompoundStreamSelection.h>
#include <core/stream/block/EmptyStreamsSelection.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>

namespace compound_wrappers_test {

namespace {

// Ranges are half open and the fake grid has a step of 0.1 s, so Range(12, 12.2) covers the blocks
// at 12.0 and 12.1 but not one at 12.2.
ZqTimeRange Range(double startSeconds, double endSeconds) {
  return ZqTimeRange(AtSeconds(startSeconds), AtSeconds(endSeconds));
}

// An index past the last group throws from at(), while a group of another class gives null.
std::shared_ptr<CompoundInputStreamGroupWrapper> GroupWrapper(const CompoundStreamGroupSource& source, size_t index) {
  return std::dynamic_pointer_cast<CompoundInputStreamGroupWrapper>(source.GetInputStreamGroups().at(index));
}

// Calls a function with each block it receives.
class CallingConsumer : public BlockInputStream::StreamBlockConsumer {
 public:
  explicit CallingConsumer(std::function<void(const std::shared_ptr<StreamDataBlock>&)> call)
      : call_(std::move(call)) {}
  void DataReady(std::shared_ptr<StreamDataBlock> block) override { call_(block); }

 private:
  std::function<void(const std::shared_ptr<StreamDataBlock>&)> call_;
};

}  // namespace

TEST(CompoundWrappersTest, AnArrayGroupHasABufferAndOneBlockWrapperPerStream) {
  CompoundFixture fixture(
      {{"MicrophoneArray", {"ArrayAudio", "VideoStream", "ArraySensor"}}, {"OmniAudio", {"Audio"}}});
  auto source = fixture.Create();
  auto array = GroupWrapper(*source, 0);
  ASSERT_TRUE(array);
  EXPECT_NE(array->GetBeamformerBuffer(), nullptr);
  EXPECT_EQ(GroupWrapper(*source, 1)->GetBeamformerBuffer(), nullptr);
  EXPECT_EQ(array->GetType(), "MicrophoneArray");
  EXPECT_EQ(array->GetGroupIndex(), 0u);
  // Both wrappers answer 0 here, although the fake group underneath was given index 1, so this
  // index cannot tell the groups of a compound source apart.
  EXPECT_EQ(GroupWrapper(*source, 1)->GetGroupIndex(), 0u) << "the base's group index keeps its default";

  std::vector<StreamIdentifier> identifiers;
  std::vector<std::string> types;
  for (const auto& stream : array->GetBlockInputStreams()) {
    EXPECT_NE(std::dynamic_pointer_cast<CompoundBlockInputStreamWrapper>(stream), nullptr);
    identifiers.push_back(stream->GetStreamIdentifier());
    types.push_back(stream->GetType());
  }
  EXPECT_EQ(identifiers, (std::vector<StreamIdentifier>{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(types, (std::vector<std::string>{"ArrayAudio", "VideoStream", "ArraySensor"}));
  // The group number in the identifier is the position in the source, 1 here, even though
  // GetGroupIndex of the same wrapper returns 0.
  EXPECT_EQ(GroupWrapper(*source, 1)->GetBlockInputStreams().front()->GetStreamIdentifier(), (StreamIdentifier{1, 0}));
}

TEST(CompoundWrappersTest, ConsumersStayAttachedWhileTheGroupIsDroppedAndMadeAgain) {
  // Declared first so that it is destroyed last: the fake groups keep a reference to its world and
  // lower the alive count in their destructor.
  CompoundFixture fixture;
  auto source = fixture.Create();
  RecordingConsumer consumer;
  auto stream = source->GetBlockInputStreamWithIdentifier({0, 0});
  // The consumer is attached once, to the wrapper, and never again below. Blocks from the later
  // group arrive only if the wrapper connects itself to that group.
  stream->AddConsumer(consumer, BlockInputStream::Direct);
  source->Start();

  EXPECT_TRUE(source->TriggerNextAudioFrame(Range(12, 12.2)));
  EXPECT_FALSE(source->TriggerNextAudioFrame(Range(40, 40.2)));  // outside: the group goes
  EXPECT_EQ(source->GetUnderlyingSource(), nullptr);
  EXPECT_EQ(fixture.world.alive, 0) << "the wrappers let go of the dropped group";
  EXPECT_TRUE(source->TriggerNextAudioFrame(Range(15, 15.1)));  // a new group
  // Three, not two: besides the groups that serve the two successful triggers, one more was opened
  // along the way. A change in how often the source opens a group shows up here.
  EXPECT_EQ(fixture.world.opened, 3);

  EXPECT_EQ(consumer.Timestamps(), (std::vector<long long>{Nanoseconds(12), Nanoseconds(12.1), Nanoseconds(15)}));
  stream->RemoveConsumer(consumer);
}

TEST(CompoundWrappersTest, ArrayAudioReachesTheBeamformerBufferBeforeTheWrappersConsumers) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  auto buffer = GroupWrapper(*source, 0)->GetBeamformerBuffer();
  std::vector<size_t> queuedWhenPublished;
  // The count is read inside the callback, so it shows the buffer at the moment of delivery. If
  // consumers were served before the buffer, the result would be 0, 101, 1, 102.
  CallingConsumer audioConsumer([&](const auto&) { queuedWhenPublished.push_back(buffer->GetQueuedBlockCount()); });
  // The added 100 marks entries that come from the video stream, which keeps both the order of the
  // calls and the count in one list.
  CallingConsumer videoConsumer(
      [&](const auto&) { queuedWhenPublished.push_back(100 + buffer->GetQueuedBlockCount()); });
  auto audio = source->GetBlockInputStreamWithIdentifier({0, 0});
  auto video = source->GetBlockInputStreamWithIdentifier({0, 1});
  audio->AddConsumer(audioConsumer, BlockInputStream::Direct);
  video->AddConsumer(videoConsumer, BlockInputStream::Direct);
  source->Start();
  source->TriggerNextAudioFrame(Range(12, 12.2));
  // Per grid time: the audio block (queued first), then the video block (not queued).
  EXPECT_EQ(queuedWhenPublished, (std::vector<size_t>{1, 101, 2, 102}));
  audio->RemoveConsumer(audioConsumer);
  video->RemoveConsumer(videoConsumer);
}

TEST(CompoundWrappersTest, ArrayAudioWithoutConfigurationIsPublishedButNotBuffered) {
  CompoundFixture fixture;
  // Must be set before a group opens, since a fake array group is handed the configuration when it
  // is constructed.
  fixture.world.configuration = nullptr;
  auto source = fixture.Create();
  RecordingConsumer consumer;
  auto audio = source->GetBlockInputStreamWithIdentifier({0, 0});
  audio->AddConsumer(consumer, BlockInputStream::Direct);
  ZqLogCapture log;
  source->Start();
  source->TriggerNextAudioFrame(Range(12, 12.1));
  EXPECT_EQ(consumer.Timestamps(), (std::vector<long long>{Nanoseconds(12)}));
  EXPECT_EQ(GroupWrapper(*source, 0)->GetBeamformerBuffer()->GetQueuedBlockCount(), 0u);
  // The range holds one grid time and one array audio block, hence one message. The text includes
  // the function's signature, so renaming the method or changing its parameters breaks this check.
  EXPECT_EQ(log.Count("void CompoundInputStreamGroupWrapper::BeamformerDistribute(StreamDataBlockPtr), "
                      "ArrayConfiguration is zero, but did receive a block anyways?"),
            1u);
  audio->RemoveConsumer(consumer);
}

TEST(CompoundWrappersTest, ArrayConfigurationComesFromTheUnderlyingGroupWhichItMakes) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  int announced = 0;
  // Counts only announcements that carry a group; one with null, as for a dropped group, adds
  // nothing.
  auto connection = source->ConnectToUnderlyingSourceChanged([&](auto group) { announced += group ? 1 : 0; });
  EXPECT_EQ(GroupWrapper(*source, 0)->GetArrayConfiguration(), fixture.world.configuration);
  EXPECT_EQ(announced, 1);
  EXPECT_NE(source->GetUnderlyingSource(), nullptr);
  // The omni group contributes no entry, not even a null one.
  EXPECT_EQ(source->GetArrayConfigurations(),
            (std::vector<std::shared_ptr<const ArrayConfiguration>>{fixture.world.configuration}));

  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { GroupWrapper(*source, 1)->GetArrayConfiguration(); }),
            "virtual std::shared_ptr<ArrayConfiguration> CompoundInputStreamGroupWrapper::GetArrayConfiguration() const"
            " Not an array (OmniAudio)");
}

TEST(CompoundWrappersTest, DeviceDataNeedsAGroupButAttributesDoNot) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  auto video = source->GetBlockInputStreamWithIdentifier({0, 1});
  EXPECT_EQ(video->GetCameraLens(), nullptr);
  EXPECT_EQ(video->GetSensorDescription(), nullptr);
  EXPECT_EQ(video->GetAudioConfiguration(), nullptr);
  EXPECT_EQ(video->GetBlockInputStreamAttributes().Get("Type").GetString(), "VideoStream");
  EXPECT_EQ(GroupWrapper(*source, 1)->GetInputStreamGroupAttributes().Get("Type").GetString(), "OmniAudio");

  auto wrapper = std::dynamic_pointer_cast<CompoundBlockInputStreamWrapper>(video);
  // The jump makes the source open a group, and the stream wrapper then reports that same object.
  source->JumpToPosition(AtSeconds(11), {});
  EXPECT_EQ(wrapper->GetUnderlyingSource(), source->GetUnderlyingSource());

  // Kept beyond the source, the wrappers answer without it.
  auto group = GroupWrapper(*source, 1);
  // The wrappers do not keep the source alive. The stream wrapper looks its attributes up through
  // the source and so throws afterwards, while the group wrapper can still answer.
  source.reset();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { wrapper->GetBlockInputStreamAttributes(); }), "No source");
  EXPECT_EQ(group->GetInputStreamGroupAttributes().Get("Type").GetString(), "OmniAudio");
}

TEST(CompoundWrappersTest, ASelectionForwardsAndKeepsTheGroupAliveBeyondItsSource) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  auto selection = source->NewSelection({{0, 0}, {1, 0}}, AtSeconds(12), AtSeconds(12.2));
  ASSERT_NE(std::dynamic_pointer_cast<CompoundStreamSelection>(selection), nullptr);
  EXPECT_EQ(fixture.world.liveSelections, 1);

  int callbackCalls = 0;
  selection->SetCallback([&] { ++callbackCalls; });
  selection->GetCallback()();
  EXPECT_EQ(callbackCalls, 1);
  // Two streams at 12.0 and 12.1 make four blocks, ordered by time and then by stream. The limit
  // of 3 cuts the last, which leaves 12, 12 and 12.1 below.
  selection->SetMaxBlockCount(3);

  source.reset();
  EXPECT_EQ(fixture.world.alive, 1) << "the selection holds the group";
  RecordingConsumer consumer;
  selection->ProcessBlocks(consumer);
  EXPECT_EQ(consumer.Timestamps(), (std::vector<long long>{Nanoseconds(12), Nanoseconds(12), Nanoseconds(12.1)}));
  selection->Cancel();
  // Releasing the selection frees the memory selection and, as its last holder, the playback
  // group.
  selection.reset();
  EXPECT_EQ(fixture.world.liveSelections, 0);
  EXPECT_EQ(fixture.world.alive, 0);
}

TEST(CompoundWrappersTest, AnAsynchronousSelectionCompletesOnTheImplementationsThread) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  auto selection = source->NewSelection({{0, 0}}, AtSeconds(12), AtSeconds(12.3));
  std::promise<size_t> done;
  auto count = std::make_shared<std::atomic<size_t>>(0);
  // The completion reads the counter, so a result of 3 (blocks at 12.0, 12.1 and 12.2) also proves
  // that every block was delivered before completion. It may run only once, as a second set_value
  // would throw.
  selection->ProcessBlocksAsync([count](StreamDataBlockPtr) { ++*count; }, [&] { done.set_value(*count); });
  auto future = done.get_future();
  // The time limit turns a missing completion into a failure; get() alone would block forever.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get(), 3u);
}

TEST(CompoundWrappersTest, AnEmptySelectionDeliversNothingAndCompletesAtOnce) {
  EmptyStreamsSelection selection;
  int blocks = 0;
  bool completed = false;
  selection.SetMaxBlockCount(5);
  selection.ProcessBlocks([&](StreamDataBlockPtr) { ++blocks; });
  RecordingConsumer consumer;
  selection.ProcessBlocks(consumer);
  // The plain bool is checked right after the call, which works because the completion runs before
  // ProcessBlocksAsync returns.
  selection.ProcessBlocksAsync([&](StreamDataBlockPtr) { ++blocks; }, [&] { completed = true; });
  EXPECT_TRUE(completed);
  EXPECT_EQ(blocks, 0);
  EXPECT_TRUE(consumer.Timestamps().empty());
  selection.Cancel();
  selection.Cancel();

  EXPECT_FALSE(selection.GetCallback());
  int calls = 0;
  selection.SetCallback([&] { ++calls; });
  selection.GetCallback()();
  EXPECT_EQ(calls, 1);
  // The completion is called without a check for an empty function, so callers have to pass one
  // even when they do not need it.
  EXPECT_THROW(selection.ProcessBlocksAsync([](StreamDataBlockPtr) {}, {}), std::bad_function_call);
}

}  // namespace compound_wrappers_test
