// What the writer synchroniser hands its writer: blocks in (timestamp, group, stream) order
// however late they come within 2 s, the late ones refused with their system events, the
// description replayed on a new file, and the rest written when it goes.
#include <core/storage/writer/StreamsWriterSynchronizer.h>

#include <gtest/gtest.h>

#include "WriterTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <string>
#include <vector>

namespace streams_writer_synchronizer_test {

namespace {

using namespace writertest;

class StreamsWriterSynchronizerTest : public ::testing::Test {
 protected:
  std::unique_ptr<StreamsWriterSynchronizer> Make(FileWriterOptions options = {}, unsigned long long maxFifoBytes = 0) {
    auto synchronizer = std::make_unique<StreamsWriterSynchronizer>(
        "first.vel", std::move(options), StreamsWriterSynchronizer::FormatMap{}, maxFifoBytes, mWriters.Factory());
    Describe(*synchronizer);
    return synchronizer;
  }

  std::string Key(const BlockIdentifier& id) const {
    return std::to_string(id.streamIdentifier.groupIndex) + ":" + std::to_string(id.streamIdentifier.streamIndex) +
           "@" + std::to_string((id.sampleTimestamp.GetNanoSeconds() - mBase) / kMs);
  }

  std::vector<std::string> Keys(const RecordingFakeWriter& writer) const {
    std::vector<std::string> keys;
    for (const auto& block : writer.Blocks()) keys.push_back(Key(block->blockIdentifier));
    return keys;
  }

  // Offers a block of the stream at base + ms.
  void Offer(StreamsWriterSynchronizer& synchronizer, StreamIdentifier stream, long long ms, uint64_t seed = 0) {
    synchronizer.AddBlockCommand(Block(stream, mBase + ms * kMs, seed));
  }

  EngineWithEvents mEngine;
  FakeWriters mWriters;
  const long long mBase = Base();
};

// Three streams, a block every 100 ms on each, each arriving up to 2 s after its time.
TEST_F(StreamsWriterSynchronizerTest, WritesBlocksOfThreeStreamsArrivingUpTo2sLateInOrder) {
  const StreamIdentifier streams[] = {{0, 0}, {0, 1}, {1, 0}};
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    struct Arrival {
      long long at;
      std::shared_ptr<StreamDataBlock> block;
    };
    std::vector<Arrival> arrivals;
    std::vector<BlockIdentifier> expected;
    for (int tick = 0; tick < 200; ++tick) {
      for (const StreamIdentifier& stream : streams) {
        const long long t = mBase + tick * 100 * kMs;
        arrivals.push_back({t + static_cast<long long>(random() % 2001) * kMs, Block(stream, t, tick)});
        expected.push_back(arrivals.back().block->GetBlockIdentifier());
      }
    }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    std::sort(expected.begin(), expected.end(), BlockIdentifierOrder());
    FakeWriters writers;
    auto synchronizer = std::make_unique<StreamsWriterSynchronizer>(
        "file.vel", FileWriterOptions{}, StreamsWriterSynchronizer::FormatMap{}, 0, writers.Factory());
    Describe(*synchronizer);
    for (const Arrival& arrival : arrivals) synchronizer->AddBlockCommand(arrival.block);
    // Destruction writes the rest and closes the file.
    synchronizer.reset();
    const auto writer = writers.At(0);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->closed);
    const auto blocks = writer->Blocks();
    ASSERT_EQ(blocks.size(), expected.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(blocks[i]->blockIdentifier, expected[i]) << i;
    }
    EXPECT_TRUE(mEngine.Events().empty());
  }
}

TEST_F(StreamsWriterSynchronizerTest, WritesWhenTheQueueSpansMoreThan3sUntilItSpans2s) {
  auto synchronizer = Make();
  for (long long ms = 0; ms <= 3000; ms += 500) Offer(*synchronizer, {0, 0}, ms);
  // Just over 3 s: the blocks up to 1 s go, after which the queue spans 1.5 s.
  synchronizer->AddBlockCommand(Block({0, 1}, mBase + 3000 * kMs + 1));
  const auto writer = mWriters.At(0);
  ASSERT_TRUE(ZqWaitUntil([&] { return writer->Blocks().size() >= 3; }));
  EXPECT_EQ(Keys(*writer), (std::vector<std::string>{"0:0@0", "0:0@500", "0:0@1000"}));
  synchronizer.reset();
  EXPECT_EQ(Keys(*writer), (std::vector<std::string>{"0:0@0", "0:0@500", "0:0@1000", "0:0@1500", "0:0@2000", "0:0@2500",
                                                     "0:0@3000", "0:1@3000"}));
}

TEST_F(StreamsWriterSynchronizerTest, RefusesLateBlocksWithTheirSystemEvents) {
  auto synchronizer = Make();
  for (long long ms = 0; ms <= 3100; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  const auto writer = mWriters.At(0);
  // Written up to 1000 ms: the queue then spans 2 s.
  ASSERT_TRUE(ZqWaitUntil([&] { return writer->Blocks().size() >= 11; }));
  ASSERT_EQ(Key(writer->Blocks().back()->blockIdentifier), "0:0@1000");
  const std::string lastWritten = BlockIdentifierText(writer->Blocks().back()->blockIdentifier);

  struct Case {
    StreamIdentifier stream;
    long long ms;
    SystemEventSeverity severity;  // Message: accepted, no event
  };
  std::vector<Case> cases;
  // The last written identifier itself, and an earlier one: stream 0 always gives a warning.
  cases.push_back({{0, 0}, 1000, SystemEventSeverity::Warning});
  cases.push_back({{0, 0}, 500, SystemEventSeverity::Warning});
  // Nine debug events of other streams, the tenth a warning, then the count starts again after
  // an accepted block.
  for (int i = 1; i <= 12; ++i) {
    cases.push_back({{0, 1}, 900, i == 10 ? SystemEventSeverity::Warning : SystemEventSeverity::Debug});
  }
  cases.push_back({{0, 1}, 1000, SystemEventSeverity::Message});  // just after the last written one
  for (int i = 1; i <= 10; ++i) {
    cases.push_back({{0, 1}, 100, i == 10 ? SystemEventSeverity::Warning : SystemEventSeverity::Debug});
  }
  size_t expectedEvents = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const auto block = Block(c.stream, mBase + c.ms * kMs);
    synchronizer->AddBlockCommand(block);
    const auto events = mEngine.Events();
    if (c.severity == SystemEventSeverity::Message) {
      EXPECT_EQ(events.size(), expectedEvents);
      continue;
    }
    ++expectedEvents;
    ASSERT_EQ(events.size(), expectedEvents);
    const auto& event = events.back();
    EXPECT_EQ(event.type, "Storage");
    EXPECT_EQ(event.subtype, "IgnoringDataBlockInRecording");
    EXPECT_EQ(event.severity, c.severity);
    EXPECT_EQ(event.message, "Block with too old timestamp is added in AddBlock, throwing this block");
    EXPECT_EQ(event.listable, (ZqKeyValueList{{"incomingBlock", BlockIdentifierText(block->GetBlockIdentifier())},
                                              {"lastWrittenBlock", lastWritten}}));
  }
  synchronizer.reset();
  // The refused blocks are not in the file; the accepted one is, in its place.
  const auto keys = Keys(*writer);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "0:1@1000"), 1);
  EXPECT_EQ(keys.size(), 33u);
  const auto blocks = writer->Blocks();
  EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
    return BlockIdentifierOrder()(a->blockIdentifier, b->blockIdentifier);
  }));
}

TEST_F(StreamsWriterSynchronizerTest, TheTextOfABlockIdentifierNamesGroupStreamAndTime) {
  const BlockIdentifier id{{1, 2}, ZqTimestamp(1'700'000'000'123'456'789LL)};
  EXPECT_EQ(BlockIdentifierText(id), "BlockIdentifier(group=1, stream=2, time=2023/11/14 22:13:20.123456789)");
}

TEST_F(StreamsWriterSynchronizerTest, ABlockOfAQueuedIdentifierReplacesItAndBlocksFarFromNowAreDropped) {
  auto synchronizer = Make();
  Offer(*synchronizer, {0, 0}, 0, 1);
  Offer(*synchronizer, {0, 0}, 0, 2);
  // Two days back: never written, and it does not become the last written block.
  synchronizer->AddBlockCommand(Block({0, 1}, mBase - 2 * 86'400 * kSecond));
  for (long long ms = 100; ms <= 3200; ms += 100) Offer(*synchronizer, {1, 0}, ms);
  const auto writer = mWriters.At(0);
  ASSERT_TRUE(ZqWaitUntil([&] { return writer->Blocks().size() >= 2; }));
  synchronizer.reset();
  const auto blocks = writer->Blocks();
  ASSERT_EQ(blocks.size(), 33u);
  EXPECT_EQ(Key(blocks[0]->blockIdentifier), "0:0@0");
  EXPECT_EQ(blocks[0]->data->Size(), Samples(2).size() * 2);
  EXPECT_TRUE(mEngine.Events().empty());
}

TEST_F(StreamsWriterSynchronizerTest, GettersFollowTheAcceptedBlocks) {
  auto synchronizer = Make();
  EXPECT_EQ(synchronizer->GetRecordingStart(), ZqTimestamp());
  EXPECT_EQ(synchronizer->GetCurrentBlockTimestamp(), ZqTimestamp());
  EXPECT_EQ(synchronizer->GetRecordingLength().GetNanoSeconds(), 0);
  Offer(*synchronizer, {0, 0}, 100);
  Offer(*synchronizer, {0, 1}, 600);
  EXPECT_EQ(synchronizer->GetRecordingStart(), ZqTimestamp(mBase + 100 * kMs));
  EXPECT_EQ(synchronizer->GetCurrentBlockTimestamp(), ZqTimestamp(mBase + 600 * kMs));
  EXPECT_EQ(synchronizer->GetRecordingLength().GetNanoSeconds(), 500 * kMs);
}

TEST_F(StreamsWriterSynchronizerTest, ClearingTheQueueWritesNothingMoreAndClosesTheFile) {
  auto synchronizer = Make();
  for (long long ms = 0; ms <= 2000; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  synchronizer->AddClearFifoCommand();
  synchronizer.reset();
  const auto writer = mWriters.At(0);
  EXPECT_TRUE(writer->Blocks().empty());
  EXPECT_TRUE(writer->closed);
}

TEST_F(StreamsWriterSynchronizerTest, DescribesTheFileWithTypeFile) {
  auto synchronizer = Make();
  const auto writer = mWriters.At(0);
  EXPECT_EQ(writer->sourceAttributes, (ZqKeyValueList{{"Name", "test source"}, {"Type", "File"}}));
  EXPECT_EQ(writer->Calls(),
            (std::vector<std::string>{"Open first.vel", "GroupCount 2", "Source", "StreamCount 0 2", "Group 0",
                                      "Stream 0 0", "Stream 0 1", "StreamCount 1 1", "Group 1", "Stream 1 0"}));
}

// A cut ends the old file with every block received before it, whether or not the writer had
// begun writing, and with the late ones that belong before it; the new file begins after it and
// is described as the old one was. Nothing is lost or repeated, and no file ends empty.
TEST_F(StreamsWriterSynchronizerTest, ACutEndsTheOldFileWithTheBlocksReceivedBeforeIt) {
  struct Offered {
    StreamIdentifier stream;
    long long ms;
  };
  // Blocks of streams 0:0 and 1:0 every 100 ms from `from` up to `to`.
  const auto ticks = [](long long from, long long to) {
    std::vector<Offered> offered;
    for (long long ms = from; ms <= to; ms += 100) {
      offered.push_back({{0, 0}, ms});
      offered.push_back({{1, 0}, ms});
    }
    return offered;
  };
  const auto plus = [](std::vector<Offered> a, const std::vector<Offered>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<Offered> before;  // offered before the cut
    std::vector<Offered> after;   // after it
    size_t inOld;                 // of all offered blocks, in order, the first this many are in the old file
    long long oldLengthMs;
  };
  const std::vector<Case> cases = {
      // Written up to about 2.4 s when the cut comes.
      {"while writing", ticks(0, 4400), ticks(4500, 9900), 90, 4400},
      // The writer waits for more than 3 s of blocks: it has written none yet.
      {"before the first write", ticks(0, 2000), ticks(2100, 9900), 42, 2000},
      // The block of stream 1:0 at 1.9 s comes after the cut and still belongs before it; the one at
      // 2 s follows the cut (0:0 at 2 s) in the file order.
      {"a late block", plus(ticks(0, 1800), {{{0, 0}, 1900}, {{0, 0}, 2000}}),
       plus({{{1, 0}, 1900}, {{1, 0}, 2000}}, ticks(2100, 9900)), 41, 2000},
      // No block after the cut: the old file ends with all of them at the destruction.
      {"nothing after it", ticks(0, 1000), {}, 22, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWriters writers;
    FileWriterOptions options;
    options.hashingScheme = HashingScheme::Sha256;
    auto synchronizer = std::make_unique<StreamsWriterSynchronizer>(
        "first.vel", options, StreamsWriterSynchronizer::FormatMap{}, 0, writers.Factory());
    Describe(*synchronizer);
    std::atomic<int> swaps{0};
    std::string donePaths;
    long long doneLength = 0;
    std::vector<BlockIdentifier> offered;
    const auto offer = [&](const std::vector<Offered>& blocks) {
      for (const Offered& o : blocks) {
        const auto block = Block(o.stream, mBase + o.ms * kMs, offered.size());
        offered.push_back(block->GetBlockIdentifier());
        synchronizer->AddBlockCommand(block);
      }
    };
    offer(c.before);
    ASSERT_TRUE(synchronizer->SwapToNewFile("second.vel", FileVersion::Storage_Version_5_1,
                                            [&](std::string from, std::string to, ZqTimeInterval length) {
                                              donePaths = from + " " + to;
                                              doneLength = length.GetNanoSeconds();
                                              ++swaps;
                                            }));
    // The new file is made at once; no second cut before a block after the first.
    EXPECT_EQ(writers.Count(), 2u);
    EXPECT_FALSE(synchronizer->SwapToNewFile("third.vel", FileVersion::Storage_Version_5_1, {}));
    EXPECT_EQ(synchronizer->GetRecordingStart(), ZqTimestamp(mBase + c.oldLengthMs * kMs));
    EXPECT_EQ(synchronizer->GetRecordingLength().GetNanoSeconds(), 0);
    offer(c.after);
    synchronizer.reset();
    EXPECT_EQ(swaps.load(), 1);
    EXPECT_EQ(donePaths, "first.vel second.vel");
    EXPECT_EQ(doneLength, c.oldLengthMs * kMs);
    ASSERT_EQ(writers.Count(), 2u);
    const auto first = writers.At(0);
    const auto second = writers.At(1);
    EXPECT_TRUE(first->closed);
    EXPECT_TRUE(second->closed);
    std::vector<BlockIdentifier> inFirst;
    std::vector<BlockIdentifier> inSecond;
    for (const auto& block : first->Blocks()) inFirst.push_back(block->blockIdentifier);
    for (const auto& block : second->Blocks()) inSecond.push_back(block->blockIdentifier);
    std::vector<BlockIdentifier> expected = offered;
    std::sort(expected.begin(), expected.end(), BlockIdentifierOrder());
    ASSERT_LE(c.inOld, expected.size());
    EXPECT_EQ(inFirst, std::vector<BlockIdentifier>(expected.begin(), expected.begin() + c.inOld));
    EXPECT_EQ(inSecond, std::vector<BlockIdentifier>(expected.begin() + c.inOld, expected.end()));
    EXPECT_EQ(second->Calls().front(), "Open second.vel");
    EXPECT_EQ(second->sourceAttributes, first->sourceAttributes);
    EXPECT_EQ(second->groupAttributes, first->groupAttributes);
    EXPECT_EQ(second->streamAttributes, first->streamAttributes);
    EXPECT_TRUE(mEngine.Events().empty()) << "no block was refused";
  }
}

TEST_F(StreamsWriterSynchronizerTest, TheNewFileIsDescribedAsTheOldOneAndTheOldOneClosesAtTheCut) {
  FileWriterOptions options;
  options.hashingScheme = HashingScheme::Sha256;
  auto synchronizer = Make(options);
  for (long long ms = 0; ms <= 1000; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  std::atomic<bool> swapped{false};
  ASSERT_TRUE(synchronizer->SwapToNewFile("second.vel", FileVersion::Storage_Version_5_1,
                                          [&](std::string, std::string, ZqTimeInterval) { swapped = true; }));
  EXPECT_EQ(mWriters.At(1)->Calls(), (std::vector<std::string>{"Open second.vel", "Hashing 2", "GroupCount 2", "Source",
                                                               "StreamCount 0 2", "Group 0", "Stream 0 0", "Stream 0 1",
                                                               "StreamCount 1 1", "Group 1", "Stream 1 0"}));
  // Once the writing passes the cut, the old file is closed and the swap reported. The writer
  // starts at a span of 3 s and keeps 2 s: a start at 3.1 s ends at the cut's next block, and
  // the next start (at 4.2 s) passes the cut whenever the writer's thread runs.
  for (long long ms = 1100; ms <= 4500; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  ASSERT_TRUE(ZqWaitUntil([&] { return swapped.load(); }));
  EXPECT_TRUE(mWriters.At(0)->closed);
  EXPECT_FALSE(mWriters.At(1)->closed);
  EXPECT_EQ(Keys(*mWriters.At(0)).back(), "0:0@1000");
}

// Cuts asked for while the writing has not reached an earlier one (a writer running behind) wait
// behind it: each file ends at the newest block received when its cut was asked for, and the
// cuts are made and reported in their order.
TEST_F(StreamsWriterSynchronizerTest, ACutAskedForWhileAnotherIsPendingEndsItsFileWhereItWasAsked) {
  // Made before the synchronizer, whose thread may still report a cut when a failed assertion ends the test.
  std::vector<std::string> done;
  const auto record = [&](std::string from, std::string to, ZqTimeInterval length) {
    done.push_back(from + " " + to + " " + std::to_string(length.GetNanoSeconds() / kMs));
  };
  auto synchronizer = Make();
  for (long long ms = 0; ms <= 1000; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  ASSERT_TRUE(synchronizer->SwapToNewFile("second.vel", FileVersion::Storage_Version_5_1, record));
  for (long long ms = 1100; ms <= 2000; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  // Nothing is written yet (the queue spans 2 s): the first cut is still pending.
  EXPECT_TRUE(mWriters.At(0)->Blocks().empty());
  ASSERT_TRUE(synchronizer->SwapToNewFile("third.vel", FileVersion::Storage_Version_5_1, record));
  EXPECT_EQ(mWriters.Count(), 3u);
  EXPECT_EQ(synchronizer->GetRecordingStart(), ZqTimestamp(mBase + 2000 * kMs));
  EXPECT_FALSE(synchronizer->SwapToNewFile("fourth.vel", FileVersion::Storage_Version_5_1, {}))
      << "no block after the latest cut";
  EXPECT_EQ(mWriters.Count(), 3u);
  for (long long ms = 2100; ms <= 9000; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  synchronizer.reset();
  EXPECT_EQ(done, (std::vector<std::string>{"first.vel second.vel 1000", "second.vel third.vel 1000"}));
  ASSERT_EQ(mWriters.Count(), 3u);
  const auto range = [](long long from, long long to) {
    std::vector<std::string> keys;
    for (long long ms = from; ms <= to; ms += 100) keys.push_back("0:0@" + std::to_string(ms));
    return keys;
  };
  EXPECT_EQ(Keys(*mWriters.At(0)), range(0, 1000));
  EXPECT_EQ(Keys(*mWriters.At(1)), range(1100, 2000));
  EXPECT_EQ(Keys(*mWriters.At(2)), range(2100, 9000));
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(mWriters.At(i)->closed) << i;
  EXPECT_TRUE(mEngine.Events().empty()) << "no block was refused";
}

// A cut with a longest length that comes after the file has passed it ends the file with the last
// queued block within it (of every stream at that time), or with the oldest queued block when
// those are written already; one that comes before cuts at the newest block as any.
TEST_F(StreamsWriterSynchronizerTest, ACutWithALongestLengthThatComesLateEndsTheFileWithinIt) {
  std::vector<std::string> done;
  const auto record = [&](std::string from, std::string to, ZqTimeInterval length) {
    done.push_back(from + " " + to + " " + std::to_string(length.GetNanoSeconds() / kMs));
  };
  auto synchronizer = Make();
  for (long long ms = 0; ms <= 1500; ms += 100) {
    Offer(*synchronizer, {0, 0}, ms);
    Offer(*synchronizer, {1, 0}, ms);
  }
  ASSERT_TRUE(synchronizer->SwapToNewFile("second.vel", FileVersion::Storage_Version_5_1, record,
                                          ZqTimeInterval::Seconds(1.0)));
  EXPECT_EQ(synchronizer->GetRecordingStart(), ZqTimestamp(mBase + 1000 * kMs));
  EXPECT_EQ(synchronizer->GetRecordingLength(), ZqTimeInterval::Seconds(0.5));
  // Longer than the file so far: the newest block.
  ASSERT_TRUE(
      synchronizer->SwapToNewFile("third.vel", FileVersion::Storage_Version_5_1, record, ZqTimeInterval::Seconds(2.0)));
  EXPECT_EQ(synchronizer->GetRecordingStart(), ZqTimestamp(mBase + 1500 * kMs));
  const auto written = [&] {
    size_t blocks = 0;
    for (size_t i = 0; i < mWriters.Count(); ++i) blocks += mWriters.At(i)->Blocks().size();
    return blocks;
  };
  // The queue passes 3 s at 3.1 s and is written down to 2 s (up to 1 s). Waited for, so that the
  // writing starts again exactly at 4.2 s whenever the writer's thread runs.
  for (long long ms = 1600; ms <= 3100; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  ASSERT_TRUE(ZqWaitUntil([&] { return written() == 22u; })) << written();
  // Written until the queue spans 2 s (from 2.2 s to 4.2 s), past the end the next cut asks for.
  for (long long ms = 3200; ms <= 4200; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  ASSERT_TRUE(ZqWaitUntil([&] { return written() == 38u; })) << written();
  ASSERT_TRUE(synchronizer->SwapToNewFile("fourth.vel", FileVersion::Storage_Version_5_1, record,
                                          ZqTimeInterval::Seconds(0.05)));
  EXPECT_EQ(synchronizer->GetRecordingStart(), ZqTimestamp(mBase + 2200 * kMs)) << "the oldest queued block";
  synchronizer.reset();
  EXPECT_EQ(done, (std::vector<std::string>{"first.vel second.vel 1000", "second.vel third.vel 500",
                                            "third.vel fourth.vel 700"}));
  ASSERT_EQ(mWriters.Count(), 4u);
  const auto range = [](long long from, long long to) {
    std::vector<std::string> keys;
    for (long long ms = from; ms <= to; ms += 100) keys.push_back("0:0@" + std::to_string(ms));
    return keys;
  };
  EXPECT_EQ(Keys(*mWriters.At(0)).size(), 22u);
  EXPECT_EQ(Keys(*mWriters.At(0)).back(), "1:0@1000");
  EXPECT_EQ(Keys(*mWriters.At(1)).size(), 10u);
  EXPECT_EQ(Keys(*mWriters.At(1)).front(), "0:0@1100");
  EXPECT_EQ(Keys(*mWriters.At(1)).back(), "1:0@1500");
  EXPECT_EQ(Keys(*mWriters.At(2)), range(1600, 2200));
  EXPECT_EQ(Keys(*mWriters.At(3)), range(2300, 4200));
  EXPECT_TRUE(mEngine.Events().empty()) << "no block was refused";
}

TEST_F(StreamsWriterSynchronizerTest, ACutBeforeTheFirstBlockIsRefusedAndMakesNoFile) {
  auto synchronizer = Make();
  EXPECT_FALSE(synchronizer->SwapToNewFile("second.vel", FileVersion::Storage_Version_5_1, {}));
  EXPECT_EQ(mWriters.Count(), 1u);
  Offer(*synchronizer, {0, 0}, 0);
  EXPECT_TRUE(synchronizer->SwapToNewFile("second.vel", FileVersion::Storage_Version_5_1, {}));
  EXPECT_EQ(mWriters.Count(), 2u);
}

// A new file that cannot be made leaves the recording in the current one, which loses nothing.
TEST_F(StreamsWriterSynchronizerTest, ANewFileThatCannotBeMadeLeavesTheCurrentOne) {
  FileWriterOptions options;
  options.encryptionScheme = EncryptionScheme::RSA4096_AES128;
  options.storedRsaKey = ZqCryptoUtils::StoredRsaKey{};
  FakeWriters writers;
  bool refuse = false;
  const auto factory = [&](const std::string& path, FileVersion version,
                           const StreamsWriterSynchronizer::FormatMap& formats) {
    auto writer = std::static_pointer_cast<RecordingFakeWriter>(writers.Factory()(path, version, formats));
    writer->supportsEncryption = !refuse;
    return std::shared_ptr<MultiplexedOutputStreams>(writer);
  };
  auto synchronizer = std::make_unique<StreamsWriterSynchronizer>("first.vel", options,
                                                                  StreamsWriterSynchronizer::FormatMap{}, 0, factory);
  Describe(*synchronizer);
  for (long long ms = 0; ms <= 2000; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  refuse = true;
  EXPECT_EQ(ZqThrownText([&] { synchronizer->SwapToNewFile("second.vel", FileVersion::Storage_Version_5_1, {}); }),
            "runtime_error: Encryption is enabled but not supported for zql file version 5.1");
  EXPECT_TRUE(writers.At(1)->closed);
  for (long long ms = 2100; ms <= 6000; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  synchronizer.reset();
  EXPECT_EQ(writers.At(0)->Blocks().size(), 61u);
}

TEST_F(StreamsWriterSynchronizerTest, AFailingWriteFiresTheExceptionSignalAndDestructionStillEmptiesTheQueue) {
  auto synchronizer = Make();
  const auto writer = mWriters.At(0);
  writer->failAppend = true;
  std::atomic<int> failures{0};
  std::string text;
  ZqScopedConnection connection = ZqScopedConnection::Create(
      synchronizer->GetCommandQueueExceptionSignal().connect([&](const std::exception& error) {
        text = error.what();
        ++failures;
      }));
  for (long long ms = 0; ms <= 3100; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  ASSERT_TRUE(ZqWaitUntil([&] { return failures.load() == 1; }));
  EXPECT_EQ(text, "the fake writer refuses the block");
  // No further periodic writing after the failure.
  for (long long ms = 3200; ms <= 9000; ms += 100) Offer(*synchronizer, {0, 0}, ms);
  writer->failAppend = false;
  synchronizer.reset();
  EXPECT_EQ(failures.load(), 1);
  // The failed block is gone; every other one is written by the destruction, in order.
  const auto keys = Keys(*writer);
  ASSERT_EQ(keys.size(), 90u);
  EXPECT_EQ(keys.front(), "0:0@100");
  EXPECT_EQ(keys.back(), "0:0@9000");
}

TEST_F(StreamsWriterSynchronizerTest, RefusesEncryptionThatTheWriterCannotDo) {
  FileWriterOptions options;
  options.encryptionScheme = EncryptionScheme::RSA4096_AES128;
  EXPECT_EQ(
      ZqThrownText([&] { StreamsWriterSynchronizer synchronizer("first.vel", options, {}, 0, mWriters.Factory()); }),
      "exception: bad optional access");
  FakeWriters plain;
  const auto factory = [&plain](const std::string& path, FileVersion version,
                                const StreamsWriterSynchronizer::FormatMap& formats) {
    auto writer = std::static_pointer_cast<RecordingFakeWriter>(plain.Factory()(path, version, formats));
    writer->supportsEncryption = false;
    return std::shared_ptr<MultiplexedOutputStreams>(writer);
  };
  options.storedRsaKey = ZqCryptoUtils::StoredRsaKey{};
  EXPECT_EQ(ZqThrownText([&] { StreamsWriterSynchronizer synchronizer("x.zqlint16", options, {}, 0, factory); }),
            "runtime_error: Encryption is enabled but not supported for zql file version 5.1");
}

TEST_F(StreamsWriterSynchronizerTest, ReportsTheWriteStatusEvery60sOfSampleTimeOrPastTheByteLimit) {
  for (const unsigned long long limit : {0ULL, 1ULL}) {
    SCOPED_TRACE(limit);
    FakeWriters writers;
    StreamsWriterSynchronizer synchronizer("status.vel", FileWriterOptions{}, {}, limit, writers.Factory());
    Describe(synchronizer);
    std::mutex mutex;
    std::vector<WriteStatus> reports;
    ZqScopedConnection connection =
        ZqScopedConnection::Create(synchronizer.mWriteStatusSignal.connect([&](WriteStatus s) {
          std::lock_guard<std::mutex> lock(mutex);
          reports.push_back(s);
        }));
    for (long long ms = 0; ms <= 125'000; ms += 500) Offer(synchronizer, {0, 0}, ms);
    const auto writer = writers.At(0);
    // At rest the queue spans 3 s at most: 7 blocks.
    ASSERT_TRUE(ZqWaitUntil([&] { return writer->Blocks().size() >= 244; })) << writer->Blocks().size();
    std::lock_guard<std::mutex> lock(mutex);
    if (limit == 0) {
      // After 60 s and 120 s of written sample time: at 60.5 s and 121 s.
      ASSERT_EQ(reports.size(), 2u);
      EXPECT_EQ(reports[0].recordingLength.GetNanoSeconds(), 60'500 * kMs);
      EXPECT_EQ(reports[1].recordingLength.GetNanoSeconds(), 121'000 * kMs);
      EXPECT_GT(reports[0].freeSpace, 0u);
    } else {
      // Every written block while more than one byte waits.
      EXPECT_GE(reports.size(), 240u);
      EXPECT_GT(reports[0].bytesInMemory, 1u);
    }
  }
}

}  // namespace

namespace {

using namespace writertest;

TEST(StreamsWriterSynchronizerLensTest, PassesTheCameraLensOncePerFileFromItsFirstVideoBlock) {
  EngineWithEvents engine;
  FakeWriters writers;
  const long long base = Base();
  const auto decoder = std::make_shared<FakeVideoDecoder>();
  const auto frame = [&](long long ms) {
    return StreamDataBlock::Create("VideoStream", MakeStreamBlock({1, 0}, base + ms * kMs, {1, 2, 3}), StreamEvent{},
                                   decoder, nullptr, nullptr, nullptr, false, ZqTimestamp(), nullptr);
  };
  std::atomic<bool> swapped{false};
  {
    StreamsWriterSynchronizer synchronizer("lens.vel", FileWriterOptions{}, {}, 0, writers.Factory());
    Describe(synchronizer);
    for (long long ms = 0; ms <= 4000; ms += 200) synchronizer.AddBlockCommand(frame(ms));
    ASSERT_TRUE(ZqWaitUntil([&] { return !writers.At(0)->Blocks().empty(); }));
    ASSERT_TRUE(synchronizer.SwapToNewFile("lens2.vel", FileVersion::Storage_Version_5_1,
                                           [&](std::string, std::string, ZqTimeInterval) { swapped = true; }));
    for (long long ms = 4200; ms <= 9000; ms += 200) synchronizer.AddBlockCommand(frame(ms));
    ASSERT_TRUE(ZqWaitUntil([&] { return swapped.load(); }));
  }
  ASSERT_EQ(writers.Count(), 2u);
  for (size_t file = 0; file < 2; ++file) {
    const auto calls = writers.At(file)->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "NoLens"), 1) << file;
    EXPECT_FALSE(writers.At(file)->Blocks().empty()) << file;
  }
}

}  // namespace

}  // namespace streams_writer_synchronizer_test
