/*
 * Drives StreamDataSynchronizer with fake sources and reads the outcome back. Blocks published on
 * a fake stream reach the buffer that GetBeamformerBuffer subscribed to it; TriggerTimerange then
 * stores the range, signals a gap to the range before it, and loads a block into the buffers, in
 * that order. The tests look at the buffers' current blocks and queue lengths, the gaps reported
 * and the text of exceptions. UpdateSources and destruction must unsubscribe what they drop, which
 * later publishing proves. Bodies that would hang on a deadlock run under ZqFinishesWithin on
 * shared state.
 */
#include <core/listening/buffer/StreamDataSynchronizer.h>

#include "stream/block/StreamGroupTestFakes.h"

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqFinishesWithin.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace stream_data_synchronizer_test {

namespace {

// Both constants count nanoseconds, the unit of Range, Publish and the recorded gaps, so 10 * kMs
// is 10'000'000.
constexpr long long kUs = 1'000;
constexpr long long kMs = 1'000'000;

// Some callers end a range one nanosecond before the next block's stamp, as in 20 * kMs - 1, so
// that the next block lies outside whether or not the end itself belongs to the range.
ZqTimeRange Range(long long startNs, long long endNs) { return ZqTimeRange(ZqTimestamp(startNs), ZqTimestamp(endNs)); }

// A source of one or more array groups with the given numbers of array audio streams; group g
// has group index g, so its streams are (g, 0), (g, 1), ...
struct FakeSource {
  std::shared_ptr<FakeStreamGroupSource> source;
  // Holds the groups in index order for removal by position. It also keeps a group removed from
  // the source alive, with its streams, until the test pops it from here.
  std::vector<std::shared_ptr<FakeArrayStreamGroup>> groups;

  // The counts {1, 12} give group 0 one stream and group 1 twelve, so (1, 11) names the last
  // stream.
  FakeSource(const std::string& identifier, std::vector<int> streamsPerGroup)
      : source(std::make_shared<FakeStreamGroupSource>(identifier)) {
    for (size_t g = 0; g < streamsPerGroup.size(); ++g) {
      auto group = std::make_shared<FakeArrayStreamGroup>(identifier + "-array" + std::to_string(g));
      // The index equals the position in groups, which lets Stream(g, s) and the identifier {g, s}
      // mean the same stream.
      group->SetGroupIndex(g);
      for (int s = 0; s < streamsPerGroup[g]; ++s) {
        group->AddStream("ArrayAudio");
      }
      source->AddInputStreamGroup(group);
      groups.push_back(group);
    }
  }
  // The braces matter: for streams = 2 they make the vector {2}, one group with two streams, where
  // parentheses would make {0, 0}, two groups without streams.
  explicit FakeSource(const std::string& identifier, int streams = 1)
      : FakeSource(identifier, std::vector<int>{streams}) {}

  // Looks the stream up in the fixture's own groups and not in the source, so a test can still
  // publish on a stream whose group the source has given up. A wrong index throws from at(); the
  // cast is unchecked and relies on AddStream having made the stream.
  FakeBlockSource& Stream(uint64_t group, uint64_t stream) const {
    return static_cast<FakeBlockSource&>(*groups.at(group)->GetBlockInputStreams().at(stream));
  }
};

// Records the gaps that the discontinuity signal reports.
struct GapRecorder {
  // Guards gaps, since the signal may be raised on one thread while another reads. It also makes
  // the recorder impossible to copy or move, which keeps the `this` held by the handler valid.
  std::mutex mutex;
  std::vector<long long> gaps;
  // Declared last so that it is destroyed first: the handler is disconnected before the vector and
  // the mutex it uses go away.
  ZqScopedConnection connection;

  explicit GapRecorder(StreamDataSynchronizer& synchronizer)
      : connection(synchronizer.ConnectToStreamDiscontinuitySignal([this](ZqTimeInterval gap) {
          std::lock_guard<std::mutex> lock(mutex);
          gaps.push_back(gap.GetNanoSeconds());
        })) {}
  // Returns a copy made under the lock, so the caller compares a fixed list even if more gaps
  // arrive.
  std::vector<long long> Gaps() {
    std::lock_guard<std::mutex> lock(mutex);
    return gaps;
  }
};

// Yields -1 when no block is loaded, which stays distinct from 0, a stamp that several tests
// publish.
long long CurrentTime(const BeamformerBuffer& buffer) {
  auto block = buffer.GetCurrentDataBlock();
  return block ? block->GetSampleTimestamp().GetNanoSeconds() : -1;
}

}  // namespace

// --- Creation and synced sources ------------------------------------------------------------

TEST(StreamDataSynchronizerTest, CreateListsOneSyncedSourcePerSourceInOrder) {
  FakeSource a("A"), b("B");
  auto synchronizer = StreamDataSynchronizer::Create({a.source, b.source});
  auto synced = synchronizer->GetSyncedSources();
  // An assertion that ends the test here, because the lines below index both entries.
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_EQ(synced[0].source, a.source);
  EXPECT_EQ(synced[1].source, b.source);
  // The entry refers back to its synchroniser weakly, so holding a copy of the list does not keep
  // the synchroniser alive.
  EXPECT_EQ(synced[0].synchronizer.lock(), synchronizer);
  EXPECT_EQ(synced[1].synchronizer.lock(), synchronizer);
  EXPECT_EQ(synchronizer->GetLastTriggeredRange(), ZqTimeRange());
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 0u);
}

// A shared pointer to an object exists only once its constructor has returned, so entries that
// refer back through a weak pointer need a step after construction. Code that skips Create gets an
// object that knows no source at all.
TEST(StreamDataSynchronizerTest, TheConstructorAloneLeavesNoSyncedSource) {
  FakeSource a("A");
  StreamDataSynchronizer synchronizer({a.source});
  EXPECT_TRUE(synchronizer.GetSyncedSources().empty());
  // ZqThrownText gives the exception's type and message as one string, so a change to either shows
  // up here.
  EXPECT_EQ(ZqThrownText([&] {
              synchronizer.GetBeamformerBuffer("A", {0, 0});
            }),
            "runtime_error: No source with uniqueIdentifier A");
}

// The source with the other identifier comes first, so a search that simply took the front entry
// would fail. The two sources named "A" differ only in their pointers, and the earlier one has to
// win.
TEST(StreamDataSynchronizerTest, FindsTheFirstSyncedSourceWithTheIdentifier) {
  FakeSource first("A"), second("A"), other("B");
  auto synchronizer = StreamDataSynchronizer::Create({other.source, first.source, second.source});
  EXPECT_EQ(synchronizer->GetSyncedSourceWithUniqueIdentifier("A").source, first.source);
  EXPECT_EQ(synchronizer->GetSyncedSourceWithUniqueIdentifier("B").source, other.source);
  EXPECT_EQ(ZqThrownText([&] { synchronizer->GetSyncedSourceWithUniqueIdentifier("C"); }),
            "runtime_error: No source with uniqueIdentifier C");
}

// --- Buffers ---------------------------------------------------------------------------------

TEST(StreamDataSynchronizerTest, TwoRequestsForOneStreamShareOneBufferAndOneSubscription) {
  // A second subscription for the same stream would put a published block into the shared buffer
  // twice, so the queue length of 1 at the end tests more than the equal pointers do.
  FakeSource a("A");
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  auto buffer = synchronizer->GetBeamformerBuffer("A", {0, 0});
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->GetNodeName(), "Beamformer buffer");
  EXPECT_EQ(synchronizer->GetBeamformerBuffer("A", {0, 0}), buffer);
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 1u);
  a.Stream(0, 0).Publish(5 * kMs);
  // Received on the publisher's thread before PublishBlock returned, and once.
  EXPECT_EQ(buffer->GetQueuedBlockCount(), 1u);
}

TEST(StreamDataSynchronizerTest, EachStreamOfEachSourceHasABufferOfItsOwn) {
  FakeSource a("A", 2), b("B");
  auto synchronizer = StreamDataSynchronizer::Create({a.source, b.source});
  auto a0 = synchronizer->GetBeamformerBuffer("A", {0, 0});
  auto a1 = synchronizer->GetBeamformerBuffer("A", {0, 1});
  auto b0 = synchronizer->GetBeamformerBuffer("B", {0, 0});
  EXPECT_NE(a0, a1);
  EXPECT_NE(a0, b0);
  // Publishing on just one of three streams shows both that its block arrives and that neither a
  // stream of the same source nor the same stream number of another source receives it.
  a.Stream(0, 1).Publish(0);
  EXPECT_EQ(a0->GetQueuedBlockCount(), 0u);
  EXPECT_EQ(a1->GetQueuedBlockCount(), 1u);
  EXPECT_EQ(b0->GetQueuedBlockCount(), 0u);
}

// The key written as text without separators would be "a111" for both: source "a" group 1
// stream 11, and source "a1" group 1 stream 1.
TEST(StreamDataSynchronizerTest, StreamsWhoseKeysWouldReadAlikeAsTextKeepSeparateBuffers) {
  // The counts are the smallest that make both identifiers exist: twelve streams for index 11 in
  // group 1 of "a", two for index 1 in group 1 of "a1".
  FakeSource a("a", {1, 12}), a1("a1", {1, 2});
  auto synchronizer = StreamDataSynchronizer::Create({a.source, a1.source});
  auto first = synchronizer->GetBeamformerBuffer("a", {1, 11});
  auto second = synchronizer->GetBeamformerBuffer("a1", {1, 1});
  EXPECT_NE(first, second);
  a1.Stream(1, 1).Publish(0);
  EXPECT_EQ(first->GetQueuedBlockCount(), 0u);
  EXPECT_EQ(second->GetQueuedBlockCount(), 1u);
}

// The request can fail at two stages, finding the source and finding the stream within it. After
// both, the buffer count must still be 0, so nothing may be registered before the stream is known.
TEST(StreamDataSynchronizerTest, AFailedRequestMakesAndSubscribesNothing) {
  FakeSource a("A");
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  EXPECT_EQ(ZqThrownText([&] {
              synchronizer->GetBeamformerBuffer("Z", {0, 0});
            }),
            "runtime_error: No source with uniqueIdentifier Z");
  // Here the source is found and the stream lookup fails: group 0 has one stream, so index 7 is
  // past its end.
  EXPECT_EQ(ZqThrownText([&] {
              synchronizer->GetBeamformerBuffer("A", {0, 7});
            }),
            "runtime_error: std::shared_ptr<BlockInputStream> StreamGroupSource::GetBlockInputStreamWithIdentifier("
            "const StreamIdentifier &) const Out of bounds");
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 0u);
}

// --- Triggers --------------------------------------------------------------------------------

TEST(StreamDataSynchronizerTest, ATriggerLoadsTheSameRangeIntoEveryBuffer) {
  FakeSource a("A", 2);
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  auto first = synchronizer->GetBeamformerBuffer("A", {0, 0});
  auto second = synchronizer->GetBeamformerBuffer("A", {0, 1});
  // All blocks are queued before the first trigger, which makes the choice of block depend on the
  // range and not on what happens to have arrived.
  for (long long t : {0LL, 10 * kMs, 20 * kMs}) {
    a.Stream(0, 0).Publish(t);
    a.Stream(0, 1).Publish(t);
  }
  // The range covers the second block alone, so the block at 0 has to be passed over in both
  // buffers.
  synchronizer->TriggerTimerange(Range(10 * kMs, 20 * kMs - 1), BeamformerBuffer::ByTimeRange);
  EXPECT_EQ(CurrentTime(*first), 10 * kMs);
  EXPECT_EQ(CurrentTime(*second), 10 * kMs);
  // The sequential trigger takes the block that follows, at 20 ms. Its range starts 1 ns after the
  // last one ended, too little to count as a gap.
  synchronizer->TriggerTimerange(Range(20 * kMs, 30 * kMs - 1), BeamformerBuffer::Sequential);
  EXPECT_EQ(CurrentTime(*first), 20 * kMs);
  EXPECT_EQ(CurrentTime(*second), 20 * kMs);
}

TEST(StreamDataSynchronizerTest, ATriggerWithoutBuffersOnlyStoresTheRangeAndChecksTheGap) {
  FakeSource a("A");
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  GapRecorder recorder(*synchronizer);
  // There is no earlier range to compare with, so this trigger reports nothing; the next one
  // starts 20 ms - 10 ms = 10 ms after its end.
  synchronizer->TriggerTimerange(Range(0, 10 * kMs), BeamformerBuffer::ByTimeRange);
  synchronizer->TriggerTimerange(Range(20 * kMs, 30 * kMs), BeamformerBuffer::ByTimeRange);
  EXPECT_EQ(synchronizer->GetLastTriggeredRange(), Range(20 * kMs, 30 * kMs));
  EXPECT_EQ(recorder.Gaps(), std::vector<long long>({10 * kMs}));
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 0u);
}

// Discontinuities: the ranges triggered one after the other and the gaps reported, in order.
struct DiscontinuityCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  std::vector<ZqTimeRange> ranges;
  // Signed nanoseconds: a forward gap is the new start minus the last end, a backward gap the new
  // end minus the last start and therefore negative.
  std::vector<long long> expectedGaps;
};

// Holds no state; each case builds its own synchroniser, so the last range of one case cannot leak
// into the next.
class StreamDataSynchronizerDiscontinuityTest : public testing::TestWithParam<DiscontinuityCase> {};

TEST_P(StreamDataSynchronizerDiscontinuityTest, ReportsExactlyTheExpectedGaps) {
  const DiscontinuityCase& c = GetParam();
  FakeSource a("A");
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  auto buffer = synchronizer->GetBeamformerBuffer("A", {0, 0});  // gaps are found with buffers too
  GapRecorder recorder(*synchronizer);
  // The range is checked after every trigger because it must be stored whether or not a gap was
  // reported, even when it is empty.
  for (const auto& range : c.ranges) {
    synchronizer->TriggerTimerange(range, BeamformerBuffer::ByTimeRange);
    EXPECT_EQ(synchronizer->GetLastTriggeredRange(), range);
  }
  EXPECT_EQ(recorder.Gaps(), c.expectedGaps);
}

// Reporting starts at 11'000 ns in both directions; 10'999 ns still passes as continuous. Ranges
// that touch or overlap have no gap. After 10 to 20 ms, a range ending at 9.98 ms gives 9.98 - 10
// = -0.02 ms, that is -20'000. An empty range at 500 ms is compared with the end at 10 ms, giving
// 490 ms, but nothing is compared with it afterwards, so 900 ms reports none. In the last sequence
// 30 - 20 gives 10 ms, and the return to 0 to 10 ms gives 10 - 40 = -30 ms.
INSTANTIATE_TEST_SUITE_P(
    Gaps, StreamDataSynchronizerDiscontinuityTest,
    testing::Values(
        DiscontinuityCase{"FirstTriggerAfterCreation", {Range(5 * kMs, 6 * kMs)}, {}},
        DiscontinuityCase{"FirstTriggerFarFromZero", {Range(1'000'000 * kMs, 1'000'001 * kMs)}, {}},
        DiscontinuityCase{"TouchingRanges", {Range(0, 10 * kMs), Range(10 * kMs, 20 * kMs)}, {}},
        DiscontinuityCase{"GapOf10999ns", {Range(0, 10 * kMs), Range(10 * kMs + 10'999, 20 * kMs)}, {}},
        DiscontinuityCase{
            "GapOfExactlyTenMicroseconds", {Range(0, 10 * kMs), Range(10 * kMs + 10 * kUs, 20 * kMs)}, {}},
        DiscontinuityCase{"GapOf11000ns", {Range(0, 10 * kMs), Range(10 * kMs + 11'000, 20 * kMs)}, {11'000}},
        DiscontinuityCase{"RangeEnding20usBeforeTheLastStarts",
                          {Range(10 * kMs, 20 * kMs), Range(5 * kMs, 10 * kMs - 20 * kUs)},
                          {-20'000}},
        DiscontinuityCase{"BackwardGapOf10999ns", {Range(10 * kMs, 20 * kMs), Range(0, 10 * kMs - 10'999)}, {}},
        DiscontinuityCase{"BackwardGapOf11000ns", {Range(10 * kMs, 20 * kMs), Range(0, 10 * kMs - 11'000)}, {-11'000}},
        DiscontinuityCase{"OverlappingRanges", {Range(0, 10 * kMs), Range(5 * kMs, 15 * kMs)}, {}},
        DiscontinuityCase{"SameRangeAgain", {Range(0, 10 * kMs), Range(0, 10 * kMs)}, {}},
        DiscontinuityCase{"ForwardJumpOfOneSecond", {Range(0, 10 * kMs), Range(1010 * kMs, 1020 * kMs)}, {1000 * kMs}},
        DiscontinuityCase{"EmptyRangeIsStoredAndNoGapIsComputedAfterIt",
                          {Range(0, 10 * kMs), Range(500 * kMs, 500 * kMs), Range(900 * kMs, 910 * kMs)},
                          {490 * kMs}},
        DiscontinuityCase{"EveryGapOfASequenceIsReported",
                          {Range(0, 10 * kMs), Range(10 * kMs, 20 * kMs), Range(30 * kMs, 40 * kMs),
                           Range(40 * kMs, 50 * kMs), Range(0, 10 * kMs)},
                          {10 * kMs, -30 * kMs}}),
    [](const testing::TestParamInfo<DiscontinuityCase>& info) { return std::string(info.param.name); });

TEST(StreamDataSynchronizerTest, AnUnknownTimingLeavesTheTriggerAndTheLaterBuffersAreNotLoaded) {
  FakeSource a("A", 2);
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  auto first = synchronizer->GetBeamformerBuffer("A", {0, 0});
  auto second = synchronizer->GetBeamformerBuffer("A", {0, 1});
  for (long long t : {0LL, 10 * kMs}) {
    a.Stream(0, 0).Publish(t);
    a.Stream(0, 1).Publish(t);
  }
  // Brings both buffers to the block at 0 and leaves the one at 10 ms queued, so a load by the
  // failing trigger would be visible in the second buffer.
  synchronizer->TriggerTimerange(Range(0, 5 * kMs), BeamformerBuffer::ByTimeRange);
  ASSERT_EQ(CurrentTime(*second), 0);
  // The first buffer rejects the timing and its exception passes through TriggerTimerange, which
  // ends the loading before the second buffer's turn.
  EXPECT_EQ(ZqThrownText([&] {
              synchronizer->TriggerTimerange(Range(10 * kMs, 15 * kMs), static_cast<BeamformerBuffer::TimingType>(5));
            }),
            "invalid_argument: void BeamformerBuffer::LoadNextAudioDataBlock(ZqTimeRange, TimingType): "
            "Unknown timing type (5)");
  // The range was stored before the loading began, so a failed trigger still moves the point from
  // which the next gap is measured.
  EXPECT_EQ(synchronizer->GetLastTriggeredRange(), Range(10 * kMs, 15 * kMs));
  EXPECT_EQ(CurrentTime(*second), 0);  // not loaded
  EXPECT_EQ(second->GetQueuedBlockCount(), 1u);
  // The buffers mutex was released.
  synchronizer->TriggerTimerange(Range(10 * kMs, 15 * kMs), BeamformerBuffer::ByTimeRange);
  // The first buffer rejected the timing before taking a block from its queue, so the repeated
  // trigger finds the 10 ms block in both.
  EXPECT_EQ(CurrentTime(*first), 10 * kMs);
  EXPECT_EQ(CurrentTime(*second), 10 * kMs);
}

TEST(StreamDataSynchronizerTest, AHandlerThatThrowsLeavesTheTriggerWithNothingLocked) {
  FakeSource a("A");
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  auto buffer = synchronizer->GetBeamformerBuffer("A", {0, 0});
  auto connection = synchronizer->ConnectToStreamDiscontinuitySignal(
      [](ZqTimeInterval) { throw std::runtime_error("handler failed"); });
  // Gives the next trigger something to compare with. Without it the jump to 500 ms would be the
  // first range, no gap would be found and the handler would not run.
  synchronizer->TriggerTimerange(Range(0, 10 * kMs), BeamformerBuffer::ByTimeRange);
  a.Stream(0, 0).Publish(500 * kMs);
  EXPECT_EQ(
      ZqThrownText([&] { synchronizer->TriggerTimerange(Range(500 * kMs, 510 * kMs), BeamformerBuffer::ByTimeRange); }),
      "runtime_error: handler failed");
  // Storing comes before signalling, so the range is kept although the handler threw.
  EXPECT_EQ(synchronizer->GetLastTriggeredRange(), Range(500 * kMs, 510 * kMs));
  EXPECT_EQ(buffer->GetCurrentDataBlock(), nullptr);        // not loaded for that range
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 1u);  // would block if the mutex were held
  // The same range again overlaps the stored one, so no gap is found, the handler stays out of it
  // and the loading goes ahead.
  synchronizer->TriggerTimerange(Range(500 * kMs, 510 * kMs), BeamformerBuffer::ByTimeRange);
  EXPECT_EQ(CurrentTime(*buffer), 500 * kMs);
}

TEST(StreamDataSynchronizerTest, ADisconnectedHandlerIsNotCalled) {
  FakeSource a("A");
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  int calls = 0;
  {
    // The connection is scoped: leaving the block disconnects the handler. The trigger after it
    // makes another 10 ms gap, which would raise the count to 2 if the handler were still
    // attached.
    auto connection = synchronizer->ConnectToStreamDiscontinuitySignal([&](ZqTimeInterval) { ++calls; });
    synchronizer->TriggerTimerange(Range(0, 10 * kMs), BeamformerBuffer::ByTimeRange);
    synchronizer->TriggerTimerange(Range(20 * kMs, 30 * kMs), BeamformerBuffer::ByTimeRange);
    EXPECT_EQ(calls, 1);
  }
  synchronizer->TriggerTimerange(Range(40 * kMs, 50 * kMs), BeamformerBuffer::ByTimeRange);
  EXPECT_EQ(calls, 1);
}

// --- Handlers that call back into the synchroniser (the mended fault) ------------------------

// The handler runs with no lock of the synchroniser held, so asking for a buffer from it must not
// deadlock; the buffer it makes is loaded by the same trigger.
TEST(StreamDataSynchronizerTest, AHandlerThatAsksForABufferDoesNotDeadlock) {
  // This state is shared and captured by value because a body that hangs goes on running after the
  // test has given up on it, and must not reach into a stack frame that is gone.
  auto a = std::make_shared<FakeSource>("A", 2);
  auto synchronizer = StreamDataSynchronizer::Create({a->source});
  auto existing = synchronizer->GetBeamformerBuffer("A", {0, 0});
  auto made = std::make_shared<std::shared_ptr<BeamformerBuffer>>();
  auto again = std::make_shared<std::shared_ptr<BeamformerBuffer>>();
  // The handler holds the synchroniser weakly. A shared pointer would form a cycle, as the
  // synchroniser's own signal keeps the handler, and neither would be freed.
  auto connection = synchronizer->ConnectToStreamDiscontinuitySignal(
      [synchronizer = std::weak_ptr<StreamDataSynchronizer>(synchronizer), made, again](ZqTimeInterval) {
        auto locked = synchronizer.lock();
        *made = locked->GetBeamformerBuffer("A", {0, 1});
        *again = locked->GetBeamformerBuffer("A", {0, 0});
        (void)locked->GetSyncedSources();
        (void)locked->GetLastTriggeredRange();
      });
  // Runs outside the guarded body since a first range has no gap and so cannot call the handler.
  synchronizer->TriggerTimerange(Range(0, 10 * kMs), BeamformerBuffer::ByTimeRange);
  EXPECT_TRUE(ZqFinishesWithin([synchronizer, a] {
    synchronizer->TriggerTimerange(Range(100 * kMs, 110 * kMs), BeamformerBuffer::ByTimeRange);
  }));
  // Must hold before *made is used below.
  ASSERT_NE(*made, nullptr);
  EXPECT_EQ(*again, existing);
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 2u);
  // Published after the trigger, so the one queued block shows that the buffer made inside the
  // handler is subscribed like the others.
  a->Stream(0, 1).Publish(110 * kMs);
  EXPECT_EQ((*made)->GetQueuedBlockCount(), 1u);
}

TEST(StreamDataSynchronizerTest, AHandlerMayUpdateTheSourcesAndTriggerAgain) {
  auto a = std::make_shared<FakeSource>("A");
  auto b = std::make_shared<FakeSource>("B");
  auto synchronizer = StreamDataSynchronizer::Create({a->source});
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto connection = synchronizer->ConnectToStreamDiscontinuitySignal(
      [synchronizer = std::weak_ptr<StreamDataSynchronizer>(synchronizer), b, calls](ZqTimeInterval) {
        // The nested trigger below makes a gap of its own, 1000 - 110 = 890 ms, and so calls this
        // handler again from within itself. The count ends the recursion at the second call.
        if (++*calls > 1) {
          return;
        }
        auto locked = synchronizer.lock();
        // Replaces A by B while the outer trigger is still under way. A's buffer is dropped, and
        // the outer trigger has to cope with it being gone when it goes on to load.
        locked->UpdateSources({b->source});
        locked->TriggerTimerange(Range(1000 * kMs, 1010 * kMs), BeamformerBuffer::ByTimeRange);
      });
  synchronizer->GetBeamformerBuffer("A", {0, 0});
  synchronizer->TriggerTimerange(Range(0, 10 * kMs), BeamformerBuffer::ByTimeRange);
  EXPECT_TRUE(ZqFinishesWithin([synchronizer, a, b] {
    synchronizer->TriggerTimerange(Range(100 * kMs, 110 * kMs), BeamformerBuffer::ByTimeRange);
  }));
  EXPECT_EQ(calls->load(), 2);  // the outer gap, then the nested trigger's
  EXPECT_EQ(synchronizer->GetSyncedSources().size(), 1u);
  EXPECT_EQ(synchronizer->GetSyncedSources()[0].source, b->source);
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 0u);
}

// The object is destroyed by its own signal in the middle of a trigger, so TriggerTimerange has to
// keep it alive until it returns.
TEST(StreamDataSynchronizerTest, AHandlerMayDropTheLastReferenceToTheSynchronizer) {
  auto a = std::make_shared<FakeSource>("A");
  auto holder = std::make_shared<std::shared_ptr<StreamDataSynchronizer>>(StreamDataSynchronizer::Create({a->source}));
  auto buffer = (*holder)->GetBeamformerBuffer("A", {0, 0});
  auto connection = (*holder)->ConnectToStreamDiscontinuitySignal([holder](ZqTimeInterval) { holder->reset(); });
  // Taken because the handler empties the holder while the call is running. The pointer dangles
  // once the trigger has returned and must not be used after that.
  StreamDataSynchronizer* raw = holder->get();
  raw->TriggerTimerange(Range(0, 10 * kMs), BeamformerBuffer::ByTimeRange);
  EXPECT_TRUE(ZqFinishesWithin(
      [raw, a] { raw->TriggerTimerange(Range(100 * kMs, 110 * kMs), BeamformerBuffer::ByTimeRange); }));
  EXPECT_EQ(*holder, nullptr);
  a->Stream(0, 0).Publish(200 * kMs);  // the destroyed synchroniser unsubscribed its buffer
  EXPECT_EQ(buffer->GetQueuedBlockCount(), 0u);
}

// A direct subscriber of a stream that asks the synchroniser for a buffer while another thread
// drops that stream's buffer: UnSubscribe waits for the running delivery, so it must not be
// called with the buffers mutex held (the delivery would wait for that mutex in turn).
TEST(StreamDataSynchronizerTest, DroppingABufferWhileADeliveryAsksForOneDoesNotDeadlock) {
  // Two groups, so that the second can be withdrawn while the first still offers the stream that
  // the delivery asks for.
  auto a = std::make_shared<FakeSource>("A", std::vector<int>{1, 1});
  auto synchronizer = StreamDataSynchronizer::Create({a->source});
  auto dropped = synchronizer->GetBeamformerBuffer("A", {1, 0});
  // The two promises fix the order: `inside` tells that the delivery has begun, `proceed` holds it
  // there until the update has been started.
  auto inside = std::make_shared<std::promise<void>>();
  auto proceed = std::make_shared<std::promise<void>>();
  auto proceedFuture = std::make_shared<std::shared_future<void>>(proceed->get_future().share());
  auto asked = std::make_shared<std::shared_ptr<BeamformerBuffer>>();
  // A direct subscriber runs on the publishing thread within Publish, so blocking in it keeps the
  // delivery open for as long as the test needs.
  a->Stream(1, 0).Subscribe(
      "asks-for-a-buffer",
      [synchronizer = std::weak_ptr<StreamDataSynchronizer>(synchronizer), inside, proceedFuture,
       asked](std::shared_ptr<StreamDataBlock>) {
        // A promise can be set once; a second block published while this subscriber is attached
        // would make set_value throw.
        inside->set_value();
        proceedFuture->wait();
        if (auto locked = synchronizer.lock()) {
          *asked = locked->GetBeamformerBuffer("A", {0, 0});
        }
      },
      BlockInputStream::Direct);
  EXPECT_TRUE(ZqFinishesWithin([a, synchronizer, inside, proceed] {
    std::thread publisher([a] { a->Stream(1, 0).Publish(0); });
    // Without this wait the update could finish before the delivery starts, and the two would not
    // overlap.
    inside->get_future().wait();
    // Group 1 is no longer offered: its buffer is dropped while the delivery above still runs.
    a->source->RemoveInputStreamGroup(a->groups[1]);
    std::thread updater([synchronizer, a] { synchronizer->UpdateSources({a->source}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the updater waits in UnSubscribe
    // Released after the updater has started, so the request for a buffer comes while the stream's
    // other buffer is being dropped. Both threads can then finish and be joined.
    proceed->set_value();
    publisher.join();
    updater.join();
  }));
  EXPECT_NE(*asked, nullptr);
  // The delivery added the buffer of (0, 0) and the update dropped that of (1, 0), which leaves
  // one.
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 1u);
  EXPECT_EQ(dropped->GetQueuedBlockCount(), 1u);  // the block delivered before the drop
  a->Stream(1, 0).UnSubscribe("asks-for-a-buffer");
}

// --- Source updates --------------------------------------------------------------------------

TEST(StreamDataSynchronizerTest, UpdatingWithTheSameSourcesKeepsEveryBuffer) {
  FakeSource a("A", 2);
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  auto first = synchronizer->GetBeamformerBuffer("A", {0, 0});
  auto second = synchronizer->GetBeamformerBuffer("A", {0, 1});
  a.Stream(0, 0).Publish(0);
  // Existing buffers have to be matched to the new list and kept. Making new ones would lose the
  // queued block and leave holders of the old pointers without data.
  synchronizer->UpdateSources({a.source});
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 2u);
  EXPECT_EQ(synchronizer->GetBeamformerBuffer("A", {0, 0}), first);
  EXPECT_EQ(synchronizer->GetBeamformerBuffer("A", {0, 1}), second);
  EXPECT_EQ(first->GetQueuedBlockCount(), 1u);  // queued blocks kept
  a.Stream(0, 0).Publish(1);
  EXPECT_EQ(first->GetQueuedBlockCount(), 2u);  // still subscribed
  auto synced = synchronizer->GetSyncedSources();
  ASSERT_EQ(synced.size(), 1u);
  // The entries still lead back to the synchroniser after the update, as they did after Create.
  EXPECT_EQ(synced[0].synchronizer.lock(), synchronizer);
}

TEST(StreamDataSynchronizerTest, UpdatingWithNoSourcesUnsubscribesAndForgetsEveryBuffer) {
  FakeSource a("A", 2);
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  auto first = synchronizer->GetBeamformerBuffer("A", {0, 0});
  auto second = synchronizer->GetBeamformerBuffer("A", {0, 1});
  synchronizer->UpdateSources({});
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 0u);
  EXPECT_TRUE(synchronizer->GetSyncedSources().empty());
  // The fake streams outlive the update, so publishing on them shows that the subscriptions went
  // and not merely the entries in the list.
  a.Stream(0, 0).Publish(0);
  a.Stream(0, 1).Publish(0);
  EXPECT_EQ(first->GetQueuedBlockCount(), 0u);
  EXPECT_EQ(second->GetQueuedBlockCount(), 0u);
  EXPECT_EQ(ZqThrownText([&] {
              synchronizer->GetBeamformerBuffer("A", {0, 0});
            }),
            "runtime_error: No source with uniqueIdentifier A");
  // The same stream can be subscribed again later (the old subscription is gone).
  synchronizer->UpdateSources({a.source});
  auto renewed = synchronizer->GetBeamformerBuffer("A", {0, 0});
  // `first` is still held here, so the new buffer cannot have been given its address and the
  // comparison is reliable.
  EXPECT_NE(renewed, first);
  a.Stream(0, 0).Publish(1);
  EXPECT_EQ(renewed->GetQueuedBlockCount(), 1u);
}

TEST(StreamDataSynchronizerTest, UpdatingDropsOnlyTheBuffersOfStreamsNoLongerOffered) {
  FakeSource a("A", {1, 1}), b("B");
  auto synchronizer = StreamDataSynchronizer::Create({a.source, b.source});
  auto a0 = synchronizer->GetBeamformerBuffer("A", {0, 0});
  auto a1 = synchronizer->GetBeamformerBuffer("A", {1, 0});
  auto b0 = synchronizer->GetBeamformerBuffer("B", {0, 0});
  // The update below drops two buffers for different reasons: group 1 has left source A, and
  // source B is missing from the new list. The buffer of (0, 0) meets neither and stays the same
  // object.
  a.source->RemoveInputStreamGroup(a.groups[1]);
  synchronizer->UpdateSources({a.source});
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 1u);
  EXPECT_EQ(synchronizer->GetBeamformerBuffer("A", {0, 0}), a0);
  // The fixture still owns the removed group, so its stream can publish, which would fill a1 if
  // the subscription had been left in place.
  a.Stream(1, 0).Publish(0);
  b.Stream(0, 0).Publish(0);
  EXPECT_EQ(a1->GetQueuedBlockCount(), 0u);
  EXPECT_EQ(b0->GetQueuedBlockCount(), 0u);
  EXPECT_EQ(ZqThrownText([&] {
              synchronizer->GetBeamformerBuffer("B", {0, 0});
            }),
            "runtime_error: No source with uniqueIdentifier B");
}

// Unlike a group that is merely withdrawn, this one no longer exists, so there is no stream left
// to unsubscribe from. The update must forget the buffer without reaching for it.
TEST(StreamDataSynchronizerTest, UpdatingSkipsStreamsThatNoLongerExist) {
  FakeSource a("A", {1, 1});
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  synchronizer->GetBeamformerBuffer("A", {1, 0});
  a.source->RemoveInputStreamGroup(a.groups[1]);
  a.groups.pop_back();  // the group and its stream are destroyed
  synchronizer->UpdateSources({a.source});
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 0u);
}

// --- Destruction -----------------------------------------------------------------------------

TEST(StreamDataSynchronizerTest, DestructionUnsubscribesTheBuffersThatBeamsStillHold) {
  FakeSource a("A", {1, 1});
  auto synchronizer = StreamDataSynchronizer::Create({a.source});
  auto buffer = synchronizer->GetBeamformerBuffer("A", {0, 0});
  synchronizer->GetBeamformerBuffer("A", {1, 0});
  std::weak_ptr<StreamDataSynchronizer> weak = synchronizer;
  // The copied entries outlive the synchroniser; their weak references do not delay its
  // destruction and read as null afterwards.
  auto synced = synchronizer->GetSyncedSources();
  a.source->RemoveInputStreamGroup(a.groups[1]);
  a.groups.pop_back();  // one stream is gone before the synchroniser
  // Has to handle both kinds of stream in one go: unsubscribe from the living one and pass over
  // the one already destroyed.
  synchronizer.reset();
  EXPECT_EQ(weak.lock(), nullptr);
  EXPECT_EQ(synced[0].synchronizer.lock(), nullptr);
  a.Stream(0, 0).Publish(0);
  EXPECT_EQ(buffer->GetQueuedBlockCount(), 0u);
  buffer->TriggerData(Range(0, 0), BeamformerBuffer::Sequential);  // still usable
}

// --- Threads ---------------------------------------------------------------------------------

// Publishers fill two buffers while the audio thread triggers, a handler asks for buffers, views
// read the synced sources and the session updates the sources, all at once.
TEST(StreamDataSynchronizerTest, IsUsedFromSeveralThreadsAtOnce) {
  FakeSource a("A", 2), b("B");
  auto synchronizer = StreamDataSynchronizer::Create({a.source, b.source});
  auto first = synchronizer->GetBeamformerBuffer("A", {0, 0});
  auto second = synchronizer->GetBeamformerBuffer("B", {0, 0});
  std::atomic<int> handled{0};
  // Captures by reference, which works because the connection is declared after what it uses and
  // is destroyed before it. The handler runs on the thread that triggers, here the test's own.
  auto connection = synchronizer->ConnectToStreamDiscontinuitySignal([&](ZqTimeInterval) {
    synchronizer->GetBeamformerBuffer("A", {0, 1});
    ++handled;
  });
  constexpr long long kBlocks = 400;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (long long i = 0; i < kBlocks; ++i) {
      a.Stream(0, 0).Publish(i * kMs);
      a.Stream(0, 1).Publish(i * kMs);
    }
  });
  threads.emplace_back([&] {
    for (long long i = 0; i < kBlocks; ++i) {
      b.Stream(0, 0).Publish(i * kMs);
    }
  });
  // Updates with an unchanged list, so the buffers must survive however often it runs. It loops
  // until told to stop, which keeps it overlapping with the triggers.
  threads.emplace_back([&] {
    while (!stop) {
      for (const auto& synced : synchronizer->GetSyncedSources()) {
        EXPECT_NE(synced.source, nullptr);
      }
      synchronizer->UpdateSources({a.source, b.source});
    }
  });
  for (long long i = 0; i < kBlocks; ++i) {
    // Every tenth range jumps: a discontinuity.
    const long long start = (i % 10 == 9) ? (i + 5) * kMs : i * kMs;
    // Ordinary ranges follow each other 1 ns apart and report nothing. At i = 9 the start is 14 ms
    // after an end just under 9 ms, a gap forward of about 5 ms; at i = 10 the range ends just
    // under 11 ms, about 3 ms before 14 ms, a gap backward.
    synchronizer->TriggerTimerange(Range(start, start + kMs - 1), BeamformerBuffer::ByTimeRange);
    (void)first->GetCurrentDataBlock();
    (void)second->GetCurrentDataBlock();
  }
  // The two publishers end by themselves; the third thread needs the flag and is joined after it
  // is set.
  for (size_t t = 0; t < 2; ++t) {
    threads[t].join();
  }
  stop = true;
  threads[2].join();
  // Each jump forward and each jump back, but for the return after the last jump.
  EXPECT_EQ(handled.load(), 2 * static_cast<int>(kBlocks / 10) - 1);
  // The two buffers requested above and the one for (0, 1) that the handler asks for; its repeated
  // requests add no more.
  EXPECT_EQ(synchronizer->GetBeamformerBufferCount(), 3u);
}

}  // namespace stream_data_synchronizer_test
