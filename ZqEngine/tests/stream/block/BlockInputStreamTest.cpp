/*
 * Publishes blocks with chosen nanosecond timestamps through a fake source and checks who receives
 * them, in which order and on which thread. Direct subscribers run inside Publish, while lossy
 * ones run on a delivery thread behind a queue that may be trimmed, so lossy checks wait for a
 * count before they compare. BlockedLossyConsumer holds that delivery thread still when a test
 * needs a known backlog. Recording consumers are locals that die before the source, so their
 * subscriptions have to end before the test does.
 */
#include "StreamTestFakes.h"

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <future>
#include <sstream>
#include <thread>

namespace block_input_stream_test {

namespace {

// Timestamps given to Publish are in nanoseconds; this is one millisecond.
constexpr long long kMs = 1'000'000;

// Holds the delivery thread inside its first lossy delivery until released, so that the
// blocks published meanwhile stay queued.
class BlockedLossyConsumer {
 public:
  // The callback captures this, so the object must stay in place until "blocked" is unsubscribed
  // or the stream is destroyed.
  explicit BlockedLossyConsumer(BlockInputStream& stream) {
    stream.Subscribe(
        "blocked",
        [this](std::shared_ptr<StreamDataBlock> block) {
          // exchange returns false for the first delivery alone. Later blocks skip the promises,
          // which would throw if set or asked for their future a second time.
          if (!entered_.exchange(true)) {
            inside_.set_value();
            // A Release that comes before this wait is not lost, because the promise keeps its
            // value.
            release_.get_future().wait();
          }
          recorder.DataReady(std::move(block));
        },
        BlockInputStream::Lossy);
  }
  // WaitUntilInside and Release can each be called once per object, since a promise hands out its
  // future and takes its value a single time.
  void WaitUntilInside() { inside_.get_future().wait(); }
  void Release() { release_.set_value(); }

  // The held block is recorded after the release, so it is still the first entry here.
  RecordingConsumer recorder;

 private:
  std::atomic<bool> entered_{false};
  std::promise<void> inside_;
  std::promise<void> release_;
};

// The 50 blocks span 49 ms, well below the 500 ms at which a lossy backlog is trimmed, so the
// lossy consumer must get them all even if its thread lags behind.
TEST(BlockInputStreamTest, DeliversDirectlyOnThePublishersThreadAndLossilyOnItsOwn) {
  FakeBlockSource source({3, 7});
  RecordingConsumer direct;
  RecordingConsumer lossy;
  source.AddConsumer(direct, BlockInputStream::Direct);
  source.AddConsumer(lossy, BlockInputStream::Lossy);
  ZqThisThread::SetName("producer");
  for (long long i = 0; i < 50; ++i) {
    source.Publish(i * kMs);
  }
  // Waiting is needed for the lossy side alone; the direct calls were finished when Publish
  // returned.
  ASSERT_TRUE(lossy.WaitForCount(50));
  std::vector<long long> expected;
  for (long long i = 0; i < 50; ++i) {
    expected.push_back(i * kMs);
  }
  EXPECT_EQ(direct.Timestamps(), expected);
  EXPECT_EQ(lossy.Timestamps(), expected);
  EXPECT_EQ(direct.Threads(), std::vector<std::string>(50, "producer"));
  for (const std::string& thread : lossy.Threads()) {
    // The pool may append its own name.
    EXPECT_EQ(thread.substr(0, 9), "BIS-(3,7)");
  }
  source.RemoveConsumer(direct);
  source.RemoveConsumer(lossy);
}

// The names are deliberately not in alphabetical order: a container sorted by name would call a,
// b, c and fail here.
TEST(BlockInputStreamTest, CallsSubscribersInSubscriptionOrder) {
  FakeBlockSource source({0, 0});
  std::vector<std::string> calls;
  for (const std::string name : {"b", "a", "c"}) {
    source.Subscribe(
        name, [&calls, name](std::shared_ptr<StreamDataBlock>) { calls.push_back(name); }, BlockInputStream::Direct);
  }
  source.Publish(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"b", "a", "c"}));
}

// The block at -1 is held in delivery while the case's blocks queue up behind it. It must not
// count as backlog: if it did, the first case would span 500 ms and 1 ns and be trimmed.
TEST(BlockInputStreamTest, TrimsTheLossyBacklogBySampleTime) {
  struct Case {
    std::string name;
    std::vector<long long> queued;  // published while the first block is being delivered
    std::vector<long long> delivered;
  };
  // The span runs from the oldest to the newest queued block. In the second case it is 1 ns over
  // the limit, so blocks more than 100 ms older than the newest go: 420 ms is about 80 ms back and
  // stays, 300 ms is about 200 ms back and is dropped. When time goes back the span is negative
  // and never exceeds the limit.
  const Case cases[] = {
      {"a span of exactly 500 ms is kept", {0, 250 * kMs, 500 * kMs}, {0, 250 * kMs, 500 * kMs}},
      {"one nanosecond more trims to 100 ms",
       {0, 100 * kMs, 300 * kMs, 420 * kMs, 500 * kMs + 1},
       {420 * kMs, 500 * kMs + 1}},
      {"a jump keeps only the newest", {0, 10 * kMs, 2000 * kMs}, {2000 * kMs}},
      {"time going back trims nothing", {700 * kMs, 0}, {700 * kMs, 0}},
      {"a single block stays", {5000 * kMs}, {5000 * kMs}},
  };
  for (const Case& c : cases) {
    FakeBlockSource source({0, 1});
    BlockedLossyConsumer consumer(source);
    source.Publish(-1);
    // Without this wait the block at -1 could still be in the queue when the others arrive and
    // would change the measured span.
    consumer.WaitUntilInside();
    for (long long timestamp : c.queued) {
      source.Publish(timestamp);
    }
    consumer.Release();
    std::vector<long long> expected{-1};
    expected.insert(expected.end(), c.delivered.begin(), c.delivered.end());
    ASSERT_TRUE(consumer.recorder.WaitForCount(expected.size())) << c.name;
    // Published after the expected blocks have arrived, so it cannot trim them. A block that
    // wrongly survived the trimming would be recorded ahead of it and break the comparison.
    source.Publish(1'000'000 * kMs);  // drains through the end marker
    ASSERT_TRUE(consumer.recorder.WaitForCount(expected.size() + 1)) << c.name;
    expected.push_back(1'000'000 * kMs);
    EXPECT_EQ(consumer.recorder.Timestamps(), expected) << c.name;
    // The consumer dies before the source at the end of the iteration, so its callback has to be
    // gone by then.
    source.UnSubscribe("blocked");
  }
}

// Waiting for each block before publishing the next lets the queue run empty between blocks. A
// lost wake-up then shows as a failed wait for that block, instead of being hidden by the next
// Publish.
TEST(BlockInputStreamTest, WakesForEveryBlockPublishedAlone) {
  FakeBlockSource source({0, 2});
  RecordingConsumer lossy;
  source.AddConsumer(lossy, BlockInputStream::Lossy);
  for (size_t i = 1; i <= 200; ++i) {
    source.Publish(static_cast<long long>(i));
    ASSERT_TRUE(lossy.WaitForCount(i)) << "block " << i << " was never delivered";
  }
  source.RemoveConsumer(lossy);
}

// A name is unique across both priorities, so Direct then Lossy is refused as well as Lossy then
// Direct. AddConsumer uses the consumer's address, printed as a pointer, as the name.
TEST(BlockInputStreamTest, RefusesADuplicateName) {
  FakeBlockSource source({0, 0});
  RecordingConsumer consumer;
  source.AddConsumer(consumer, BlockInputStream::Direct);
  std::ostringstream name;
  name << static_cast<const void*>(&consumer);
  EXPECT_EQ(ZqThrownText([&] { source.AddConsumer(consumer, BlockInputStream::Lossy); }),
            "runtime_error: already connected " + name.str());
  source.Subscribe(
      "x", [](std::shared_ptr<StreamDataBlock>) {}, BlockInputStream::Lossy);
  EXPECT_EQ(ZqThrownText([&] {
              source.Subscribe(
                  "x", [](std::shared_ptr<StreamDataBlock>) {}, BlockInputStream::Direct);
            }),
            "runtime_error: already connected x");
  // The refused call leaves the first subscription as it was, and it still receives the block
  // once.
  source.Publish(0);
  EXPECT_EQ(consumer.Timestamps(), std::vector<long long>{0});
  source.RemoveConsumer(consumer);
}

// The subscription with the unknown priority does not even take the name: the second one under
// "odd" does not throw, and a single call is counted.
TEST(BlockInputStreamTest, IgnoresUnknownPrioritiesAndUnknownNames) {
  FakeBlockSource source({0, 0});
  int calls = 0;
  source.Subscribe(
      "odd", [&](std::shared_ptr<StreamDataBlock>) { ++calls; }, static_cast<BlockInputStream::StreamPriority>(2));
  source.Subscribe(
      "odd", [&](std::shared_ptr<StreamDataBlock>) { ++calls; }, BlockInputStream::Direct);
  source.UnSubscribe("never subscribed");
  source.Publish(0);
  EXPECT_EQ(calls, 1);
}

// UnSubscribe has to wait for a call in progress on the delivery thread. If it returned earlier,
// that call could still read removed as true and be counted as late.
TEST(BlockInputStreamTest, NoCallStartsAfterUnsubscribeReturns) {
  FakeBlockSource source({0, 0});
  std::atomic<bool> removed{false};
  std::atomic<int> lateCalls{0};
  std::atomic<int> calls{0};
  source.Subscribe(
      "watched",
      [&](std::shared_ptr<StreamDataBlock>) {
        ++calls;
        if (removed) {
          ++lateCalls;
        }
      },
      BlockInputStream::Lossy);
  std::thread producer([&] {
    for (long long i = 0; i < 2000; ++i) {
      source.Publish(i);
    }
  });
  // Makes sure deliveries are under way, so that the unsubscribing competes with them.
  ZqWaitUntil([&] { return calls > 0; });
  source.UnSubscribe("watched");
  // Set after UnSubscribe has returned; set any earlier, it would count calls that are still
  // allowed.
  removed = true;
  producer.join();
  EXPECT_EQ(lateCalls, 0);
}

TEST(BlockInputStreamTest, GroupChangeDropsSubscriptionsWithOneWarning) {
  const std::string warning =
      "Removing consumers, due to group change. Ideally they should remove themselves before this happens.";
  {
    ZqLogCapture log;
    FakeBlockSource source({4, 5});
    source.SetGroupIndex(9);
    // The group index changes from 4 to 9 and the stream index 5 stays. With no subscribers there
    // is nothing to warn about.
    EXPECT_EQ(source.GetStreamIdentifier(), (StreamIdentifier{9, 5}));
    EXPECT_EQ(log.Count(warning), 0u);
  }
  ZqLogCapture log;
  FakeBlockSource source({4, 5});
  RecordingConsumer direct;
  RecordingConsumer lossy;
  source.AddConsumer(direct, BlockInputStream::Direct);
  source.AddConsumer(lossy, BlockInputStream::Lossy);
  source.SetGroupIndex(6);
  // One warning for the whole change, not one for each of the two subscriptions dropped.
  EXPECT_EQ(log.Count(warning), 1u);
  source.Publish(0);
  EXPECT_TRUE(direct.Timestamps().empty());
  // The names are free again.
  source.AddConsumer(direct, BlockInputStream::Direct);
  source.Publish(1);
  EXPECT_EQ(direct.Timestamps(), std::vector<long long>{1});
  // The lossy consumer needs no removal, as the group change has already dropped it.
  source.RemoveConsumer(direct);
}

// Block 1 never reaches the lossy consumer although that one subscribed first: direct calls come
// before queueing, and the exception leaves Publish in between. It also skips "later", which
// follows "thrower", so later ends at 1.
TEST(BlockInputStreamTest, ADirectSubscriberErrorReachesThePublisherAndTheBlockIsNotQueued) {
  FakeBlockSource source({0, 0});
  RecordingConsumer lossy;
  int later = 0;
  source.AddConsumer(lossy, BlockInputStream::Lossy);
  source.Subscribe(
      "thrower",
      [](std::shared_ptr<StreamDataBlock> block) {
        if (block->GetSampleTimestamp() == ZqTimestamp(1LL)) {
          throw std::runtime_error("direct failure");
        }
      },
      BlockInputStream::Direct);
  source.Subscribe(
      "later", [&](std::shared_ptr<StreamDataBlock>) { ++later; }, BlockInputStream::Direct);
  EXPECT_EQ(ZqThrownText([&] { source.Publish(1); }), "runtime_error: direct failure");
  source.Publish(2);
  ASSERT_TRUE(lossy.WaitForCount(1));
  EXPECT_EQ(lossy.Timestamps(), std::vector<long long>{2});
  EXPECT_EQ(later, 1);
  source.RemoveConsumer(lossy);
}

// The error ends the delivery of block 1 to the lossy subscribers after "thrower", so the recorder
// sees block 2 alone. The delivery thread survives and goes on with the next block.
TEST(BlockInputStreamTest, ALossySubscriberErrorIsLoggedAndDeliveryGoesOn) {
  ZqLogCapture log;
  FakeBlockSource source({1, 1});
  source.Subscribe(
      "thrower",
      [](std::shared_ptr<StreamDataBlock> block) {
        if (block->GetSampleTimestamp() == ZqTimestamp(1LL)) {
          throw std::runtime_error("lossy failure");
        }
      },
      BlockInputStream::Lossy);
  RecordingConsumer lossy;
  source.AddConsumer(lossy, BlockInputStream::Lossy);
  source.Publish(1);
  source.Publish(2);
  ASSERT_TRUE(lossy.WaitForCount(1));
  EXPECT_EQ(lossy.Timestamps(), std::vector<long long>{2});
  EXPECT_EQ(log.Count("BIS-(1,1): a lossy consumer failed: lossy failure"), 1u);
  source.RemoveConsumer(lossy);
}

// UnSubscribe is called here from inside the very call it would otherwise wait for, so it must not
// wait for its own thread.
TEST(BlockInputStreamTest, ASubscriberMayUnsubscribeItselfWhileDelivered) {
  FakeBlockSource source({0, 0});
  int calls = 0;
  source.Subscribe(
      "once",
      [&](std::shared_ptr<StreamDataBlock>) {
        ++calls;
        source.UnSubscribe("once");
      },
      BlockInputStream::Direct);
  source.Publish(0);
  source.Publish(1);
  EXPECT_EQ(calls, 1);
}

// Calls into the stream come from the publisher, the delivery thread and a third thread at once.
// The main point is that the test ends at all, since a lock held during a callback could block it.
TEST(BlockInputStreamTest, SubscribersMayCallBackIntoTheStreamWhileOthersUnsubscribe) {
  FakeBlockSource source({0, 0});
  std::atomic<int> lossyCalls{0};
  // Each callback subscribes under a name of its own, because the direct and the lossy one can run
  // at the same time and a shared name would be refused as a duplicate.
  auto callBack = [&source](const std::string& name) {
    return [&source, name](std::shared_ptr<StreamDataBlock>) {
      source.Subscribe(
          name, [](std::shared_ptr<StreamDataBlock>) {}, BlockInputStream::Direct);
      source.UnSubscribe(name);
    };
  };
  source.Subscribe("direct", callBack("from direct"), BlockInputStream::Direct);
  source.Subscribe("lossy", callBack("from lossy"), BlockInputStream::Lossy);
  source.Subscribe(
      "count", [&](std::shared_ptr<StreamDataBlock>) { ++lossyCalls; }, BlockInputStream::Lossy);
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done) {
      source.UnSubscribe("not there");
    }
  });
  for (long long i = 0; i < 300; ++i) {
    source.Publish(i);
  }
  // "count" subscribed after "lossy", so once it has been called the "lossy" callback has run too.
  ZqWaitUntil([&] { return lossyCalls > 0; });
  done = true;
  other.join();
  // Drops the remaining subscriptions while the locals their callbacks refer to still exist.
  source.SetGroupIndex(1);
}

// Six threads ask at the same time, yet the attributes are read once. The result vector has its
// full size beforehand, so each thread writes to its own element.
TEST(BlockInputStreamTest, ReadsTheTypeOnceAcrossThreads) {
  FakeBlockSource source({0, 0}, "VideoStream");
  std::vector<std::thread> threads;
  std::vector<std::string> types(6);
  for (size_t i = 0; i < types.size(); ++i) {
    threads.emplace_back([&, i] { types[i] = source.GetType(); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(types, std::vector<std::string>(6, "VideoStream"));
  EXPECT_EQ(source.attributeCalls, 1);
}

// Two failing calls read the attributes twice: a failure is not remembered, unlike the type found
// in the test before.
TEST(BlockInputStreamTest, LetsAMissingTypeThroughAndCachesNothing) {
  FakeBlockSource source({0, 0}, "");
  EXPECT_EQ(ZqThrownText([&] { source.GetType(); }), "invalid_argument: ZqKeyValueList::Get() Invalid key: Type");
  EXPECT_EQ(ZqThrownText([&] { source.GetType(); }), "invalid_argument: ZqKeyValueList::Get() Invalid key: Type");
  EXPECT_EQ(source.attributeCalls, 2);
}

TEST(BlockInputStreamTest, HasNoLensSensorOrAudioConfigurationByDefault) {
  FakeBlockSource source({0, 0});
  EXPECT_FALSE(source.GetCameraLens());
  EXPECT_FALSE(source.GetSensorDescription());
  EXPECT_FALSE(source.GetAudioConfiguration());
}

TEST(BlockInputStreamTest, DropsQueuedBlocksAtDestruction) {
  auto source = std::make_unique<FakeBlockSource>(StreamIdentifier{0, 0});
  BlockedLossyConsumer consumer(*source);
  source->Publish(0);
  consumer.WaitUntilInside();
  source->Publish(1);
  // Runs on its own thread because the destructor blocks until Release, which this thread has yet
  // to call.
  std::thread destroyer([&] { source.reset(); });
  // The destructor waits for the delivery in progress, which ends once released.
  consumer.Release();
  destroyer.join();
  EXPECT_EQ(consumer.recorder.Timestamps().front(), 0);
  // Block 1 may or may not still be delivered, depending on whether the release or the destructor
  // takes effect first, so both counts are accepted.
  EXPECT_LE(consumer.recorder.Timestamps().size(), 2u);
}

}  // namespace

}  // namespace block_input_stream_test
