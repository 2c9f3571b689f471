#include "recording/format/FakeRecordingReader.h"
#include "recording/format/Recording51TestSupport.h"

#include <core/storage/sync/StreamsStorageSelection.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/MultiplexedStreamBlockConsumer.h>
#include <core/stream/block/StreamDataBlock.h>

#include "support/ZqErrorText.h"
#include "support/ZqFinishesWithin.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace streams_storage_selection_test {

namespace {

constexpr long long kMs = 1'000'000;

ZqTimestamp Ms(long long ms) { return ZqTimestamp(ms * kMs); }

// One group of `streams` "Audio" streams with a block of each every 10 ms from 0 to lastMs.
std::shared_ptr<FakeRecordingReader> MakeReader(int streams, long long lastMs) {
  FakeRecordingReader::Group group{ZqKeyValueList{{"Type", ZqValue("OmniAudio")}}, {}};
  std::vector<BlockIdentifier> blocks;
  for (int s = 0; s < streams; ++s) {
    group.streams.push_back(ZqKeyValueList{{"Type", ZqValue("Audio")}});
    for (long long t = 0; t <= lastMs; t += 10) {
      blocks.push_back({StreamIdentifier{0, static_cast<uint64_t>(s)}, Ms(t)});
    }
  }
  return std::make_shared<FakeRecordingReader>(std::vector<FakeRecordingReader::Group>{group}, blocks, Ms(0),
                                               Ms(lastMs));
}

// Stream index, time in ms and event of a delivered block.
struct Got {
  uint64_t stream;
  long long ms;
  int32_t event;
  bool operator==(const Got&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Got& g) {
  return out << "(" << g.stream << ", " << g.ms << " ms, " << g.event << ")";
}

Got Describe(const StreamDataBlockPtr& block) {
  return {block->GetStreamBlock()->blockIdentifier.streamIdentifier.streamIndex,
          block->GetSampleTimestamp().GetNanoSeconds() / kMs, block->GetStreamEvent().code};
}

struct Fixture {
  explicit Fixture(std::shared_ptr<FakeRecordingReader> fake)
      : reader(std::move(fake)), synchronizer(StreamsStorageSynchronizer::Create(reader, [this](const std::string& e) {
          std::lock_guard<std::mutex> lock(mutex);
          errors.push_back(e);
        })) {}
  ~Fixture() {
    reader->Release();
    synchronizer->Teardown();
  }
  std::shared_ptr<StreamsStorageSelection> Select(std::vector<uint64_t> streams, long long fromMs, long long toMs) {
    std::map<StreamIdentifier, StreamBlockMetadata> map;
    for (uint64_t s : streams) {
      map[StreamIdentifier{0, s}] = StreamBlockMetadata{};
    }
    return synchronizer->NewSelection(std::move(map), Ms(fromMs), Ms(toMs));
  }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }

  std::shared_ptr<FakeRecordingReader> reader;
  std::mutex mutex;
  std::vector<std::string> errors;
  std::shared_ptr<StreamsStorageSynchronizer> synchronizer;
};

std::vector<Got> Collect(StreamsStorageSelection& selection) {
  std::vector<Got> got;
  selection.ProcessBlocks([&](StreamDataBlockPtr block) { got.push_back(Describe(block)); });
  return got;
}

TEST(StreamsStorageSelectionTest, DeliversTheBlocksOfItsStreamsAndRangeWithTheirEvents) {
  Fixture f(MakeReader(3, 1000));
  struct Case {
    const char* name;
    std::vector<uint64_t> streams;
    long long fromMs;
    long long toMs;
    int64_t limit;
    std::vector<Got> expected;
  };
  const std::vector<Case> cases = {
      {"one block", {1}, 500, 500, -1, {{1, 500, 5}}},
      {"two streams, ends included",
       {0, 2},
       20,
       40,
       -1,
       {{0, 20, 4}, {2, 20, 1}, {0, 30, 1}, {2, 30, 1}, {0, 40, 1}, {2, 40, 5}}},
      {"a limit of three", {1}, 0, 1000, 3, {{1, 0, 4}, {1, 10, 1}, {1, 20, 5}}},
      {"to the end of the data", {2}, 970, 1000, -1, {{2, 970, 4}, {2, 980, 1}, {2, 990, 1}, {2, 1000, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto selection = f.Select(c.streams, c.fromMs, c.toMs);
    selection->SetMaxBlockCount(c.limit);
    EXPECT_EQ(Collect(*selection), c.expected);
  }
  // Many batches: every block of a stream once.
  const auto all = f.Select({1}, 0, 1000);
  EXPECT_EQ(Collect(*all).size(), 101u);
  EXPECT_TRUE(f.Errors().empty());
}

TEST(StreamsStorageSelectionTest, KeepsThePlaybackReadPositionBetweenBatches) {
  Fixture f(MakeReader(2, 2000));
  f.synchronizer->AwaitData(0.5, false);
  const int64_t buffered = f.synchronizer->GetFifoBlockCount();
  EXPECT_GT(buffered, 0);
  const auto selection = f.Select({0}, 1500, 2000);
  EXPECT_EQ(Collect(*selection).size(), 51u);
  // The next fill reads on where the previous one stopped.
  f.synchronizer->AwaitData(1e9, false);
  std::vector<long long> times;
  class Times : public MultiplexedStreamBlockConsumer {
   public:
    explicit Times(std::vector<long long>& times) : mTimes(times) {}
    void MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock> block, StreamEvent) override {
      mTimes.push_back(block->blockIdentifier.sampleTimestamp.GetNanoSeconds() / kMs);
    }

   private:
    std::vector<long long>& mTimes;
  };
  auto consumer = std::make_shared<Times>(times);
  f.synchronizer->AddMultiplexedStreamConsumer(consumer, StreamIdentifier{0, 0});
  for (long long t = 0; t <= 2000; t += 100) {
    f.synchronizer->AwaitData(0.2, false);
    f.synchronizer->TriggerNextBlock(ZqTimeRange(Ms(t), Ms(t + 99)), StreamEvent{1});
  }
  ASSERT_EQ(times.size(), 201u);
  for (size_t i = 0; i < times.size(); ++i) {
    ASSERT_EQ(times[i], static_cast<long long>(i) * 10);
  }
}

TEST(StreamsStorageSelectionTest, ASynchronousSelectionReturnsWhenCancelledFromAnotherThread) {
  Fixture f(MakeReader(1, 1000));
  f.reader->Hold();  // no batch can read
  const auto selection = f.Select({0}, 0, 1000);
  ZqLogCapture log;
  std::thread canceller([selection] { selection->Cancel(); });
  EXPECT_TRUE(ZqFinishesWithin([selection] { selection->ProcessBlocks([](StreamDataBlockPtr) {}); }));
  canceller.join();
  // "ProcessBlocks cancelled first" or "ProcessBlocks cancelled", as the cancel fell.
  EXPECT_EQ(log.Count("ProcessBlocks cancelled"), 1u);
}

TEST(StreamsStorageSelectionTest, AFailedBatchEndsItsSelectionWithTheError) {
  Fixture f(MakeReader(1, 1000));
  f.reader->seekFailure = "disk gone";
  const auto selection = f.Select({0}, 0, 1000);
  std::string thrown;
  EXPECT_TRUE(ZqFinishesWithin(
      [selection, &thrown] { thrown = ZqErrorText([&] { selection->ProcessBlocks([](StreamDataBlockPtr) {}); }); }));
  EXPECT_EQ(thrown, "disk gone");
  EXPECT_EQ(selection->GetFailure(), "disk gone");
  // The selection ends before its task's error reaches the handler.
  EXPECT_TRUE(ZqWaitUntil([&] { return !f.Errors().empty(); }));
  EXPECT_EQ(f.Errors(), std::vector<std::string>{"disk gone"});

  // Asynchronously the completion function runs.
  const auto later = f.Select({0}, 0, 1000);
  std::promise<void> completed;
  later->ProcessBlocksAsync([](StreamDataBlockPtr) {}, [&completed] { completed.set_value(); });
  EXPECT_EQ(completed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(StreamsStorageSelectionTest, AsynchronousSelectionsDeliverOnTheReadingThreadThenComplete) {
  Fixture f(MakeReader(2, 300));
  const auto selection = f.Select({1}, 100, 200);
  std::mutex mutex;
  std::vector<Got> got;
  std::promise<void> completed;
  selection->ProcessBlocksAsync(
      [&](StreamDataBlockPtr block) {
        std::lock_guard<std::mutex> lock(mutex);
        got.push_back(Describe(block));
      },
      [&completed] { completed.set_value(); });
  ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got.front(), (Got{1, 100, 4}));
  EXPECT_EQ(got.back(), (Got{1, 200, 5}));
  EXPECT_EQ(ZqErrorText([&] { selection->ProcessBlocks([](StreamDataBlockPtr) {}); }),
            "StreamsStorageSelection::ProcessBlocks ERROR: ProcessBlocks/ProcessBlocksAsync can only be called once");
}

// Each block reaches the block function once the next is read, so that a consumer which has
// what it wanted ends the read by cancelling: the batch reads no further.
TEST(StreamsStorageSelectionTest, AnAsynchronousSelectionCancelledByItsBlockFunctionReadsNoFurther) {
  Fixture f(MakeReader(1, 1000));
  const auto selection = f.Select({0}, 0, 1000);
  const int readBefore = f.reader->blocksRead.load();
  std::vector<Got> got;
  std::promise<void> cancelled;
  selection->ProcessBlocksAsync(
      [&](StreamDataBlockPtr block) {
        got.push_back(Describe(block));
        if (got.size() == 3) {
          selection->Cancel();
          cancelled.set_value();
        }
      },
      [] { ADD_FAILURE() << "a cancelled selection does not complete"; });
  ASSERT_EQ(cancelled.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // A command runs once the batch is over.
  std::promise<void> batchOver;
  f.synchronizer->QueueCommand([&batchOver] { batchOver.set_value(); });
  ASSERT_EQ(batchOver.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(got, (std::vector<Got>{{0, 0, 4}, {0, 10, 1}, {0, 20, 1}}));
  EXPECT_EQ(f.reader->blocksRead.load() - readBefore, 4) << "the third block is handed over when the fourth is read";
  EXPECT_TRUE(f.Errors().empty());
}

// Handed on as each is read, the block at which the block function cancels is the last read.
TEST(StreamsStorageSelectionTest, AnAsynchronousSelectionHandingBlocksAsReadStopsAtTheCancellingBlock) {
  Fixture f(MakeReader(1, 1000));
  const std::shared_ptr<StreamsSelection> selection = f.Select({0}, 0, 1000);
  selection->SetHandsBlocksAsRead();
  const int readBefore = f.reader->blocksRead.load();
  std::vector<Got> got;
  std::promise<void> cancelled;
  selection->ProcessBlocksAsync(
      [&](StreamDataBlockPtr block) {
        got.push_back(Describe(block));
        if (got.size() == 3) {
          selection->Cancel();
          cancelled.set_value();
        }
      },
      [] { ADD_FAILURE() << "a cancelled selection does not complete"; });
  ASSERT_EQ(cancelled.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::promise<void> batchOver;
  f.synchronizer->QueueCommand([&batchOver] { batchOver.set_value(); });
  ASSERT_EQ(batchOver.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(got, (std::vector<Got>{{0, 0, 4}, {0, 10, 1}, {0, 20, 1}}));
  EXPECT_EQ(f.reader->blocksRead.load() - readBefore, 3) << "the third block is handed over as it is read";
  EXPECT_TRUE(f.Errors().empty());
}

// Run to their end, such selections give every block once, none marked the last, over several
// batches, and then complete once: at the end of their range, of the data, or at their limit.
TEST(StreamsStorageSelectionTest, AnAsynchronousSelectionHandingBlocksAsReadGivesThemAllThenCompletes) {
  struct Case {
    const char* name;
    long long fromMs, toMs;
    int64_t limit;
    size_t blocks;
  };
  for (const Case& c : {Case{"a range inside the data, past one batch", 100, 400, 0, 31},
                        Case{"to the end of the data", 700, 1000, 0, 31}, Case{"a limit", 0, 1000, 25, 25}}) {
    SCOPED_TRACE(c.name);
    ZqLogCapture log;
    Fixture f(MakeReader(1, 1000));
    const auto selection = f.Select({0}, c.fromMs, c.toMs);
    selection->SetHandsBlocksAsRead();
    if (c.limit > 0) selection->SetMaxBlockCount(c.limit);
    std::mutex mutex;
    std::vector<Got> got;
    std::atomic<int> completions{0};
    std::promise<void> completed;
    selection->ProcessBlocksAsync(
        [&](StreamDataBlockPtr block) {
          std::lock_guard<std::mutex> lock(mutex);
          got.push_back(Describe(block));
        },
        [&] {
          if (++completions == 1) completed.set_value();
        });
    ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::promise<void> batchOver;
    f.synchronizer->QueueCommand([&batchOver] { batchOver.set_value(); });
    ASSERT_EQ(batchOver.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(got.size(), c.blocks);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], (Got{0, c.fromMs + 10 * static_cast<long long>(i), i == 0 ? 4 : 1})) << "block " << i;
    }
    EXPECT_EQ(completions.load(), 1);
    EXPECT_TRUE(f.Errors().empty());
    EXPECT_EQ(log.Count("Assertion failed"), 0u) << "a batch that handed every block is not an empty end";
  }
}

TEST(StreamsStorageSelectionTest, AWantsBlockCallbackThatRefusesEverythingGivesAnEmptySelection) {
  Fixture f(MakeReader(1, 300));
  const auto selection = f.Select({0}, 0, 300);
  selection->SetWantsBlockCallback([](BlockIdentifier, bool& wanted) { wanted = false; });
  EXPECT_TRUE(Collect(*selection).empty());
  EXPECT_GT(f.reader->skips.load(), 30);
}

TEST(StreamsStorageSelectionTest, TheSelectionsBlockFilterSkipsBlocksUnread) {
  Fixture f(MakeReader(1, 1000));
  const std::shared_ptr<StreamsSelection> selection = f.Select({0}, 0, 1000);
  std::vector<long long> asked;
  selection->SetBlockFilter([&](BlockIdentifier block, bool& wanted) {
    asked.push_back(block.sampleTimestamp.GetNanoSeconds() / kMs);
    wanted = asked.size() % 10 == 1;
  });
  const int readBefore = f.reader->blocksRead.load();
  std::vector<long long> delivered;
  selection->ProcessBlocks([&](StreamDataBlockPtr block) { delivered.push_back(Describe(block).ms); });
  EXPECT_EQ(asked.size(), 101u) << "asked about every block of the range";
  std::vector<long long> expected;
  for (long long ms = 0; ms <= 1000; ms += 100) expected.push_back(ms);
  EXPECT_EQ(delivered, expected);
  EXPECT_EQ(f.reader->blocksRead.load() - readBefore, 11) << "only the wanted blocks are read";
}

TEST(StreamsStorageSelectionTest, ATriggerDoesNotWaitForAReaderStuckInARead) {
  Fixture f(MakeReader(1, 30'000));
  class Count : public MultiplexedStreamBlockConsumer {
   public:
    void MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock>, StreamEvent) override { ++count; }
    std::atomic<int> count{0};
  };
  auto consumer = std::make_shared<Count>();
  f.synchronizer->AddMultiplexedStreamConsumer(consumer, StreamIdentifier{0, 0});
  f.synchronizer->AwaitData(1e9, false);
  // The next fill stops inside the reader; triggers go on from the FIFO.
  f.reader->Hold();
  f.synchronizer->AddFifoFillCommand();
  auto synchronizer = f.synchronizer;
  EXPECT_TRUE(ZqFinishesWithin(
      [synchronizer] {
        for (long long t = 0; t < 5000; t += 10) {
          synchronizer->TriggerNextBlock(ZqTimeRange(Ms(t), Ms(t + 9)), StreamEvent{1});
          synchronizer->GetEndPosition();
          synchronizer->GetCurrentPosition();
        }
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(consumer->count.load(), 500);
}

// Blocks of stream 0 every 10 ms from 0 to lastMs, and one block of stream 1 at lastMs.
std::shared_ptr<FakeRecordingReader> OneLateBlock(long long lastMs) {
  FakeRecordingReader::Group group{
      ZqKeyValueList{{"Type", ZqValue("OmniAudio")}},
      {ZqKeyValueList{{"Type", ZqValue("Audio")}}, ZqKeyValueList{{"Type", ZqValue("Audio")}}}};
  std::vector<BlockIdentifier> blocks;
  for (long long t = 0; t <= lastMs; t += 10) blocks.push_back({StreamIdentifier{0, 0}, Ms(t)});
  blocks.push_back({StreamIdentifier{0, 1}, Ms(lastMs)});
  return std::make_shared<FakeRecordingReader>(std::vector<FakeRecordingReader::Group>{group}, blocks, Ms(0),
                                               Ms(lastMs));
}

// A selection whose stream has no block for a long stretch skips the others' blocks in parts:
// a command queued meanwhile runs before the selection's block is read, and the reader is put
// back for playback between the parts.
TEST(StreamsStorageSelectionTest, ASelectionSkippingALongStretchGivesWayToCommands) {
  Fixture f(OneLateBlock(60'000));
  // The first batch waits in the reader until the command is queued.
  f.reader->Hold();
  const auto selection = f.Select({1}, 0, 60'000);
  auto delivered = std::make_shared<std::atomic<int>>(0);
  std::promise<void> completed;
  selection->ProcessBlocksAsync([delivered](StreamDataBlockPtr) { ++*delivered; },
                                [&completed] { completed.set_value(); });
  ASSERT_TRUE(ZqWaitUntil([&] { return f.reader->heldCalls.load() > 0; }));
  std::promise<int> atCommand;
  f.synchronizer->QueueCommand([delivered, &atCommand] { atCommand.set_value(delivered->load()); });
  const int seeksBefore = f.reader->seeks.load();
  f.reader->Release();
  auto seen = atCommand.get_future();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(seen.get(), 0) << "the command ran before the selection's block";
  ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(delivered->load(), 1);
  // 6001 blocks skipped: three parts at least, each positioning the reader twice.
  EXPECT_GE(f.reader->seeks.load() - seeksBefore, 6);
  EXPECT_TRUE(f.Errors().empty());
}

// A command that queues itself again as it runs (a fill that cannot catch up with the playback),
// until the object goes; it has run once when the object is made.
class RequeuingCommand {
 public:
  explicit RequeuingCommand(StreamsStorageSynchronizer& synchronizer) {
    *mAgain = [&synchronizer, busy = mBusy, runs = mRuns, weak = std::weak_ptr<std::function<void()>>(mAgain)] {
      ++*runs;
      const auto next = weak.lock();
      if (busy->load() && next) synchronizer.QueueCommand(*next);
    };
    synchronizer.QueueCommand(*mAgain);
    EXPECT_TRUE(ZqWaitUntil([this] { return Runs() > 0; }));
  }
  ~RequeuingCommand() { mBusy->store(false); }
  int Runs() const { return mRuns->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> mBusy = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<int>> mRuns = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::function<void()>> mAgain = std::make_shared<std::function<void()>>();
};

// A command that queues itself again as it runs leaves the reader to a waiting selection between
// two of its runs: the selection completes.
TEST(StreamsStorageSelectionTest, ACommandQueuingItselfAgainLetsASelectionComplete) {
  Fixture f(MakeReader(2, 1000));
  std::optional<RequeuingCommand> command(std::in_place, *f.synchronizer);
  const auto selection = f.Select({1}, 0, 1000);
  auto delivered = std::make_shared<std::atomic<int>>(0);
  std::promise<void> completed;
  selection->ProcessBlocksAsync([delivered](StreamDataBlockPtr) { ++*delivered; },
                                [&completed] { completed.set_value(); });
  const auto done = completed.get_future().wait_for(std::chrono::seconds(20));
  const int runsAtCompletion = command->Runs();
  command.reset();
  ASSERT_EQ(done, std::future_status::ready) << "the selection waited behind the command";
  EXPECT_EQ(delivered->load(), 101);
  EXPECT_GT(runsAtCompletion, 1) << "the command ran on meanwhile";
  EXPECT_EQ(f.Errors(), std::vector<std::string>{});
}

// Beside a command that queues itself again, selections of one block, and selections whose last
// block ends the data, mark their first and last blocks, read alone or asynchronously.
TEST(StreamsStorageSelectionTest, SelectionsBesideACommandQueuingItselfAgainMarkTheirFirstAndLastBlocks) {
  struct Case {
    const char* name;
    uint64_t stream;
    long long fromMs, toMs;
    std::vector<Got> expected;
  };
  const std::vector<Case> cases = {
      {"one block, first of its time", 0, 500, 500, {{0, 500, 5}}},
      {"one block, last of its time", 2, 500, 500, {{2, 500, 5}}},
      {"one block, the last of the data", 2, 1000, 1000, {{2, 1000, 5}}},
      {"two blocks, the last ends the data", 2, 990, 1000, {{2, 990, 4}, {2, 1000, 5}}},
      {"two blocks, the first starts the data", 1, 0, 10, {{1, 0, 4}, {1, 10, 5}}},
  };
  for (const bool async : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (async ? ", asynchronous" : ""));
      Fixture f(MakeReader(3, 1000));
      RequeuingCommand command(*f.synchronizer);
      const std::shared_ptr<StreamsStorageSelection> selection = f.Select({c.stream}, c.fromMs, c.toMs);
      const auto got = std::make_shared<std::vector<Got>>();
      bool finished = false;
      if (async) {
        std::promise<void> completed;
        selection->ProcessBlocksAsync([got](StreamDataBlockPtr block) { got->push_back(Describe(block)); },
                                      [&completed] { completed.set_value(); });
        finished = completed.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      } else {
        finished = ZqFinishesWithin([selection, got] { *got = Collect(*selection); });
      }
      ASSERT_TRUE(finished) << "the selection waited behind the command";
      EXPECT_EQ(*got, c.expected);
      EXPECT_GT(command.Runs(), 1) << "the command ran on meanwhile";
      EXPECT_EQ(f.Errors(), std::vector<std::string>{});
    }
  }
}

// A command queued while a batch reads a one-block selection cuts the batch short before the
// end is seen: the block still comes marked the last, once the next batch sees the end.
TEST(StreamsStorageSelectionTest, ABatchCutShortByACommandLeavesTheLastBlockMarked) {
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "alone");
    Fixture f(MakeReader(3, 1000));
    // The batch waits in the reader until the command is queued.
    f.reader->Hold();
    const std::shared_ptr<StreamsStorageSelection> selection = f.Select({0}, 500, 500);
    const auto got = std::make_shared<std::vector<Got>>();
    const auto completed = std::make_shared<std::promise<void>>();
    std::thread reading;
    if (async) {
      selection->ProcessBlocksAsync([got](StreamDataBlockPtr block) { got->push_back(Describe(block)); },
                                    [completed] { completed->set_value(); });
    } else {
      reading = std::thread([selection, got, completed] {
        *got = Collect(*selection);
        completed->set_value();
      });
    }
    ASSERT_TRUE(ZqWaitUntil([&] { return f.reader->heldCalls.load() > 0; }));
    const auto commandRun = std::make_shared<std::promise<void>>();
    f.synchronizer->QueueCommand([commandRun] { commandRun->set_value(); });
    f.reader->Release();
    const bool commandRan = commandRun->get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const bool done = completed->get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (reading.joinable()) {
      if (done) {
        reading.join();
      } else {
        reading.detach();
      }
    }
    ASSERT_TRUE(commandRan);
    ASSERT_TRUE(done);
    EXPECT_EQ(*got, (std::vector<Got>{{0, 500, 5}}));
    EXPECT_EQ(f.Errors(), std::vector<std::string>{});
  }
}

// With the read-ahead at the end of the data, a batch puts the reader back there by skipping
// only the blocks of the end time: a reader whose skips never report the end holds nothing.
TEST(StreamsStorageSelectionTest, AFillGivesTheReaderToAWaitingSelectionAfterEachBlock) {
  // 60 s of blocks every 10 ms: a fill wants 10 s of them (a reader slower than the clock always
  // wants more). A selection queued meanwhile gets the reader after the fill's next block, not
  // once the fill has filled up.
  Fixture f(MakeReader(1, 60'000));
  f.reader->Hold();
  f.synchronizer->AddFifoFillCommand();
  ASSERT_TRUE(ZqWaitUntil([&] { return f.reader->heldCalls.load() > 0; }));
  const auto selection = f.Select({0}, 30'000, 30'050);
  std::promise<int64_t> buffered;
  bool first = true;
  std::promise<void> completed;
  selection->ProcessBlocksAsync(
      [&](StreamDataBlockPtr) {
        if (std::exchange(first, false)) buffered.set_value(f.synchronizer->GetFifoBlockCount());
      },
      [&completed] { completed.set_value(); });
  f.reader->Release();
  EXPECT_EQ(buffered.get_future().get(), 1) << "blocks the fill had buffered when the selection got the reader";
  completed.get_future().wait();
}

TEST(StreamsStorageSelectionTest, ABatchPutsTheReaderBackAtTheEndOfTheData) {
  Fixture f(MakeReader(2, 300));
  f.reader->skipsPastTheEnd = true;
  // A third played: the read-ahead then reads to the end.
  f.synchronizer->AwaitData(1e9, false);
  f.synchronizer->TriggerNextBlock(ZqTimeRange(Ms(0), Ms(99)), StreamEvent{1});
  f.synchronizer->AwaitData(1e9, false);
  ASSERT_EQ(f.synchronizer->GetFifoBlockCount(), 42) << "read to the end";
  const auto selection = f.Select({1}, 100, 120);
  std::vector<Got> got;
  EXPECT_TRUE(ZqFinishesWithin([selection, &got] { got = Collect(*selection); }));
  EXPECT_EQ(got, (std::vector<Got>{{1, 100, 4}, {1, 110, 1}, {1, 120, 5}}));
  // Nothing more is read after the end.
  const int read = f.reader->blocksRead.load();
  f.synchronizer->AwaitData(1e9, false);
  EXPECT_EQ(f.reader->blocksRead.load(), read);
  EXPECT_EQ(f.synchronizer->GetFifoBlockCount(), 42);
  EXPECT_TRUE(f.Errors().empty());
}

TEST(StreamsStorageSelectionTest, ATeardownEndsTheSelectionsWaitingForABatch) {
  Fixture f(MakeReader(1, 30'000));
  // The reading thread is held in a fill, so the selection waits for its first batch.
  f.reader->Hold();
  f.synchronizer->AddFifoFillCommand();
  const auto selection = f.Select({0}, 0, 30'000);
  auto synchronizer = f.synchronizer;
  auto reader = f.reader;
  std::thread teardown([synchronizer, reader] {
    std::thread release([reader] { reader->Release(); });
    synchronizer->Teardown();
    release.join();
  });
  std::string thrown;
  EXPECT_TRUE(ZqFinishesWithin(
      [selection, &thrown] { thrown = ZqErrorText([&] { selection->ProcessBlocks([](StreamDataBlockPtr) {}); }); }));
  teardown.join();
  EXPECT_EQ(thrown, StreamsStorageSelection::kTornDown);
  // Once torn down a new selection is refused at once.
  const auto later = f.Select({0}, 0, 100);
  EXPECT_EQ(ZqErrorText([&] { later->ProcessBlocks([](StreamDataBlockPtr) {}); }), StreamsStorageSelection::kTornDown);
}

// A 5.1 recording of 3 s: a block of 6,000 bytes or more of stream (0, 0) every 10 ms, whose
// records lie further apart than its reader's window, and a small one of stream (0, 1) every
// 50 ms.
void WriteSparseRecording(const std::string& path) {
  StreamsStorageWriter_5_1 writer;
  writer.Open(path);
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 2);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  writer.SetStreamAttributes({0, 0}, ZqKeyValueList{{"Type", ZqValue("Audio")}});
  writer.SetStreamAttributes({0, 1}, ZqKeyValueList{{"Type", ZqValue("Audio")}});
  for (int index = 0; index < 300; ++index) {
    const ZqTimestamp t = Ms(1000 + index * 10);
    writer.AppendBlock(rec51::MakeBlock({{0, 0}, t.GetNanoSeconds(), rec51::Content(index, 6000 + index % 97)}));
    if (index % 5 == 2) {
      writer.AppendBlock(rec51::MakeBlock({{0, 1}, t.GetNanoSeconds(), rec51::Content(index + 1000, 30)}));
    }
  }
  writer.Close();
}

// The blocks a selection gives: stream, time, event and a sum of the data; the selection's
// failure ends the list with its text.
std::vector<std::string> SelectFrom(StreamsStorageSynchronizer& synchronizer, std::vector<uint64_t> streams,
                                    long long fromMs, long long toMs, int64_t limit) {
  std::map<StreamIdentifier, StreamBlockMetadata> map;
  for (uint64_t s : streams) map[StreamIdentifier{0, s}] = StreamBlockMetadata{};
  const auto selection = synchronizer.NewSelection(std::move(map), Ms(fromMs), Ms(toMs));
  selection->SetMaxBlockCount(limit);
  std::vector<std::string> got;
  try {
    selection->ProcessBlocks([&](StreamDataBlockPtr block) {
      const Got g = Describe(block);
      const auto& data = block->GetStreamBlock()->data;
      uint64_t sum = 0;
      for (size_t i = 0; i < data->Size(); ++i) sum = sum * 131 + static_cast<const uint8_t*>(data->Data())[i];
      got.push_back(std::to_string(g.stream) + " " + std::to_string(g.ms) + " " + std::to_string(g.event) + " " +
                    std::to_string(data->Size()) + " " + std::to_string(sum));
    });
  } catch (const std::exception& error) {
    got.push_back(std::string("failed: ") + error.what());
  }
  return got;
}

// A recording's reader passes the records of slices it read before without reading their headers
// again: selections back in those slices, of the sparse stream and of both, in one batch and in
// many, give what the same selections give over a reader opened for each alone, also where a
// record is damaged (its stretch skipped) and where the file is cut short, and also after a
// selection failed there.
TEST(StreamsStorageSelectionTest, SelectionsBackInSlicesTheReaderReadGiveWhatAFreshReaderGives) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "sparse.vel").string();
  WriteSparseRecording(path);
  const std::vector<uint8_t> intact = rec51::FileBytes(path);
  const auto slices = rec51::Slices(intact, HashingScheme::None);
  ASSERT_EQ(slices.size(), 3u);
  // The record of stream (0, 0) at 2.5 s: its identifier lies before its time.
  const int64_t damagedAt = Ms(2500).GetNanoSeconds();
  uint8_t time[8];
  std::memcpy(time, &damagedAt, 8);
  const auto found = std::search(intact.begin() + slices[1].position, intact.end(), time, time + 8);
  ASSERT_NE(found, intact.end());
  std::vector<uint8_t> damaged = intact;
  damaged[static_cast<size_t>(found - intact.begin()) - 1] = 0x80 | 100;  // no stream has the identifier 100
  const std::vector<uint8_t> cut(intact.begin(), intact.begin() + slices[2].position + slices[2].length / 2);
  struct Range {
    std::vector<uint64_t> streams;
    long long fromMs;
    long long toMs;
    int64_t limit;
  };
  const std::vector<Range> ranges = {{{1}, 1400, 1900, -1},    {{1}, 1405, 1600, 1},     {{0, 1}, 1380, 1700, -1},
                                     {{1}, 2500, 3990, -1},    {{1}, 1000, 3990, -1},    {{1}, 1470, 1470, -1},
                                     {{1}, 1401, 1999, 3},     {{0}, 2990, 3400, 25},    {{1}, 3120, 3990, -1},
                                     {{0, 1}, 1000, 3990, 90}, {{1}, 1400, 1900, -1},    {{1}, 2020, 2020, -1},
                                     {{1}, 2100, 2900, -1},    {{0, 1}, 2400, 2600, -1}, {{1}, 2100, 2900, -1}};
  const std::pair<const char*, const std::vector<uint8_t>*> files[] = {
      {"intact", &intact}, {"a damaged record", &damaged}, {"cut short", &cut}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    rec51::StoreBytes(path, *bytes);
    std::mutex mutex;
    std::vector<std::string> errors;
    const auto onError = [&](const std::string& error) {
      const std::lock_guard<std::mutex> lock(mutex);
      errors.push_back(error);
    };
    const auto open = [&] {
      auto reader = std::make_shared<StreamsStorageReader_5_1>();
      reader->Open(path);
      return StreamsStorageSynchronizer::Create(reader, onError);
    };
    const auto synchronizer = open();
    bool failed = false;
    for (int round = 0; round < 2; ++round) {
      for (const Range& range : ranges) {
        SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(range.fromMs) + " to " + std::to_string(range.toMs));
        const auto fresh = open();
        const auto expected = SelectFrom(*fresh, range.streams, range.fromMs, range.toMs, range.limit);
        fresh->Teardown();
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(SelectFrom(*synchronizer, range.streams, range.fromMs, range.toMs, range.limit), expected);
        // The ranges after a failed one go on over the same reader.
        failed = failed || expected.back().rfind("failed: ", 0) == 0;
      }
    }
    synchronizer->Teardown();
    // Neither the intact file nor the damaged record fails a selection (the damaged stretch is
    // skipped); the short file fails those that begin past its end.
    if (bytes == &intact || bytes == &damaged) {
      EXPECT_FALSE(failed);
    }
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(errors.empty(), !failed);
  }
}

}  // namespace

}  // namespace streams_storage_selection_test
