/*
 * Cuts, kills and overwrites recordings and fills the disk under them, then checks that the blocks
 * which come back are those that were written, in order, less the ones that were hit. The expected
 * blocks are built in memory. The cut and kill tests also take the end offset of each block from a
 * writer, and CompleteBlocks turns a file length into a number of whole blocks. Files are read
 * directly or through Recovered, which copies them into a new file first; at a damaged record the
 * reader stops, while recovery goes on behind it.
 */
#include "Recording40TestSupport.h"

#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"

namespace streams_storage_4_0_fault_test {

namespace {

using namespace rec40;
using rec51::FileBytes;
using rec51::ReadAll;
using rec51::StoreBytes;

// Content is made from index and size alone, so the parent of a forked writer can rebuild the
// child's blocks without any data passing between them. At 0.1 s apart, a 250 ms granule holds two
// or three blocks.
Block KillBlock(int index, size_t size) {
  return {{0, 1}, kBase + index * (kSecond / 10), rec51::Content(static_cast<uint64_t>(index), size)};
}

// count must not exceed blocks.size(), or the end iterator runs past the vector.
std::vector<Block> Prefix(const std::vector<Block>& blocks, size_t count) {
  return std::vector<Block>(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(count));
}

std::shared_ptr<StreamsStorageReader_4_0> OpenBytes(const std::vector<uint8_t>& bytes) {
  auto block = std::make_shared<ZqHeapDataBlock>(bytes.size(), std::nullopt);
  // data() of an empty vector may be null, which memcpy does not accept even for 0 bytes.
  if (!bytes.empty()) std::memcpy(block->Data(), bytes.data(), bytes.size());
  auto reader = std::make_shared<StreamsStorageReader_4_0>();
  reader->OpenStream(std::make_shared<ZqBufferIoStream>(std::shared_ptr<const ZqDataBlock>(block)));
  return reader;
}

// RecoverData of the recording into a new 4.0 file, read back.
std::vector<Block> Recovered(const std::string& path, const std::string& into,
                             const StreamsStorageReader_4_0::RecoveryProgress& progress = {},
                             const std::atomic<bool>* cancel = nullptr) {
  // Nothing here closes output, so the read back counts on RecoverData leaving a finished file,
  // also after a cancel.
  auto output = std::make_shared<StreamsStorageWriter_4_0>(false);
  output->Open(into);
  StreamsStorageReader_4_0().RecoverData(path, output, progress, cancel);
  return ReadAll(*OpenReader(into));
}

int64_t StoredLength(const std::string& path, bool sliced) {
  // A sliced recording is a folder, so its length has to come from the stream that joins the
  // slices.
  if (sliced) return ZqSlicedFileIoStream::Open(path, ZqStream::Mode::Read)->Length();
  return static_cast<int64_t>(std::filesystem::file_size(path));
}

TEST(StreamsStorage_4_0FaultTest, AFileCutAnywhereReadsUpToItsLastCompleteBlock) {
  const std::vector<Block> blocks = rec51::SampleBlocks(3);
  ZqTestTempFolder folder;
  const std::string path = (folder / "whole.vel").string();
  const std::vector<int64_t> ends = WriteRecording(path, blocks);
  const std::vector<uint8_t> file = FileBytes(path);
  // 8 bytes of signature and version, 8 of body length, the body and the 8-byte extension marker.
  // A file cut before this point does not open; from here on it has to open, even when the table
  // behind it is cut short.
  const int64_t headerEnd = 24 + BodyLength(file);
  for (int64_t cut = 0; cut <= static_cast<int64_t>(file.size()); ++cut) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> bytes(file.begin(), file.begin() + cut);
    if (cut < headerEnd) {
      EXPECT_NE(ZqErrorText([&] { OpenBytes(bytes); }).find("StreamsStorageReader_4_0::Open() "), std::string::npos);
      continue;
    }
    const size_t complete = CompleteBlocks(ends, cut);
    std::shared_ptr<StreamsStorageReader_4_0> reader;
    ASSERT_NO_THROW(reader = OpenBytes(bytes));
    // Without a complete block there is no block time to compare, and ReadAll below has to return
    // nothing.
    if (complete > 0) {
      EXPECT_EQ(reader->GetStartTimestamp().GetNanoSeconds(), blocks.front().timestamp);
      EXPECT_EQ(reader->GetEndTimestamp().GetNanoSeconds(), blocks[complete - 1].timestamp);
      // ReadAll goes on from the current position, so after this jump to the end the reader has to
      // return to the start, or the earlier blocks would not be read.
      reader->SetReadPosition(reader->GetEndTimestamp());
      EXPECT_EQ(reader->GetIdentifierForNextBlock().sampleTimestamp, reader->GetEndTimestamp());
      reader->SetReadPosition(reader->GetStartTimestamp());
    }
    EXPECT_EQ(ReadAll(*reader), Prefix(blocks, complete));
    // Recovery works on files, so two are written per cut, at each eleventh length only. The old
    // output is removed first, so that the result of an earlier cut cannot pass for this one.
    if (cut % 11 == 0) {
      const std::string cutPath = (folder / "cut.vel").string();
      StoreBytes(cutPath, bytes);
      std::filesystem::remove(folder / "recovered.vel");
      EXPECT_EQ(Recovered(cutPath, (folder / "recovered.vel").string()), Prefix(blocks, complete));
    }
  }
}

TEST(StreamsStorage_4_0FaultTest, AWriterKilledAtRandomMomentsLeavesEveryCompleteBlock) {
  constexpr size_t kBlockSize = 32 * 1024;
  // The fixed seed gives the same counts and waits on each run, though the exact point of the kill
  // still depends on timing. Odd rounds use the sliced writer.
  std::mt19937 random(20261220);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ZqTestTempFolder folder;
    const bool sliced = round % 2 == 1;
    const std::string path = (folder / (sliced ? "killed.vels" : "killed.vel")).string();
    // 12 to 91 reported blocks, then 0 to 2999 microseconds more, so the kill can fall in the
    // middle of a write.
    const int reported = 12 + static_cast<int>(random() % 80);
    const auto spin = std::chrono::microseconds(random() % 3000);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child must not return into the test runner: it appends until it is killed or leaves by
    // _exit, which runs no destructors and no exit handlers of the copied process. A count goes
    // out only after AppendBlock has returned.
    if (pid == 0) {
      close(pipeFds[0]);
      try {
        std::unique_ptr<StreamsStorageWriter_4_0> writer = sliced ? std::make_unique<StreamsStorageWriter_4_0_Sliced>()
                                                                  : std::make_unique<StreamsStorageWriter_4_0>(false);
        writer->Open(path);
        rec51::Declare(*writer);
        for (int index = 0;; ++index) {
          writer->AppendBlock(rec51::MakeBlock(KillBlock(index, kBlockSize)));
          const int32_t count = index + 1;
          if (write(pipeFds[1], &count, sizeof count) != sizeof count) _exit(3);
        }
      } catch (...) {
        _exit(2);
      }
    }
    // With the parent's own write end open, read would wait for ever on a child that has died.
    // Once it is closed, read returns 0 and the assertion fails.
    close(pipeFds[1]);
    int32_t count = 0;
    while (count < reported) {
      ASSERT_EQ(read(pipeFds[0], &count, sizeof count), static_cast<ssize_t>(sizeof count));
    }
    const auto until = std::chrono::steady_clock::now() + spin;
    // A busy wait keeps to microseconds, where a sleep could overrun by more than the whole wait.
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipeFds[0]);
    // A child that left with 2 (an exception) or 3 (a failed pipe write) is caught here, so the
    // checks below deal with killed writers only.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    // The same blocks written whole tell where each block of the killed file ends.
    const int64_t length = StoredLength(path, sliced);
    std::vector<Block> blocks;
    std::vector<int64_t> ends;
    {
      StreamsStorageWriter_4_0 reference(false);
      reference.Open((folder / "reference.vel").string());
      rec51::Declare(reference);
      // Runs until a block ends beyond length, so blocks holds one more than the killed file can
      // have complete. The reference is a plain file in sliced rounds too, which requires both
      // forms to hold the same bytes at the same offsets.
      while (ends.empty() || ends.back() <= length) {
        blocks.push_back(KillBlock(static_cast<int>(blocks.size()), kBlockSize));
        reference.AppendBlock(rec51::MakeBlock(blocks.back()));
        ends.push_back(reference.BytesWritten());
      }
    }
    // Blocks reported after the last patch may still have been in the writer's own memory. The
    // bound below allows for four of them: 12 reported blocks need at least 8 in the file.
    const size_t complete = CompleteBlocks(ends, length);
    // Table patches hand what was written to the system at least once per granule.
    EXPECT_GE(complete + 4, static_cast<size_t>(reported)) << length;
    EXPECT_EQ(ReadAll(*OpenReader(path, sliced)), Prefix(blocks, complete));
    EXPECT_EQ(Recovered(path, (folder / "recovered.vel").string()), Prefix(blocks, complete));
  }
}

// Damage of each kind, and what recovery still gets out of the file.
TEST(StreamsStorage_4_0FaultTest, RecoveryCopiesEveryIntactBlockPastDamagedTablesAndRecords) {
  const std::vector<Block> blocks = rec51::SampleBlocks(40);
  ZqTestTempFolder folder;
  const std::string path = (folder / "whole.vel").string();
  const std::vector<int64_t> ends = WriteRecording(path, blocks);
  const std::vector<uint8_t> file = FileBytes(path);
  const int64_t slice = FirstSlice(file);
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> zeroed;  // ranges [from, to) set to 0
    std::vector<size_t> lost;                         // blocks that cannot come back
  };
  // A record is taken to run from the end of the block before it to its own end, so index must be
  // at least 1.
  const auto record = [&ends](size_t index) { return std::make_pair(ends[index - 1], ends[index]); };
  std::vector<std::pair<int64_t, int64_t>> tables = {{slice, slice + RandomAccessTable_4_0::kRootSliceSize}};
  // The 40 s of blocks fill leaves 0 to 2. Their offsets are read from the slice in the undamaged
  // bytes, since the case zeroes that slice as well.
  for (int64_t leaf = 0; leaf < 3; ++leaf) {
    const int64_t at = SliceEntry(file, slice, leaf);
    tables.emplace_back(at, at + RandomAccessTable_4_0::kLeafSize);
  }
  // A block record starts with its identifier byte and 8 bytes of time. The header case clears the
  // identifier and two time bytes of block 200. The last case leaves the identifier of block 300
  // and the final byte of block 301 standing, and still neither block may come back.
  const std::vector<Case> cases = {
      {"no damage", {}, {}},
      {"every table record", tables, {}},
      {"one block", {record(100)}, {100}},
      {"a block header", {{ends[199], ends[199] + 3}}, {200}},
      {"two blocks", {{ends[299] + 1, ends[301] - 1}}, {300, 301}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> damaged = file;
    for (const auto& [from, to] : c.zeroed) std::fill(damaged.begin() + from, damaged.begin() + to, 0);
    const std::string damagedPath = (folder / (std::string(c.name) + ".vel")).string();
    StoreBytes(damagedPath, damaged);
    std::vector<Block> expected;
    for (size_t index = 0; index < blocks.size(); ++index) {
      if (std::find(c.lost.begin(), c.lost.end(), index) == c.lost.end()) expected.push_back(blocks[index]);
    }
    std::vector<double> fractions;
    std::string lastText;
    const auto progress = [&fractions, &lastText](double fraction, const std::string& text) {
      fractions.push_back(fraction);
      lastText = text;
    };
    EXPECT_EQ(Recovered(damagedPath, (folder / (std::string(c.name) + "-recovered.vel")).string(), progress), expected);
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GE(fractions.size(), 50u);
    EXPECT_EQ(fractions.back(), 1.0);
    // rfind at position 0 is a prefix test. With one block lost, the text has to begin with a
    // count of blocks.size() - 1.
    EXPECT_EQ(lastText.rfind("Recovered " + std::to_string(expected.size()) + " blocks (", 0), 0u) << lastText;
  }
  // A damaged block header stops the reader where recovery goes on.
  std::vector<uint8_t> damaged = file;
  // This is the identifier byte of block 200, the first byte after the end of block 199.
  damaged[static_cast<size_t>(ends[199])] = 0;
  const std::string damagedPath = (folder / "header.vel").string();
  StoreBytes(damagedPath, damaged);
  EXPECT_NE(ZqErrorText([&] { ReadAll(*OpenReader(damagedPath)); }).find("StreamsStorageReader_4_0: damaged file"),
            std::string::npos);
}

TEST(StreamsStorage_4_0FaultTest, RecoveryStopsWhenCancelledAndKeepsWhatItCopied) {
  const std::vector<Block> blocks = rec51::SampleBlocks(40);
  ZqTestTempFolder folder;
  const std::string path = (folder / "whole.vel").string();
  WriteRecording(path, blocks);
  std::atomic<bool> cancel{false};
  const auto progress = [&cancel](double fraction, const std::string&) {
    // The flag is raised inside the callback, and recovery runs on until it next looks at it. The
    // bounds below, a fifth and a half of the blocks, leave room on both sides of 0.3.
    if (fraction >= 0.3) cancel = true;
  };
  const std::vector<Block> copied = Recovered(path, (folder / "part.vel").string(), progress, &cancel);
  EXPECT_GT(copied.size(), blocks.size() / 5);
  EXPECT_LT(copied.size(), blocks.size() / 2);
  EXPECT_EQ(copied, Prefix(blocks, copied.size()));
  // The sliced form is recovered from its folder.
  const std::string sliced = (folder / "sliced.vels").string();
  WriteRecording(sliced, blocks, true);
  EXPECT_EQ(Recovered(sliced, (folder / "from-sliced.vel").string()), blocks);
}

TEST(StreamsStorage_4_0FaultTest, RecoveryNeedsTheMetadata) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "whole.vel").string();
  WriteRecording(path, rec51::SampleBlocks(2));
  std::vector<uint8_t> damaged = FileBytes(path);
  // Byte 16 is the first of the metadata body. A block record names its stream by identifier only,
  // and the body maps identifiers to streams, so recovery has to fail here, unlike with damaged
  // tables.
  damaged[16] = 7;  // no source header
  StoreBytes(path, damaged);
  auto output = std::make_shared<StreamsStorageWriter_4_0>(false);
  output->Open((folder / "out.vel").string());
  EXPECT_EQ(ZqErrorText([&] { StreamsStorageReader_4_0().RecoverData(path, output, {}, nullptr); }),
            "MetaDataSection_4_X::ReadSectionBody() the body does not begin with the source header");
}

TEST(StreamsStorage_4_0FaultTest, AFullDiskStopsTheWriterAndKeepsEveryCompleteBlock) {
  constexpr size_t kBlockSize = 8 * 1024;
  // 1 MiB has room for fewer than 128 blocks of 8 KiB with their tables, far below the limit of
  // 100000 that keeps the loop finite.
  const auto skipped = ZqRunOnSmallDisk(1024 * 1024, [](const std::filesystem::path& disk) {
    for (const bool sliced : {false, true}) {
      SCOPED_TRACE(sliced ? "sliced" : "file");
      const std::string path = (disk / (sliced ? "full.vels" : "full.vel")).string();
      std::unique_ptr<StreamsStorageWriter_4_0> writer = sliced ? std::make_unique<StreamsStorageWriter_4_0_Sliced>()
                                                                : std::make_unique<StreamsStorageWriter_4_0>(false);
      writer->Open(path);
      rec51::Declare(*writer);
      std::vector<Block> blocks;
      std::string failure;
      while (failure.empty() && blocks.size() < 100000) {
        blocks.push_back(KillBlock(static_cast<int>(blocks.size()), kBlockSize));
        // An empty text stands for success, so the loop ends at the first failed append. Its block
        // is the last one in blocks and must not be read back.
        failure = ZqErrorText([&] { writer->AppendBlock(rec51::MakeBlock(blocks.back())); }, "");
      }
      ASSERT_FALSE(failure.empty()) << "the disk never filled";
      // Index 100001 is later than anything the loop can have offered, so this refusal cannot come
      // from the order check; it has to be the disk error again.
      EXPECT_EQ(ZqErrorKindOf([&] { writer->AppendBlock(rec51::MakeBlock(KillBlock(100001, kBlockSize))); }),
                ZqErrorKind::Io);
      // Close has to get through after the failure, and what it leaves has to open as a normal
      // recording.
      writer->Close();
      writer.reset();
      const std::vector<Block> read = ReadAll(*OpenReader(path, sliced));
      EXPECT_GT(read.size(), 20u);
      EXPECT_LT(read.size(), blocks.size());
      EXPECT_EQ(read, Prefix(blocks, read.size()));
      // Both forms share the small disk, so the first recording has to be gone, and its writer
      // destroyed, before the second one starts.
      std::filesystem::remove_all(path);
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace streams_storage_4_0_fault_test
