// A 5.1 recording with one damaged place in its middle, read by the synchroniser as playback and
// the selections read it: playback from the start to the end skips the damaged stretch with one
// warning and no error, jumps past it and into it play on, and selections skip it as playback does,
// with the reads after them going on over the same reader.
#include "recording/format/Recording51TestSupport.h"

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/sync/StreamsStorageSelection.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/MultiplexedStreamBlockConsumer.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/stream/BlockSourceFormat.h>

#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace streams_storage_damaged_record_test {

namespace {

constexpr long long kMs = 1'000'000;
ZqTimestamp Ms(long long ms) { return ZqTimestamp(ms * kMs); }

// 3 s of one stream, a block of 600 bytes every 10 ms from 1 s on: three slices, of which the
// second holds the blocks from 2010 ms to 3010 ms.
constexpr long long kFirstMs = 1000;
constexpr long long kLastMs = 3990;
constexpr long long kSecondSliceMs = 2010;
constexpr long long kThirdSliceMs = 3020;

void WriteRecording(const std::string& path) {
  StreamsStorageWriter_5_1 writer;
  writer.Open(path);
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  writer.SetStreamAttributes({0, 0}, ZqKeyValueList{{"Type", ZqValue("Audio")}});
  for (long long ms = kFirstMs; ms <= kLastMs; ms += 10) {
    writer.AppendBlock(rec51::MakeBlock({{0, 0}, Ms(ms).GetNanoSeconds(), rec51::Content(uint64_t(ms), 600)}));
  }
  writer.Close();
}

// The damages: the record at 2.5 s names a stream there is none of, or the second slice's type
// byte is none.
enum class Damage { UnknownStream, SliceType };

std::vector<uint8_t> Damaged(const std::vector<uint8_t>& intact, Damage damage) {
  std::vector<uint8_t> bytes = intact;
  if (damage == Damage::SliceType) {
    bytes[size_t(rec51::Slices(intact, HashingScheme::None).at(1).position)] = 7;
    return bytes;
  }
  const int64_t at = Ms(2500).GetNanoSeconds();
  uint8_t time[8];
  std::memcpy(time, &at, 8);
  const auto found = std::search(bytes.begin(), bytes.end(), time, time + 8);
  EXPECT_NE(found, bytes.end());
  bytes[size_t(found - bytes.begin()) - 1] = 0x80 | 100;  // the identifier's last byte: 100
  return bytes;
}

// The times of the blocks the consumer was handed, in order.
class Times : public MultiplexedStreamBlockConsumer {
 public:
  void MultiplexedStreamBlockReady(std::shared_ptr<const MultiplexedStreamBlock> block, StreamEvent) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mMs.push_back(block->blockIdentifier.sampleTimestamp.GetNanoSeconds() / kMs);
  }
  std::vector<long long> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::exchange(mMs, {});
  }

 private:
  std::mutex mMutex;
  std::vector<long long> mMs;
};

std::vector<long long> Every10Ms(long long fromMs, long long toMs) {
  std::vector<long long> times;
  for (long long ms = fromMs; ms <= toMs; ms += 10) times.push_back(ms);
  return times;
}

std::vector<long long> Joined(std::vector<long long> first, const std::vector<long long>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class StreamsStorageDamagedRecordTest : public ::testing::TestWithParam<Damage> {
 protected:
  void SetUp() override {
    WriteRecording(mPath);
    rec51::StoreBytes(mPath, Damaged(rec51::FileBytes(mPath), GetParam()));
    auto reader = std::make_shared<StreamsStorageReader_5_1>();
    reader->Open(mPath);
    mSynchronizer = StreamsStorageSynchronizer::Create(reader, [this](const std::string& error) {
      std::lock_guard<std::mutex> lock(mMutex);
      mErrors.push_back(error);
    });
    mSynchronizer->AddMultiplexedStreamConsumer(mTimes, StreamIdentifier{0, 0});
  }
  void TearDown() override { mSynchronizer->Teardown(); }

  // The last block read before the damage.
  long long LastBeforeDamageMs() const { return GetParam() == Damage::UnknownStream ? 2490 : kSecondSliceMs - 10; }
  // Plays as the playback clock does, 10 ms a trigger, whose fills read ahead; each trigger waits
  // until its range is buffered. Playback that stalls there ends the play.
  std::vector<long long> Play(long long fromMs, long long toMs) {
    mSynchronizer->ScheduleFifoFillIfNeeded();
    for (long long ms = fromMs; ms <= toMs; ms += 10) {
      const ZqTimeRange range(Ms(ms), Ms(ms + 9));
      if (!ZqWaitUntil([&] { return mSynchronizer->IsBufferedUpTo(range.GetEnd()); }, std::chrono::seconds(5))) {
        ADD_FAILURE() << "the playback stalls at " << ms << " ms";
        break;
      }
      mSynchronizer->TriggerNextBlock(range, StreamEvent{1});
    }
    return mTimes->Take();
  }
  void Jump(long long ms) {
    std::promise<void> jumped;
    mSynchronizer->AddJumpCommand(Ms(ms), [&] { jumped.set_value(); });
    jumped.get_future().wait();
  }
  // The times of a selection of the stream, or its failure's text.
  std::vector<long long> Select(long long fromMs, long long toMs, std::string* failure) {
    const auto selection =
        mSynchronizer->NewSelection({{StreamIdentifier{0, 0}, StreamBlockMetadata{}}}, Ms(fromMs), Ms(toMs));
    std::vector<long long> times;
    try {
      selection->ProcessBlocks([&](StreamDataBlockPtr block) {
        times.push_back(block->GetStreamBlock()->blockIdentifier.sampleTimestamp.GetNanoSeconds() / kMs);
      });
    } catch (const std::exception& error) {
      *failure = error.what();
    }
    return times;
  }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrors;
  }
  size_t Warnings() { return mLog.CountAt(2, "StreamsStorageSynchronizer: the recording cannot be read after"); }

  ZqLogCapture mLog;
  ZqTestTempFolder mFolder;
  const std::string mPath = (mFolder / "damaged.vel").string();
  std::shared_ptr<StreamsStorageSynchronizer> mSynchronizer;
  const std::shared_ptr<Times> mTimes = std::make_shared<Times>();
  std::mutex mMutex;
  std::vector<std::string> mErrors;
};

TEST_P(StreamsStorageDamagedRecordTest, PlaybackFromTheStartToTheEndSkipsTheDamagedStretchWithOneWarning) {
  EXPECT_EQ(Play(kFirstMs, kLastMs),
            Joined(Every10Ms(kFirstMs, LastBeforeDamageMs()), Every10Ms(kThirdSliceMs, kLastMs)));
  EXPECT_EQ(Warnings(), 1u) << "what was skipped is said once";
  EXPECT_EQ(mLog.Count("00:00:0" + std::to_string(LastBeforeDamageMs() / 1000) + "." +
                       std::to_string(LastBeforeDamageMs() % 1000) + "000"),
            1u);
  EXPECT_EQ(mLog.Count("reading goes on at 1970/01/01 00:00:03.020000"), 1u);
  EXPECT_TRUE(Errors().empty()) << "the playback goes on: its owner is told of no failure";
  EXPECT_EQ(mSynchronizer->GetSkippedStretches(),
            std::vector<ZqTimeRange>{ZqTimeRange(Ms(LastBeforeDamageMs()), Ms(kThirdSliceMs))});
}

TEST_P(StreamsStorageDamagedRecordTest, JumpsPastTheDamageAndIntoItPlayOn) {
  Jump(3500);
  EXPECT_EQ(Play(3500, 3600), Every10Ms(3500, 3600));
  EXPECT_EQ(Warnings(), 0u);
  // Into the damaged stretch: playback goes on where the recording can be read again.
  Jump(2700);
  EXPECT_EQ(Play(2700, 3100), Every10Ms(kThirdSliceMs, 3100));
  EXPECT_EQ(Warnings(), 1u);
  // Back before it and through it: the damage is told once, however often it is played over.
  Jump(1500);
  EXPECT_EQ(Play(1500, kLastMs), Joined(Every10Ms(1500, LastBeforeDamageMs()), Every10Ms(kThirdSliceMs, kLastMs)));
  EXPECT_EQ(Warnings(), 1u);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(mSynchronizer->GetSkippedStretches().size(), 1u) << "one stretch, however often it is played over";
}

// A copy of a range over the damage, as a scene's clip is cut, skips the damaged stretch as
// playback does and says which it was; the copy reads whole, with every block around it.
TEST_P(StreamsStorageDamagedRecordTest, ACopyOverTheDamageSkipsItAsPlaybackDoesAndSaysWhatItSkipped) {
  const std::string copy = (mFolder / "copy.vel").string();
  const std::vector<ZqTimeRange> skipped = ZqlFileUtils::SplitFile(
      mPath, copy, FileVersion::Storage_Version_4_0, Ms(1500), Ms(3500), ZqPasswordOrDecryptionKey(), {},
      [] { return false; }, BlockSourceFormat::Unknown, BlockSourceFormat::Unknown, {});
  EXPECT_EQ(skipped, std::vector<ZqTimeRange>{ZqTimeRange(Ms(LastBeforeDamageMs()), Ms(kThirdSliceMs))});
  EXPECT_EQ(mLog.CountAt(2, "ZqlFileUtils::SplitFile: the recording cannot be read after"), 1u);
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(copy, ZqPasswordOrDecryptionKey(), {});
  std::vector<long long> times;
  try {
    while (true) times.push_back(reader->ReadNextBlock()->blockIdentifier.sampleTimestamp.GetNanoSeconds() / kMs);
  } catch (const ZqEndOfStreamException&) {
  }
  EXPECT_EQ(times, Joined(Every10Ms(1500, LastBeforeDamageMs()), Every10Ms(kThirdSliceMs, 3500)));
}

TEST_P(StreamsStorageDamagedRecordTest, ASelectionOverTheDamageSkipsItAsPlaybackDoesAndTheReadsAfterItGoOn) {
  // Playback has read ahead up to the damage.
  EXPECT_EQ(Play(kFirstMs, 1500), Every10Ms(kFirstMs, 1500));
  const long long before = LastBeforeDamageMs() - 40;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string failure;
    EXPECT_EQ(Select(before, 3100, &failure),
              Joined(Every10Ms(before, LastBeforeDamageMs()), Every10Ms(kThirdSliceMs, 3100)));
    EXPECT_EQ(failure, "");
    // One that begins inside the damaged stretch begins after it; one inside it alone is empty.
    EXPECT_EQ(Select(LastBeforeDamageMs() + 100, 3050, &failure), Every10Ms(kThirdSliceMs, 3050));
    EXPECT_EQ(Select(LastBeforeDamageMs() + 100, LastBeforeDamageMs() + 200, &failure), std::vector<long long>());
    EXPECT_EQ(Select(1100, 1200, &failure), Every10Ms(1100, 1200));
    EXPECT_EQ(failure, "");
  }
  EXPECT_EQ(Play(1510, kLastMs), Joined(Every10Ms(1510, LastBeforeDamageMs()), Every10Ms(kThirdSliceMs, kLastMs)));
  EXPECT_EQ(Warnings(), 1u);
  EXPECT_TRUE(Errors().empty());
}

// When nothing after the damage can be read (a record of no stream in the last slice), the
// failure stands: the playback's owner is told of it, and nothing is said to be skipped.
TEST(StreamsStorageDamagedRecordEndTest, ADamageThatReachesTheEndIsToldAsAFailure) {
  ZqLogCapture log;
  ZqTestTempFolder folder;
  const std::string path = (folder / "damaged.vel").string();
  WriteRecording(path);
  std::vector<uint8_t> bytes = rec51::FileBytes(path);
  const int64_t at = Ms(3500).GetNanoSeconds();
  uint8_t time[8];
  std::memcpy(time, &at, 8);
  const auto found = std::search(bytes.begin(), bytes.end(), time, time + 8);
  ASSERT_NE(found, bytes.end());
  bytes[size_t(found - bytes.begin()) - 1] = 0x80 | 100;
  rec51::StoreBytes(path, bytes);
  auto reader = std::make_shared<StreamsStorageReader_5_1>();
  reader->Open(path);
  std::promise<std::string> told;
  const auto synchronizer = StreamsStorageSynchronizer::Create(reader, [&told](const std::string& error) {
    try {
      told.set_value(error);
    } catch (const std::future_error&) {
    }
  });
  std::promise<void> jumped;
  synchronizer->AddJumpCommand(Ms(3400), [&] { jumped.set_value(); });
  jumped.get_future().wait();
  std::future<std::string> error = told.get_future();
  ASSERT_EQ(error.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(error.get(), "MetaDataSection_5_X::GetStreamMetaData Couldn't get StreamMetaDataPtr for id 100");
  EXPECT_EQ(log.CountAt(2, "StreamsStorageSynchronizer: the recording cannot be read after"), 0u);
  synchronizer->Teardown();
}

INSTANTIATE_TEST_SUITE_P(Damages, StreamsStorageDamagedRecordTest,
                         ::testing::Values(Damage::UnknownStream, Damage::SliceType),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           return info.param == Damage::UnknownStream ? std::string("ARecordOfNoStream")
                                                                      : std::string("ASliceOfNoType");
                         });

}  // namespace

}  // namespace streams_storage_damaged_record_test
