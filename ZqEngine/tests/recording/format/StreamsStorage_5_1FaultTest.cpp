/*
 * Interrupts the writing of a recording, by killing the writing process or by filling a small
 * disk, and checks what a reader finds afterwards. FaultBlock makes a block from its index and
 * size alone, so ExpectWholeSlices can rebuild block n and compare it without a record of what was
 * written. The recording must hold whole slices, at least as many as the test knows to be
 * finished, and its hash chain must validate.
 */
#include "Recording51TestSupport.h"

#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"

namespace streams_storage_5_1_fault_test {

namespace {

using namespace rec51;

// Blocks 100 ms apart: every slice holds 11 of them (the 11th lies exactly 1 s after the first).
constexpr size_t kBlocksPerSlice = 11;

Block FaultBlock(int index, size_t size) {
  return {{0, 1}, kBase + index * (kSecond / 10), Content(static_cast<uint64_t>(index), size)};
}

std::shared_ptr<StreamsStorageWriter_5_1> MakeWriter(bool sliced, const std::string& path) {
  std::shared_ptr<StreamsStorageWriter_5_1> writer =
      sliced ? std::make_shared<StreamsStorageWriter_5_1_Sliced>() : std::make_shared<StreamsStorageWriter_5_1>();
  writer->Open(path);
  // Without a hashing scheme ValidateHashChain returns false, and the tests need it to be true.
  writer->SetHashingScheme(HashingScheme::Sha256);
  Declare(*writer);
  return writer;
}

std::shared_ptr<StreamsStorageReader_5_1> OpenReader(bool sliced, const std::string& path) {
  std::shared_ptr<StreamsStorageReader_5_1> reader =
      sliced ? std::make_shared<StreamsStorageReader_5_1_Sliced>() : std::make_shared<StreamsStorageReader_5_1>();
  reader->Open(path);
  return reader;
}

// What a recording holds after a fault: whole slices only, each block as it was written.
void ExpectWholeSlices(const std::vector<Block>& blocks, size_t atLeast, size_t blockSize) {
  // A count of 25, for instance, would mean two slices and three blocks of an unfinished one. Zero
  // passes here and is caught by atLeast.
  EXPECT_EQ(blocks.size() % kBlocksPerSlice, 0u) << blocks.size();
  EXPECT_GE(blocks.size(), atLeast);
  for (size_t index = 0; index < blocks.size(); ++index) {
    if (!(blocks[index] == FaultBlock(static_cast<int>(index), blockSize))) {
      ADD_FAILURE() << "block " << index << " differs";
      return;
    }
  }
}

TEST(StreamsStorage_5_1FaultTest, AWriterKilledAtRandomMomentsLeavesExactlyItsFinishedSlices) {
  constexpr size_t kBlockSize = 32 * 1024;
  // The fixed seed repeats the drawn numbers from run to run; where the kill lands still depends
  // on scheduling.
  std::mt19937 random(20261219);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ZqTestTempFolder folder;
    const bool sliced = round % 2 == 1;
    // Every other pair of rounds the writer runs on one processor and writes slices as they come.
    const bool oneProcessor = round % 4 >= 2;
    const std::string path = (folder / "killed.vel").string();
    // At least 12 blocks are reported, so the first slice of 11 is finished before the kill.
    const int reported = 12 + static_cast<int>(random() % 80);
    const auto spin = std::chrono::microseconds(random() % 3000);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipeFds[0]);
      try {
        if (oneProcessor) PinToOneProcessor();
        const auto writer = MakeWriter(sliced, path);
        for (int index = 0;; ++index) {
          writer->AppendBlock(MakeBlock(FaultBlock(index, kBlockSize)));
          const int32_t count = index + 1;
          // The count goes out after AppendBlock has returned. The child leaves through _exit,
          // which keeps it from running on into the test framework it inherited by fork.
          if (write(pipeFds[1], &count, sizeof count) != sizeof count) _exit(3);
        }
      } catch (...) {
        _exit(2);
      }
    }
    // While the parent held this end open, a read after the child's death would block instead of
    // returning 0 and failing the check below.
    close(pipeFds[1]);
    int32_t count = 0;
    while (count < reported) {
      ASSERT_EQ(read(pipeFds[0], &count, sizeof count), static_cast<ssize_t>(sizeof count));
    }
    const auto until = std::chrono::steady_clock::now() + spin;
    while (std::chrono::steady_clock::now() < until) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting also makes sure that the process is gone before its file is opened.
    waitpid(pid, &status, 0);
    close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    // Every slice finished before the reported block began is there.
    const auto reader = OpenReader(sliced, path);
    // With 12 reported, 11 / 11 gives one slice, so 11 blocks; with 30, 29 / 11 gives two, so 22.
    // More may be there, as the writer ran on until the kill.
    ExpectWholeSlices(ReadAll(*reader), kBlocksPerSlice * ((reported - 1) / kBlocksPerSlice), kBlockSize);
    EXPECT_TRUE(reader->ValidateHashChain());
  }
}

TEST(StreamsStorage_5_1FaultTest, AFullDiskFailsWithAnIoErrorAndKeepsEveryFinishedSlice) {
  constexpr size_t kBlockSize = 8 * 1024;
  // A slice is 11 blocks of 8 KiB, about 88 KiB, so some eleven slices fit on the disk.
  const auto skipped = ZqRunOnSmallDisk(1024 * 1024, [](const std::filesystem::path& disk) {
    // A writer on one processor writes each slice as its blocks come: the disk fills mid-slice.
    for (const bool oneProcessor : {false, true}) {
      for (const bool sliced : {false, true}) {
        SCOPED_TRACE(std::string(sliced ? "sliced" : "file") + (oneProcessor ? ", one processor" : ""));
        const auto run = [&] {
          const std::string path = (disk / (sliced ? "full.vels" : "full.vel")).string();
          const auto writer = MakeWriter(sliced, path);
          int index = 0;
          std::optional<ZqErrorKind> kind;
          // The index is raised once more after the failing append, so it ends as the number of
          // appends tried.
          for (; index < 100000 && !kind; ++index) {
            kind = ZqErrorKindOf([&] { writer->AppendBlock(MakeBlock(FaultBlock(index, kBlockSize))); });
          }
          ASSERT_EQ(kind, ZqErrorKind::Io) << "the disk never filled";
          // The failure lasts: a further append and Close report it again.
          EXPECT_EQ(ZqErrorKindOf([&] { writer->AppendBlock(MakeBlock(FaultBlock(index, kBlockSize))); }),
                    ZqErrorKind::Io);
          EXPECT_EQ(ZqErrorKindOf([&] { writer->Close(); }), ZqErrorKind::Io);

          const auto reader = OpenReader(sliced, path);
          const std::vector<Block> blocks = ReadAll(*reader);
          ExpectWholeSlices(blocks, kBlocksPerSlice, kBlockSize);
          // Only the slice that was open when the disk filled is lost.
          EXPECT_GE(blocks.size() + 2 * kBlocksPerSlice, static_cast<size_t>(index)) << blocks.size();
          EXPECT_TRUE(reader->ValidateHashChain());
          if (!sliced) {
            // Nothing is left after the last finished slice.
            const auto slices = Slices(FileBytes(path), HashingScheme::Sha256);
            ASSERT_FALSE(slices.empty());
            EXPECT_EQ(static_cast<uintmax_t>(slices.back().position + slices.back().length),
                      std::filesystem::file_size(path));
          }
          // A removed file keeps its space while it is open, and the next combination needs the
          // whole disk.
          reader->Close();
          std::filesystem::remove_all(path);
        };
        if (oneProcessor) {
          OnOneProcessor(run);
        } else {
          run();
        }
      }
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace streams_storage_5_1_fault_test
