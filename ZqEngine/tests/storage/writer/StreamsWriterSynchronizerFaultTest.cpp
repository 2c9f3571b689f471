// A recording in a real 5.1 file after the worst: the recording process killed at random moments,
// or the disk filling up. What the file holds then opens, in order and bit-exact.
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/storage/writer/StreamsWriterSynchronizer.h>
#include <zqf/io/ZqIoException.h>

#include <gtest/gtest.h>

#include "WriterTestSupport.h"
#include "recording/format/Recording51TestSupport.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace streams_writer_synchronizer_fault_test {

namespace {

using namespace writertest;

// A block every 50 ms of sample time, round the three streams, with content of its index.
constexpr long long kSpacingNs = 50 * kMs;
const StreamIdentifier kStreams[] = {{0, 0}, {0, 1}, {1, 0}};

// The block of index i of a recording that began at base; bigger blocks fill a disk sooner.
std::shared_ptr<StreamDataBlock> IndexedBlock(long long base, int i, size_t repeat = 1) {
  std::vector<int16_t> samples;
  for (size_t r = 0; r < repeat; ++r) {
    const std::vector<int16_t> part = Samples(static_cast<uint64_t>(i) * 7 + r);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  static const auto decoder = std::make_shared<FakeArrayDecoder>();
  static const auto configuration = MakeArrayConfiguration(2, 1);
  return MakeArrayBlock(decoder, configuration, samples, kStreams[i % 3], base + i * kSpacingNs);
}

std::vector<uint8_t> IndexedBytes(long long base, int i, size_t repeat = 1) {
  const auto block = IndexedBlock(base, i, repeat);
  const auto* data = static_cast<const uint8_t*>(block->GetStreamBlock()->data->Data());
  return std::vector<uint8_t>(data, data + block->GetSize());
}

// Every block of the file, which must be the first blocks offered, each as it was.
size_t ExpectPrefixOfOffered(const std::string& path, long long base, size_t repeat = 1) {
  StreamsStorageReader_5_1 reader;
  reader.Open(path);
  size_t count = 0;
  while (true) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = reader.ReadNextBlock();
    } catch (const ZqEndOfStreamException&) {
      break;
    }
    const auto expected = IndexedBlock(base, static_cast<int>(count), repeat);
    if (!(block->blockIdentifier == expected->GetBlockIdentifier())) {
      ADD_FAILURE() << "block " << count << " is not the one offered there";
      return count;
    }
    const auto* bytes = static_cast<const uint8_t*>(block->data->Data());
    if (std::vector<uint8_t>(bytes, bytes + block->data->Size()) !=
        IndexedBytes(base, static_cast<int>(count), repeat)) {
      ADD_FAILURE() << "block " << count << " differs";
      return count;
    }
    ++count;
  }
  EXPECT_TRUE(reader.ValidateHashChain());
  return count;
}

FileWriterOptions Sha256Options() {
  FileWriterOptions options;
  options.fileVersion = FileVersion::Storage_Version_5_1;
  options.hashingScheme = HashingScheme::Sha256;
  return options;
}

// The child of the next test: records blocks at ten times their pace until it is killed,
// writing the count offered so far to the pipe it is given after each block. A writer that
// falls behind (a busy machine) holds the next block back until its queue spans 3 s again, so
// the queue stays what a writer that keeps up has.
TEST(StreamsWriterSynchronizerKillChild, RecordsUntilKilled) {
  const char* path = std::getenv("ZQ_WRITER_KILL_PATH");
  const char* base = std::getenv("ZQ_WRITER_KILL_BASE");
  const char* fd = std::getenv("ZQ_WRITER_KILL_FD");
  if (path == nullptr || base == nullptr || fd == nullptr) {
    GTEST_SKIP() << "runs as the child of StreamsWriterSynchronizerFaultTest.AKilledRecordingKeepsAllButItsLastSeconds";
  }
  const long long baseNs = std::atoll(base);
  // A limit of one queued byte: every block written reports, with its time in the recording.
  StreamsWriterSynchronizer synchronizer(path, Sha256Options(), {}, 1);
  std::mutex mutex;
  std::condition_variable changed;
  long long written = 0;  // the blocks the file's writer has been handed
  ZqScopedConnection connection =
      ZqScopedConnection::Create(synchronizer.mWriteStatusSignal.connect([&](WriteStatus status) {
        std::lock_guard<std::mutex> lock(mutex);
        written = status.recordingLength.GetNanoSeconds() / kSpacingNs + 1;
        changed.notify_all();
      }));
  Describe(synchronizer);
  // The queue spans 3 s with 61 blocks; the 62nd starts the writing.
  constexpr long long kQueuedBlocks = 3 * kSecond / kSpacingNs + 1;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0;; ++i) {
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(i * kSpacingNs / 10));
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return i - written <= kQueuedBlocks; })) _exit(4);
    }
    synchronizer.AddBlockCommand(IndexedBlock(baseNs, i));
    const int32_t offered = i + 1;
    if (write(std::atoi(fd), &offered, sizeof offered) != sizeof offered) _exit(3);
  }
}

// One recording child of the next test, killed once it has offered killAfter blocks.
struct KilledRecording {
  int run = 0;
  int32_t killAfter = 0;
  std::unique_ptr<ZqTestTempFolder> folder = std::make_unique<ZqTestTempFolder>();
  std::string path = (*folder / "killed.vel").string();
  long long base = Base();
  pid_t pid = -1;
  int fd = -1;  // the read end of the child's pipe
  int32_t offered = 0;
};

// Starts the child that records into the run's file, writing its counts to a pipe.
void StartRecordingChild(KilledRecording& recording) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFds[0]);
    setenv("ZQ_WRITER_KILL_PATH", recording.path.c_str(), 1);
    setenv("ZQ_WRITER_KILL_BASE", std::to_string(recording.base).c_str(), 1);
    setenv("ZQ_WRITER_KILL_FD", std::to_string(pipeFds[1]).c_str(), 1);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=StreamsWriterSynchronizerKillChild.RecordsUntilKilled";
    char* argv[] = {self, filter, nullptr};
    execv(self, argv);
    _exit(127);
  }
  close(pipeFds[1]);
  recording.pid = pid;
  recording.fd = pipeFds[0];
}

// Kills the child, reads what it offered before it died, and checks its file.
void KillAndCheck(KilledRecording& recording) {
  SCOPED_TRACE(recording.run);
  kill(recording.pid, SIGKILL);
  int status = 0;
  waitpid(recording.pid, &status, 0);
  recording.pid = -1;
  for (int32_t later = 0; read(recording.fd, &later, sizeof later) == static_cast<ssize_t>(sizeof later);) {
    recording.offered = later;
  }
  close(recording.fd);
  recording.fd = -1;
  ASSERT_TRUE(WIFSIGNALED(status)) << status;

  const size_t kept = ExpectPrefixOfOffered(recording.path, recording.base);
  // The queue's 3 s with the block whose coming starts the writing, and the open slice of 1 s
  // with the block at its closed end.
  const long long missingNs = (static_cast<long long>(recording.offered) - static_cast<long long>(kept)) * kSpacingNs;
  EXPECT_LE(missingNs, 4 * kSecond + 3 * kSpacingNs) << "offered " << recording.offered << ", kept " << kept;
}

// Twenty recordings, each killed at a moment of its own; five record side by side (each child
// holds its blocks back while its writer lags, so a busy machine changes nothing).
TEST(StreamsWriterSynchronizerFaultTest, AKilledRecordingKeepsAllButItsLastSeconds) {
  constexpr int kRuns = 20;
  constexpr int kSideBySide = 5;
  std::mt19937 random(57);
  for (int first = 0; first < kRuns; first += kSideBySide) {
    std::vector<KilledRecording> recordings(kSideBySide);
    // A failed assertion leaves no child running.
    struct Reaper {
      std::vector<KilledRecording>& recordings;
      ~Reaper() {
        for (KilledRecording& recording : recordings) {
          if (recording.pid > 0) {
            kill(recording.pid, SIGKILL);
            waitpid(recording.pid, nullptr, 0);
          }
          if (recording.fd >= 0) close(recording.fd);
        }
      }
    } reaper{recordings};
    for (int i = 0; i < kSideBySide; ++i) {
      recordings[i].run = first + i;
      // 5 to 20 s of sample time, 0.5 to 2 s of wall time.
      recordings[i].killAfter = 100 + static_cast<int32_t>(random() % 300);
      ASSERT_NO_FATAL_FAILURE(StartRecordingChild(recordings[i])) << recordings[i].run;
    }
    for (int running = kSideBySide; running > 0;) {
      std::vector<pollfd> fds;
      std::vector<KilledRecording*> polled;
      for (KilledRecording& recording : recordings) {
        if (recording.pid > 0) {
          fds.push_back(pollfd{recording.fd, POLLIN, 0});
          polled.push_back(&recording);
        }
      }
      ASSERT_GT(poll(fds.data(), fds.size(), -1), 0);
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        KilledRecording& recording = *polled[i];
        ASSERT_EQ(read(recording.fd, &recording.offered, sizeof recording.offered),
                  static_cast<ssize_t>(sizeof recording.offered))
            << recording.run;
        if (recording.offered >= recording.killAfter) {
          KillAndCheck(recording);
          --running;
        }
      }
    }
  }
}

TEST(StreamsWriterSynchronizerFaultTest, AFullDiskFiresTheExceptionSignalAndTheClosedFileKeepsItsFinishedSlices) {
  const auto skipped = ZqRunOnSmallDisk(2 * 1024 * 1024, [](const std::filesystem::path& disk) {
    EngineWithEvents engine;
    const std::string path = (disk / "full.vel").string();
    const long long base = Base();
    constexpr size_t kRepeat = 400;  // about 16 KiB a block
    std::atomic<int> failures{0};
    std::string text;
    int offered = 0;
    {
      StreamsWriterSynchronizer synchronizer(path, Sha256Options(), {}, 0);
      Describe(synchronizer);
      ZqScopedConnection connection = ZqScopedConnection::Create(
          synchronizer.GetCommandQueueExceptionSignal().connect([&](const std::exception& error) {
            text = error.what();
            ++failures;
          }));
      // 20 s of sample time, three times what the disk holds.
      for (; offered < 400; ++offered) synchronizer.AddBlockCommand(IndexedBlock(base, offered, kRepeat));
      ASSERT_TRUE(ZqWaitUntil([&] { return failures.load() > 0; }));
      ASSERT_EQ(failures.load(), 1) << "the disk never filled";
      EXPECT_FALSE(text.empty());
    }
    const size_t kept = ExpectPrefixOfOffered(path, base, kRepeat);
    EXPECT_GT(kept, 20u);
    EXPECT_LT(kept, static_cast<size_t>(offered));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

namespace {

using namespace writertest;

// Every block of the recording at the path, read with the test password.
std::vector<std::shared_ptr<const MultiplexedStreamBlock>> ReadEncrypted(const std::string& path,
                                                                         StreamsStorageReader_5_1& reader) {
  reader.SetDecryptionKeyPasswordCallback(rec51::Password(rec51::kPassword));
  reader.Open(path);
  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> blocks;
  while (true) {
    try {
      blocks.push_back(reader.ReadNextBlock());
    } catch (const ZqEndOfStreamException&) {
      return blocks;
    }
  }
}

TEST(StreamsWriterSynchronizerSwapTest, TheOldAndTheNewEncryptedFileTogetherHoldEveryBlockOnce) {
  EngineWithEvents engine;
  ZqTestTempFolder folder;
  const std::string first = (folder / "first.vel").string();
  const std::string second = (folder / "second.vel").string();
  FileWriterOptions options = Sha256Options();
  options.encryptionScheme = EncryptionScheme::RSA4096_AES128;
  options.storedRsaKey = rec51::TestKey();
  const long long base = Base();
  std::atomic<bool> swapped{false};
  constexpr int kBlocks = 600;  // 30 s
  {
    // A status report for every written block (more than a byte waits): the swap comes once the
    // first file holds blocks, as in a recording that runs for a while.
    StreamsWriterSynchronizer synchronizer(first, options, {}, 1);
    Describe(synchronizer);
    std::atomic<int> written{0};
    ZqScopedConnection connection =
        ZqScopedConnection::Create(synchronizer.mWriteStatusSignal.connect([&](WriteStatus) { ++written; }));
    for (int i = 0; i < kBlocks; ++i) {
      if (i == 250) {
        ASSERT_TRUE(ZqWaitUntil([&] { return written.load() >= 150; }));
        ASSERT_TRUE(synchronizer.SwapToNewFile(second, FileVersion::Storage_Version_5_1,
                                               [&](std::string, std::string, ZqTimeInterval) { swapped = true; }));
      }
      synchronizer.AddBlockCommand(IndexedBlock(base, i));
    }
    ASSERT_TRUE(ZqWaitUntil([&] { return swapped.load(); }));
  }
  StreamsStorageReader_5_1 oldReader;
  StreamsStorageReader_5_1 newReader;
  auto blocks = ReadEncrypted(first, oldReader);
  const size_t inFirst = blocks.size();
  const auto later = ReadEncrypted(second, newReader);
  blocks.insert(blocks.end(), later.begin(), later.end());
  EXPECT_GT(inFirst, 100u);
  EXPECT_GT(later.size(), 100u);
  ASSERT_EQ(blocks.size(), static_cast<size_t>(kBlocks));
  for (int i = 0; i < kBlocks; ++i) {
    ASSERT_EQ(blocks[i]->blockIdentifier, IndexedBlock(base, i)->GetBlockIdentifier()) << i;
    const auto* bytes = static_cast<const uint8_t*>(blocks[i]->data->Data());
    ASSERT_EQ(std::vector<uint8_t>(bytes, bytes + blocks[i]->data->Size()), IndexedBytes(base, i)) << i;
  }
  for (StreamsStorageReader_5_1* reader : {&oldReader, &newReader}) {
    EXPECT_TRUE(reader->ValidateHashChain());
    EXPECT_EQ(reader->GetSourceAttributes().Get("Type").GetString(), "File");
    EXPECT_EQ(reader->GetSourceAttributes().Get("Name").GetString(), "test source");
    EXPECT_EQ(reader->GetStreamGroupCount(), 2u);
    EXPECT_EQ(reader->GetGroupAttributes(1), (ZqKeyValueList{{"Group", "camera"}}));
    EXPECT_EQ(reader->GetStreamAttributes({0, 1}), (ZqKeyValueList{{"Type", "Audio"}}));
  }
  // The new file is enciphered as the old one: without the password it does not open.
  StreamsStorageReader_5_1 locked;
  locked.SetDecryptionKeyPasswordCallback(rec51::Password("not the password"));
  EXPECT_ANY_THROW(locked.Open(second));
}

}  // namespace

}  // namespace streams_writer_synchronizer_fault_test
