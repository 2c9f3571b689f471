#include "recording/format/FakeRecordingReader.h"

#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/MultiplexedStreamBlockConsumer.h>

#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace streams_storage_synchronizer_test {

namespace {

constexpr long long kMs = 1'000'000;

ZqTimestamp Ms(long long ms) { return ZqTimestamp(ms * kMs); }
ZqTimeRange Range(long long fromMs, long long toMs) { return ZqTimeRange(Ms(fromMs), Ms(toMs)); }

// One delivered block: stream index of group 0, timestamp in ms, event code.
struct Delivery {
  uint64_t stream;
  long long ms;
  int32_t event;
  bool operator==(const Delivery&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivery& d) {
  return out << "(" << d.stream << ", " << d.ms << " ms, event " << d.event << ")";
}

// Collects what the consumers of a synchroniser were handed, in order.
struct Deliveries {
  std::mutex mutex;
  std::vector<Delivery> list;

  void Add(const MultiplexedStreamBlock& block, StreamEvent event) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back({block.blockIdentifier.streamIdentifier.streamIndex,
                    block.blockIdentifier.sampleTimestamp.GetNanoSeconds() / kMs, event.code});
  }
  std::vector<Delivery> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(list, {});
  }
};

class Recorder : public MultiplexedStreamBlockConsumer {
 public:
  explicit Recorder(Deliveries& deliveries) : mDeliveries(deliveries) {}
  void MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock> block, StreamEvent event) override {
    mDeliveries.Add(*block, event);
  }

 private:
  Deliveries& mDeliveries;
};

ZqKeyValueList AudioStream() { return ZqKeyValueList{{"Type", ZqValue("Audio")}}; }

// One group of `streams` streams with a block of each every 10 ms from 0 to lastMs.
std::shared_ptr<FakeRecordingReader> MakeReader(int streams, long long lastMs, long long endMs) {
  FakeRecordingReader::Group group{ZqKeyValueList{{"Type", ZqValue("OmniAudio")}}, {}};
  std::vector<BlockIdentifier> blocks;
  for (int s = 0; s < streams; ++s) {
    group.streams.push_back(AudioStream());
    for (long long t = 0; t <= lastMs; t += 10) {
      blocks.push_back({StreamIdentifier{0, static_cast<uint64_t>(s)}, Ms(t)});
    }
  }
  return std::make_shared<FakeRecordingReader>(std::vector<FakeRecordingReader::Group>{group}, blocks, Ms(0),
                                               Ms(endMs));
}

// A synchroniser over a reader, with a recorder registered for every stream of group 0.
struct Fixture {
  Fixture(std::shared_ptr<FakeRecordingReader> fake, StreamsStorageSynchronizer::ErrorHandler errors = {})
      : reader(std::move(fake)), synchronizer(StreamsStorageSynchronizer::Create(reader, std::move(errors))) {
    for (uint64_t s = 0; s < reader->GetStreamCount(0); ++s) {
      recorders.push_back(std::make_shared<Recorder>(deliveries));
      synchronizer->AddMultiplexedStreamConsumer(recorders.back(), StreamIdentifier{0, s});
    }
  }
  ~Fixture() {
    reader->Release();
    synchronizer->Teardown();
  }
  // Runs a fill and returns once it has run.
  void Fill() { synchronizer->AwaitData(1e9, false); }

  std::shared_ptr<FakeRecordingReader> reader;
  std::shared_ptr<StreamsStorageSynchronizer> synchronizer;
  Deliveries deliveries;
  std::vector<std::shared_ptr<Recorder>> recorders;
};

struct TriggerStep {
  const char* name;
  ZqTimeRange range;
  int32_t event;
  std::vector<Delivery> delivered;
  bool result;
  long long positionMs;
};

void RunSteps(Fixture& f, const std::vector<TriggerStep>& steps) {
  for (const TriggerStep& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(f.synchronizer->TriggerNextBlock(step.range, StreamEvent{step.event}), step.result);
    EXPECT_EQ(f.deliveries.Take(), step.delivered);
    EXPECT_EQ(f.synchronizer->GetCurrentPosition(), Ms(step.positionMs));
  }
}

TEST(StreamsStorageSynchronizerTest, HandsOutTheBlocksOfEachRangeInRecordingOrder) {
  // The whole recording fits in the FIFO: later fills find the end of the data and add nothing.
  Fixture f(MakeReader(2, 100, 1000));
  EXPECT_TRUE(f.synchronizer->FifoIsEmpty());
  EXPECT_EQ(f.synchronizer->GetCurrentPosition(), Ms(0));
  f.Fill();
  EXPECT_EQ(f.synchronizer->GetFifoBlockCount(), 22);
  EXPECT_NEAR(f.synchronizer->GetFifoLengthInSeconds(), 0.1, 1e-9);
  RunSteps(f, {
                  {"first block marks the start for both streams", Range(0, 0), 1, {{0, 0, 0}, {1, 0, 0}}, true, 0},
                  {"both ends included", Range(10, 20), 1, {{0, 10, 1}, {1, 10, 1}, {0, 20, 1}, {1, 20, 1}}, true, 20},
                  {"nothing in a gap", Range(25, 28), 1, {}, false, 28},
                  {"older blocks are passed over", Range(40, 40), 3, {{0, 40, 3}, {1, 40, 3}}, true, 40},
                  {"running the FIFO empty", Range(95, 500), 1, {{0, 100, 1}, {1, 100, 1}}, false, 100},
                  {"empty FIFO: nothing, position kept", Range(600, 700), 1, {}, false, 100},
              });
  EXPECT_TRUE(f.synchronizer->FifoIsEmpty());
}

TEST(StreamsStorageSynchronizerTest, DropsDataTooOldForTheTriggerAndRefills) {
  // 11 s of blocks in a minute-long recording: the fill stops at 10 s, the trigger level, so the
  // trigger itself schedules no fill.
  Fixture f(MakeReader(1, 11'000, 60'000));
  f.Fill();
  EXPECT_GE(f.synchronizer->GetFifoLengthInSeconds(), 10.0);
  f.reader->Hold();  // the refill waits
  ZqLogCapture log;
  RunSteps(f, {{"20 s past the first block", Range(20'000, 20'010), 1, {}, false, 20'010}});
  EXPECT_EQ(log.Count("FIFO for contains too old data, clearing it."), 1u);
  EXPECT_TRUE(f.synchronizer->FifoIsEmpty());
}

// Plays 10 ms ranges from 0 to endMs, one a trigger, over a reader that reads one block in the
// time of `triggersPerBlock` triggers; returns the timestamps (ms) of the blocks handed out.
std::vector<long long> PlayAtTheClock(Fixture& f, long long endMs, int triggersPerBlock) {
  std::vector<long long> delivered;
  for (long long ms = 0, trigger = 0; ms < endMs; ms += 10, ++trigger) {
    if (trigger % triggersPerBlock == 0) {
      const int held = f.reader->heldCalls.load();
      f.reader->HoldAfter(1);
      // Back at the next block: the one read is buffered.
      EXPECT_TRUE(ZqWaitUntil([&] { return f.reader->heldCalls.load() > held; }, std::chrono::seconds(60)));
    }
    f.synchronizer->TriggerNextBlock(Range(ms, ms + 9), StreamEvent{1});
    for (const Delivery& d : f.deliveries.Take()) {
      EXPECT_TRUE(d.ms >= ms && d.ms <= ms + 9) << d << " handed out for the range at " << ms << " ms";
      delivered.push_back(d.ms);
    }
  }
  return delivered;
}

// A reader started and held before its first block.
void StartHeld(Fixture& f) {
  f.reader->HoldAfter(0);
  f.synchronizer->AddFifoFillCommand();
  ASSERT_TRUE(ZqWaitUntil([&] { return f.reader->heldCalls.load() > 0; }, std::chrono::seconds(60)));
}

TEST(StreamsStorageSynchronizerTest, AReaderSlowerThanTheClockItFollowsDeliversStretchesOfCurrentBlocks) {
  // The clock goes on at every trigger; the reader reads at half its pace. Once behind, it leaves
  // what the clock has passed and reads on from ahead of it, so that half the ranges get their
  // block, in stretches of several hundred milliseconds, instead of none.
  Fixture f(MakeReader(1, 10'000, 10'000));
  f.synchronizer->SetFollowsClock(true);
  ASSERT_NO_FATAL_FAILURE(StartHeld(f));
  const std::vector<long long> delivered = PlayAtTheClock(f, 3'000, 2);
  size_t late = 0;
  size_t run = 0;
  size_t longestRun = 0;
  for (size_t i = 0; i < delivered.size(); ++i) {
    late += delivered[i] >= 1'000 ? 1 : 0;
    run = i > 0 && delivered[i] == delivered[i - 1] + 10 ? run + 1 : 1;
    longestRun = std::max(longestRun, run);
  }
  EXPECT_GE(late, 80u) << "of the 200 ranges from 1 s on";
  EXPECT_GE(longestRun, 40u) << "blocks in a row";
}

TEST(StreamsStorageSynchronizerTest, AReaderThatDoesNotFollowTheClockReadsEveryBlockInOrder) {
  // The same slow reader without the clock to follow reads the blocks the clock has passed: only
  // the first one is handed out.
  Fixture f(MakeReader(1, 10'000, 10'000));
  ASSERT_NO_FATAL_FAILURE(StartHeld(f));
  EXPECT_EQ(PlayAtTheClock(f, 1'000, 2), (std::vector<long long>{0}));
}

TEST(StreamsStorageSynchronizerTest, AReaderThatKeepsUpWithTheClockDeliversEveryBlock) {
  Fixture f(MakeReader(1, 10'000, 10'000));
  f.synchronizer->SetFollowsClock(true);
  ASSERT_NO_FATAL_FAILURE(StartHeld(f));
  // Two blocks a trigger: it keeps ahead.
  std::vector<long long> delivered;
  for (long long ms = 0; ms < 1'000; ms += 10) {
    const int held = f.reader->heldCalls.load();
    f.reader->HoldAfter(2);
    ASSERT_TRUE(ZqWaitUntil([&] { return f.reader->heldCalls.load() > held; }, std::chrono::seconds(60)));
    f.synchronizer->TriggerNextBlock(Range(ms, ms + 9), StreamEvent{1});
    for (const Delivery& d : f.deliveries.Take()) delivered.push_back(d.ms);
  }
  ASSERT_EQ(delivered.size(), 100u);
  for (size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], static_cast<long long>(i) * 10);
  // A jump back forgets the clock: reading starts at the target.
  f.reader->Release();
  std::promise<void> jumped;
  f.synchronizer->AddJumpCommand(Ms(200), [&] { jumped.set_value(); });
  jumped.get_future().wait();
  EXPECT_TRUE(f.synchronizer->TriggerNextBlock(Range(200, 209), StreamEvent{1}));
  EXPECT_EQ(f.deliveries.Take(), (std::vector<Delivery>{{0, 200, 1}}));
}

TEST(StreamsStorageSynchronizerTest, LoopsBetweenItsEndsAndMarksThem) {
  // Blocks every 10 ms up to 100 ms; the loop ends at 85 ms, so the block at 80 ms is the last
  // one before the loop end (within 5.8 ms) and reading wraps at 90 ms.
  Fixture f(MakeReader(1, 100, 100));
  f.synchronizer->AddSetLoopCommand(Ms(0), Ms(85));
  f.Fill();
  EXPECT_TRUE(f.synchronizer->HasLoop());
  EXPECT_EQ(f.synchronizer->GetLoopEndPosition(), Ms(85));
  // 90 % of the loop: blocks 0 to 80 ms.
  EXPECT_EQ(f.synchronizer->GetFifoBlockCount(), 9);
  f.reader->Hold();  // the fills the triggers schedule wait, so that each step sees what is above
  RunSteps(f, {
                  {"start of the loop", Range(0, 25), 1, {{0, 0, 0}, {0, 10, 0}, {0, 20, 0}}, true, 20},
                  {"end of the loop",
                   Range(30, 85),
                   1,
                   {{0, 30, 1}, {0, 40, 1}, {0, 50, 1}, {0, 60, 1}, {0, 70, 1}, {0, 80, 2}},
                   false,
                   80},
              });
  f.reader->Release();
  f.Fill();
  // Reading went back to the loop start at the block past its end.
  EXPECT_EQ(f.synchronizer->GetFifoBlockCount(), 9);
  EXPECT_NEAR(f.synchronizer->GetFifoLengthInSeconds(), 0.08, 1e-9);
  f.reader->Hold();
  RunSteps(f, {{"from the start again", Range(0, 15), 3, {{0, 0, 0}, {0, 10, 0}}, true, 10}});
}

TEST(StreamsStorageSynchronizerTest, AWrapInsideTheFifoAddsNoLength) {
  // A loop of 45 ms over blocks every 10 ms: the fill reads 0 to 40 ms, wraps, and stops at 10 ms.
  Fixture f(MakeReader(1, 100, 100));
  f.synchronizer->AddSetLoopCommand(Ms(0), Ms(45));
  f.Fill();
  EXPECT_EQ(f.synchronizer->GetFifoBlockCount(), 7);
  EXPECT_NEAR(f.synchronizer->GetFifoLengthInSeconds(), 0.05, 1e-9);
  f.reader->Hold();
  RunSteps(f, {{"the whole loop and its wrap",
                Range(0, 45),
                1,
                {{0, 0, 0}, {0, 10, 0}, {0, 20, 0}, {0, 30, 0}, {0, 40, 2}, {0, 0, 0}, {0, 10, 0}},
                false,
                10}});
}

// A loop just longer than the recording, as the simulated array sets it: a full FIFO then holds a
// whole pass. A fill that runs while a range at the loop end is handed out buffers the next pass
// up to the blocks of that range; the range must still end at the wrap and leave the next pass
// to the ranges after it, instead of skipping into it and handing the same blocks out again.
TEST(StreamsStorageSynchronizerTest, ARangeAtTheLoopEndLeavesTheNextPassToTheRangesAfterTheWrap) {
  Fixture f(MakeReader(1, 100, 100));
  f.synchronizer->AddSetLoopCommand(Ms(0), Ms(100) + ZqTimeInterval(1));
  f.Fill();
  EXPECT_EQ(f.synchronizer->GetFifoBlockCount(), 11);
  // Hands the block it is told of to the recorder; the first time that is the block at 90 ms,
  // it runs a fill first, as the reading thread may at that moment.
  class FillingOnce : public MultiplexedStreamBlockConsumer {
   public:
    FillingOnce(StreamsStorageSynchronizer& synchronizer, Deliveries& deliveries)
        : mSynchronizer(synchronizer), mDeliveries(deliveries) {}
    void MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock> block, StreamEvent event) override {
      mDeliveries.Add(*block, event);
      if (block->blockIdentifier.sampleTimestamp == Ms(90) && !std::exchange(mFilled, true)) {
        mSynchronizer.AwaitData(1e9, false);
      }
    }

   private:
    StreamsStorageSynchronizer& mSynchronizer;
    Deliveries& mDeliveries;
    bool mFilled = false;
  };
  RunSteps(
      f, {{"the first pass up to 80 ms",
           Range(0, 85),
           1,
           {{0, 0, 0}, {0, 10, 0}, {0, 20, 0}, {0, 30, 0}, {0, 40, 0}, {0, 50, 0}, {0, 60, 0}, {0, 70, 0}, {0, 80, 0}},
           true,
           80}});
  f.Fill();  // 90 and 100 ms, then the next pass up to 90 ms
  EXPECT_EQ(f.synchronizer->GetFifoBlockCount(), 12);
  auto filling = std::make_shared<FillingOnce>(*f.synchronizer, f.deliveries);
  f.synchronizer->AddMultiplexedStreamConsumer(filling, StreamIdentifier{0, 0});
  const ZqTimeRange end(Ms(90), Ms(100) + ZqTimeInterval(100'000));
  RunSteps(
      f,
      {{"the end of the pass, with the next pass buffered up to 100 ms", end, 1, {{0, 90, 1}, {0, 100, 2}}, true, 100},
       {"the next pass from its start", Range(0, 10), 3, {{0, 0, 0}, {0, 10, 0}}, true, 10}});
}

TEST(StreamsStorageSynchronizerTest, TellsHowFarReadingHasGotInThePassBeingHandedOut) {
  using Reading = StreamsStorageSynchronizer::PassReading;
  struct Case {
    const char* name;
    long long timeMs;
    bool passBegun;
    Reading expected;
  };
  const auto check = [](Fixture& f, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(f.synchronizer->GetPassReading(Ms(c.timeMs), c.passBegun), c.expected) << c.name;
    }
  };
  // A loop of 45 ms over blocks every 10 ms: the fill buffers 0 to 40 ms, then the next pass's 0
  // and 10 ms.
  Fixture f(MakeReader(1, 100, 100));
  f.synchronizer->AddSetLoopCommand(Ms(0), Ms(45));
  check(f, {{"nothing read", 0, false, Reading::Behind}});
  f.Fill();
  ASSERT_EQ(f.synchronizer->GetFifoBlockCount(), 7);
  f.reader->Hold();
  check(f, {{"a block at the time", 40, false, Reading::Past}, {"the next pass buffered", 41, false, Reading::Past}});
  EXPECT_TRUE(f.synchronizer->TriggerNextBlock(Range(0, 10), StreamEvent{1}));
  check(f, {{"the pass begun, the next pass buffered", 41, true, Reading::Past}});
  EXPECT_TRUE(f.synchronizer->TriggerNextBlock(Range(20, 40), StreamEvent{1}));
  ASSERT_EQ(f.synchronizer->GetFifoBlockCount(), 2);
  check(f, {{"the pass handed out", 45, true, Reading::Ended},
            {"the front begins the pass not begun yet", 5, false, Reading::Past},
            {"the pass not begun yet, read to 10 ms", 15, false, Reading::Behind}});
  EXPECT_FALSE(f.synchronizer->TriggerNextBlock(Range(0, 10), StreamEvent{1}));
  check(f, {{"handed out and nothing read", 15, true, Reading::Behind}});
}

TEST(StreamsStorageSynchronizerTest, JumpsRefillFromTheTargetAndCallBack) {
  Fixture f(MakeReader(1, 100, 1000));
  struct Case {
    const char* name;
    long long targetMs;
    long long firstBlockMs;
  };
  const Case cases[] = {{"into the data", 55, 60}, {"before the data", -50, 0}, {"onto a block", 30, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> done;
    f.synchronizer->AddJumpCommand(Ms(c.targetMs), [&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(f.synchronizer->GetCurrentPosition(), Ms(c.targetMs));
    f.reader->Hold();
    EXPECT_TRUE(f.synchronizer->TriggerNextBlock(Range(c.firstBlockMs, c.firstBlockMs), StreamEvent{3}));
    EXPECT_EQ(f.deliveries.Take(), (std::vector<Delivery>{{0, c.firstBlockMs, c.firstBlockMs == 0 ? 0 : 3}}));
    f.reader->Release();
  }
}

// Whether the blocks up to a time are buffered, as a stopped jump's pre-roll asks before each
// stretch: never waiting on a reader that has nothing more to read before it.
TEST(StreamsStorageSynchronizerTest, TellsWhetherTheBlocksUpToATimeAreBuffered) {
  {
    SCOPED_TRACE("reading held at 50 ms");
    Fixture f(MakeReader(1, 990, 1000));
    f.reader->HoldAt(5);
    f.synchronizer->AddFifoFillCommand();
    ASSERT_TRUE(ZqWaitUntil([&] { return f.reader->heldCalls.load() > 0; }));
    EXPECT_TRUE(f.synchronizer->IsBufferedUpTo(Ms(39)));
    EXPECT_FALSE(f.synchronizer->IsBufferedUpTo(Ms(40)));
    EXPECT_FALSE(f.synchronizer->IsBufferedUpTo(Ms(500)));
    EXPECT_TRUE(f.synchronizer->IsBufferedUpTo(Ms(1000))) << "the data's end";
    f.reader->Release();
  }
  {
    SCOPED_TRACE("the last block read, the data ending later");
    Fixture f(MakeReader(1, 90, 10'000));
    f.Fill();
    EXPECT_TRUE(f.synchronizer->IsBufferedUpTo(Ms(500)));
  }
  {
    SCOPED_TRACE("the loop's blocks fill the FIFO before the wrap");
    Fixture f(MakeReader(1, 990, 1000));
    f.synchronizer->AddSetLoopCommand(Ms(200), Ms(255));
    f.Fill();
    EXPECT_TRUE(f.synchronizer->IsBufferedUpTo(Ms(252)));
    EXPECT_TRUE(f.synchronizer->IsBufferedUpTo(Ms(255)));
  }
}

TEST(StreamsStorageSynchronizerTest, ReportsReadErrorsAndGoesOn) {
  struct Case {
    const char* name;
    bool handler;
    bool handlerThrows;
    const char* logged;
  };
  const Case cases[] = {
      {"to the handler", true, false, nullptr},
      {"handler throws", true, true,
       "Exception thrown by command queue task, and exception thrown by playback error handler: handler broke"},
      {"without handler", false, false, "Exception thrown by command queue task: disk gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqLogCapture log;
    auto reader = MakeReader(1, 100, 1000);
    reader->failAt = 3;
    reader->failure = "disk gone";
    std::promise<std::string> reported;
    StreamsStorageSynchronizer::ErrorHandler handler;
    if (c.handler) {
      handler = [&, throws = c.handlerThrows](const std::string& text) {
        reported.set_value(text);
        if (throws) {
          throw std::runtime_error("handler broke");
        }
      };
    }
    Fixture f(reader, handler);
    EXPECT_FALSE(f.synchronizer->AwaitData(1e9, false));
    if (c.handler) {
      EXPECT_EQ(reported.get_future().get(), "disk gone");
    }
    if (c.logged) {
      EXPECT_TRUE(log.WaitFor(c.logged));
    }
    // The thread goes on: a jump reads again, past the block that failed once.
    std::promise<void> jumped;
    f.synchronizer->AddJumpCommand(Ms(0), [&] { jumped.set_value(); });
    jumped.get_future().wait();
    EXPECT_EQ(f.synchronizer->GetFifoBlockCount(), 11);
  }
}

// Whether a thread of this process sleeps (in the kernel's view), e.g. waiting for a lock.
bool ThreadSleeps(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// A caller asking for attributes while the FIFO fills gets its answer at the next gap between two
// blocks (the reader lock alone would let the reading thread take it back for many blocks).
TEST(StreamsStorageSynchronizerTest, ACallerIsAnsweredBetweenTwoBlocksOfAFill) {
  class Reader : public FakeRecordingReader {
   public:
    using FakeRecordingReader::FakeRecordingReader;
    BlockIdentifier GetIdentifierForNextBlock() override {
      reading.store(true);
      return FakeRecordingReader::GetIdentifierForNextBlock();
    }
    ZqKeyValueList GetSourceAttributes() override {
      readBeforeAnswer.store(blocksRead.load());
      return FakeRecordingReader::GetSourceAttributes();
    }
    std::atomic<bool> reading{false};
    std::atomic<int> readBeforeAnswer{-1};
  };
  FakeRecordingReader::Group group{ZqKeyValueList{{"Type", ZqValue("OmniAudio")}}, {AudioStream()}};
  const auto reader =
      std::make_shared<Reader>(std::vector<FakeRecordingReader::Group>{group}, Ms(0), ZqTimeInterval(10 * kMs), 500);
  Fixture f(reader);
  // The fill stops before its first block, holding the reader.
  reader->Hold();
  f.synchronizer->AddFifoFillCommand();
  ASSERT_TRUE(ZqWaitUntil([&] { return reader->reading.load(); }));
  std::atomic<pid_t> callerThread{0};
  std::thread caller([&] {
    callerThread.store(::gettid());
    f.synchronizer->GetStreamGroupSourceAttributes();
  });
  // The caller waits for the reader before the fill goes on.
  ASSERT_TRUE(ZqWaitUntil([&] { return callerThread.load() != 0 && ThreadSleeps(callerThread.load()); }));
  reader->Release();
  caller.join();
  EXPECT_GE(reader->readBeforeAnswer.load(), 1);
  EXPECT_LE(reader->readBeforeAnswer.load(), 2) << "the caller waited behind further blocks";
  f.Fill();
  EXPECT_GT(reader->blocksRead.load(), 400);
}

TEST(StreamsStorageSynchronizerTest, TeardownStopsTheThreadOnceFromAnyThread) {
  Fixture f(MakeReader(1, 100, 1000));
  f.Fill();
  std::thread other([&] { f.synchronizer->Teardown(); });
  other.join();
  f.synchronizer->Teardown();
  bool ran = false;
  f.synchronizer->QueueCommand([&] { ran = true; });
  EXPECT_FALSE(f.synchronizer->AwaitData(1e9, false));  // returns although nothing runs any more
  EXPECT_FALSE(ran);
  // Nothing is delivered any more.
  EXPECT_FALSE(f.synchronizer->TriggerNextBlock(Range(0, 0), StreamEvent{1}));
  EXPECT_TRUE(f.deliveries.Take().empty());
}

TEST(StreamsStorageSynchronizerTest, TeardownFromItsOwnThreadDoesNotWaitForItself) {
  ZqLogCapture log;
  auto reader = MakeReader(1, 100, 1000);
  auto synchronizer = StreamsStorageSynchronizer::Create(reader, {});
  std::promise<void> tornDown;
  synchronizer->QueueCommand([&] {
    synchronizer->Teardown();
    tornDown.set_value();
  });
  tornDown.get_future().wait();
  EXPECT_EQ(log.Count("~StreamsStorageSynchronizer() called from I/O thread itself"), 1u);
  // The last reference goes here or, when the thread still holds one, on the thread.
  synchronizer.reset();
  EXPECT_TRUE(ZqWaitUntil([&] { return reader->closed.load() == 1; }));
}

TEST(StreamsStorageSynchronizerTest, ACommandMayHoldTheLastReference) {
  auto reader = MakeReader(1, 100, 1000);
  auto synchronizer = StreamsStorageSynchronizer::Create(reader, {});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  synchronizer->QueueCommand([keep = synchronizer, released]() mutable { released.wait(); });
  std::weak_ptr<StreamsStorageSynchronizer> weak = synchronizer;
  synchronizer.reset();
  release.set_value();
  // The synchroniser goes on its own thread when the command ends, and closes the reader.
  EXPECT_TRUE(ZqWaitUntil([&] { return reader->closed.load() == 1; }));
  EXPECT_TRUE(weak.expired());
}

TEST(StreamsStorageSynchronizerTest, AConsumerMayGoWhileItIsHandedABlock) {
  Fixture f(MakeReader(1, 100, 1000));
  // A consumer that drops the last outside reference to itself while it is called: it goes when
  // the delivery ends, and its destructor deregisters it.
  class SelfDropping : public MultiplexedStreamBlockConsumer {
   public:
    SelfDropping(std::shared_ptr<MultiplexedStreamBlockConsumer>& owner, StreamsStorageSynchronizer& synchronizer,
                 int& calls)
        : mOwner(owner), mSynchronizer(synchronizer), mCalls(calls) {}
    ~SelfDropping() override { mSynchronizer.RemoveMultiplexedStreamConsumer(StreamIdentifier{0, 0}); }
    void MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock>, StreamEvent) override {
      ++mCalls;
      mOwner.reset();
    }

   private:
    std::shared_ptr<MultiplexedStreamBlockConsumer>& mOwner;
    StreamsStorageSynchronizer& mSynchronizer;
    int& mCalls;
  };
  int calls = 0;
  std::shared_ptr<MultiplexedStreamBlockConsumer> owner;
  owner = std::make_shared<SelfDropping>(owner, *f.synchronizer, calls);
  f.synchronizer->AddMultiplexedStreamConsumer(owner, StreamIdentifier{0, 0});
  f.Fill();
  EXPECT_TRUE(f.synchronizer->TriggerNextBlock(Range(0, 10), StreamEvent{1}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(owner, nullptr);
}

TEST(StreamsStorageSynchronizerTest, ConsumersAreRegisteredOncePerStream) {
  Fixture f(MakeReader(2, 100, 1000));
  f.synchronizer->RemoveMultiplexedStreamConsumer(StreamIdentifier{0, 1});
  try {
    f.synchronizer->RemoveMultiplexedStreamConsumer(StreamIdentifier{0, 1});
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "StreamsStorageSynchronizer::RemoveMultiplexedStreamConsumer No Consumer added for identifier ");
  }
  // A block of a stream without consumer is dropped.
  f.Fill();
  EXPECT_TRUE(f.synchronizer->TriggerNextBlock(Range(0, 0), StreamEvent{1}));
  EXPECT_EQ(f.deliveries.Take(), (std::vector<Delivery>{{0, 0, 0}}));
  EXPECT_EQ(f.synchronizer->GetFifoBlockCount(), 20);
}

TEST(StreamsStorageSynchronizerTest, ReportsFillLevels) {
  struct Case {
    const char* name;
    long long endMs;
    bool loop;
    double maxSeconds;
    double triggerSeconds;
  };
  const Case cases[] = {
      {"short recording", 1000, false, 0.9, 10.0},
      {"long recording", 60'000, false, 10.0, 10.0},
      {"loop of 100 ms", 1000, true, 0.09, 0.06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(MakeReader(1, 100, c.endMs));
    if (c.loop) {
      f.synchronizer->AddSetLoopCommand(Ms(0), Ms(100));
    }
    f.Fill();
    EXPECT_NEAR(f.synchronizer->GetFifoMaxFillLevelInSeconds(), c.maxSeconds, 1e-12);
    EXPECT_NEAR(f.synchronizer->GetFifoFillTriggerLevelInSeconds(), c.triggerSeconds, 1e-12);
    const auto levels = f.synchronizer->GetBufferFillLevels();
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].description, "Syncronizer FIFO (total)");
    EXPECT_EQ(levels[0].unit, "sec");
    EXPECT_EQ(levels[1].description, "Syncronizer sub-FIFO 0");
    EXPECT_EQ(levels[1].fillLevels[0], static_cast<double>(f.synchronizer->GetFifoBlockCount()));
  }
}

}  // namespace

}  // namespace streams_storage_synchronizer_test
