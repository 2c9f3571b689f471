/*
 * Exercises file streams against real files and checks both what the stream reports and what the
 * file system shows afterwards. Apart from the /dev/full cases, each test works in a temporary
 * folder of its own, so leftovers of one cannot reach another. Several tests lean on an order of
 * calls: settings such as the final path or sync on close are made before Close(), which is where
 * they take effect, and an id needed after closing is copied first. The page cache test measures
 * with ResidentBytes, outside the stream, and skips itself where the measurement would mean
 * nothing.
 */
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqFileSyncCounter.h"
#include "support/ZqStreamTestData.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_file_io_stream_test {

namespace {

TEST(ZqFileIoStreamTest, OpenFailuresNameThePath) {
  ZqTestTempFolder folder;
  const auto missing = folder / "missing.bin";
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { ZqFileIoStream stream(missing, ZqStream::Mode::Read); }),
            missing.string() + " Not opened: Failed to open file: No such file or directory");
  // The cast makes a mode value that the constructor rejects. The check below it shows that
  // neither refusal left an empty file behind.
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { ZqFileIoStream stream(missing, static_cast<ZqStream::Mode>(5)); }),
            missing.string() + " Not opened: Invalid mode.");
  EXPECT_FALSE(std::filesystem::exists(missing));
  // A folder is no file to read (its length would be whatever the file system makes up).
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { ZqFileIoStream stream(folder.Path(), ZqStream::Mode::Read); }),
            folder.Path().string() + " Not opened: Failed to open file: Is a directory");
}

TEST(ZqFileIoStreamTest, IdNamesPathAndDescriptor) {
  ZqTestTempFolder folder;
  ZqFileIoStream stream(folder / "a.bin", ZqStream::Mode::WriteTruncate);
  // Searching backwards from index 0 can only match at index 0, so this is a "starts with" test.
  // The text between the brackets is not compared, because the descriptor number depends on what
  // else the process has open.
  EXPECT_EQ(stream.GetId().rfind((folder / "a.bin").string() + "[", 0), 0u);
  EXPECT_EQ(stream.GetId().back(), ']');
  stream.Close();
  // Once closed, the id has the same form that open failures begin with. Code that wants the open
  // id in a later message must copy it before Close().
  EXPECT_EQ(stream.GetId(), (folder / "a.bin").string() + " Not opened");
}

TEST(ZqFileIoStreamTest, ReadOnlyStreamMeasuresItsFileOnce) {
  ZqTestTempFolder folder;
  const auto path = folder / "growing.bin";
  ZqTestTempFolder::WriteFile(path, "");
  ZqFileIoStream stream(path, ZqStream::Mode::Read);
  EXPECT_EQ(stream.Length(), 0);
  ZqTestTempFolder::WriteFile(path, "12345");
  // The earlier length of 0 was not kept, so the grown file is measured again and gives 5. That
  // first non-zero result is the one that sticks.
  EXPECT_EQ(stream.Length(), 5);
  ZqTestTempFolder::WriteFile(path, "1234567890");
  // The file now holds 10 bytes, yet the stream still answers 5: a reader keeps one stable length
  // even while another writer extends the file.
  EXPECT_EQ(stream.Length(), 5);
}

// A read at a position leaves the read position and the buffered reading alone, sees bytes just
// written through the stream, and ends at the file's end with the bytes it found.
TEST(ZqFileIoStreamTest, ReadsAtAPositionBesideTheBufferedReading) {
  ZqTestTempFolder folder;
  const auto path = folder / "data.bin";
  ZqTestTempFolder::WriteFile(path, "0123456789abcdef");
  ZqFileIoStream stream(path, ZqStream::Mode::ReadWrite);
  EXPECT_EQ(zqtest::ReadString(stream, 3), "012");
  char bytes[4] = {};
  stream.ReadAt(10, bytes, 4);
  EXPECT_EQ(std::string(bytes, 4), "abcd");
  // ReadAt went to offset 10, but the sequential position is still 3, so the next buffered read
  // yields "345" and not bytes from behind "abcd".
  EXPECT_EQ(stream.GetReadPosition(), 3);
  EXPECT_EQ(zqtest::ReadString(stream, 3), "345");
  // Offsets 12 and 13 held "cd". After the write, four bytes from 11 are 'b', 'X', 'Y', 'e', and
  // they must be seen without a Sync() in between.
  stream.SetWritePosition(12);
  stream.Write("XY", 2);
  stream.ReadAt(11, bytes, 4);
  EXPECT_EQ(std::string(bytes, 4), "bXYe") << "written bytes are read";
  char end[8] = {};
  try {
    // The file has 16 bytes, so a read of 8 from 14 finds only 2. The exception carries that
    // count, and the bytes found are already in the buffer.
    stream.ReadAt(14, end, 8);
    ADD_FAILURE() << "no end of stream";
  } catch (const ZqEndOfStreamException& error) {
    EXPECT_EQ(error.GetBytesRead(), 2);
    EXPECT_EQ(std::string(end, 2), "ef");
  }
  EXPECT_THROW(stream.ReadAt(-1, bytes, 1), ZqPositionBeforeStreamStartException);
  // Offset 16 is exactly the end of the file. Asking for zero bytes there is no end of stream and
  // must not throw.
  stream.ReadAt(16, bytes, 0);
  EXPECT_EQ(zqtest::ReadString(stream, 2), "67");
}

TEST(ZqFileIoStreamTest, AppendModeWritesAtTheEnd) {
  ZqTestTempFolder folder;
  const auto path = folder / "log.txt";
  ZqTestTempFolder::WriteFile(path, "abc");
  ZqFileIoStream stream(path, ZqStream::Mode::ReadAppend);
  // Moving the write position has no effect in append mode: the two bytes land after "abc" and the
  // position becomes 3 + 2 = 5, where an honoured seek would have left "dec".
  stream.SetWritePosition(0);
  stream.Write("de", 2);
  EXPECT_EQ(stream.GetWritePosition(), 5);
  EXPECT_EQ(zqtest::ReadString(stream, 5), "abcde");
  stream.Close();
  EXPECT_EQ(ZqTestTempFolder::ReadFile(path), "abcde");
}

TEST(ZqFileIoStreamTest, ClosingMovesTheFileToItsFinalPath) {
  // The move must happen with and without the sync, so both settings go through the same steps in
  // a fresh folder.
  for (bool fsyncOnClose : {false, true}) {
    ZqTestTempFolder folder;
    const auto working = folder / "file.tmp";
    const auto final = folder / "file.bin";
    ZqFileIoStream stream(working, ZqStream::Mode::WriteTruncate);
    stream.SetFinalPath(final, fsyncOnClose);
    stream.Write("payload", 7);
    EXPECT_TRUE(std::filesystem::exists(working));
    stream.Close();
    EXPECT_FALSE(std::filesystem::exists(working));
    EXPECT_EQ(ZqTestTempFolder::ReadFile(final), "payload");
    stream.Close();  // the move happens once
    EXPECT_EQ(ZqTestTempFolder::ReadFile(final), "payload");
  }
}

TEST(ZqFileIoStreamTest, SyncOnCloseForcesTheFileToDiskOnce) {
  struct Case {
    bool finalPath;
    bool fsyncOnClose;
    size_t fileSyncs;
    size_t folderSyncs;  // the new name in the folder
  };
  // Without a request nothing is synced, not even when the file is moved. With one, the file is
  // synced once, and a move adds one sync of the folder, since a rename is an entry in the folder
  // and not part of the file's data.
  const std::vector<Case> cases = {{false, false, 0, 0}, {false, true, 1, 0}, {true, false, 0, 0}, {true, true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "final path " << c.finalPath << ", fsync on close " << c.fsyncOnClose);
    ZqTestTempFolder folder;
    const auto working = folder / "file.tmp";
    const auto final = c.finalPath ? folder / "file.bin" : working;
    // The counter exists before the stream does, so no sync made during the stream's life escapes
    // it.
    ZqScopedFileSyncCounter syncs;
    ZqFileIoStream stream(working, ZqStream::Mode::WriteTruncate);
    if (c.finalPath) {
      stream.SetFinalPath(final, c.fsyncOnClose);
    } else {
      stream.SetFsyncOnClose(c.fsyncOnClose);
    }
    stream.Write("payload", 7);
    stream.Close();
    const std::vector<int64_t> sizes = syncs.SizesAtSyncs(final);
    EXPECT_EQ(sizes.size(), c.fileSyncs);
    // The write is buffered, so a sync before the flush would record a size below 7. Checking the
    // size at the sync therefore tests the order of flush and sync, which a plain count cannot.
    for (int64_t size : sizes) EXPECT_EQ(size, 7) << "synced before all bytes were written";
    EXPECT_EQ(syncs.Syncs(folder.Path()), c.folderSyncs);
  }
}

// Pages of the file in the page cache, in bytes.
int64_t ResidentBytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  struct stat info {};
  ::fstat(fd, &info);
  // A mapping of length 0 is refused by mmap, so this helper needs a file that is not empty.
  const size_t size = static_cast<size_t>(info.st_size);
  const long page = ::sysconf(_SC_PAGESIZE);
  // Mapping the file reads none of its data, so the measurement does not pull pages into the cache
  // it is counting. The mapping stays valid after the descriptor is closed.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  EXPECT_NE(map, MAP_FAILED);
  // mincore fills one byte per page, so the page count is rounded up: with pages of 4096 bytes, a
  // file of 4097 bytes needs 2 entries.
  std::vector<unsigned char> resident((size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
  EXPECT_EQ(::mincore(map, size, resident.data()), 0);
  ::munmap(map, size);
  // Only the lowest bit says whether a page is resident; the other bits are reserved and have to
  // be masked off. The result counts whole pages, so it can exceed the file's size.
  return page * std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
}

TEST(ZqFileIoStreamTest, CachingOffKeepsALongWriteOutOfThePageCache) {
  ZqTestTempFolder folder;
  struct statfs fileSystem {};
  ASSERT_EQ(::statfs(folder.Path().c_str(), &fileSystem), 0);
  if (fileSystem.f_type == TMPFS_MAGIC) {
    GTEST_SKIP() << "the temporary folder is in memory (tmpfs), where file data cannot leave the page cache";
  }
  constexpr int64_t kMiB = 1 << 20;
  constexpr int64_t kTotal = 64 * kMiB;
  const std::string block(static_cast<size_t>(kMiB), 'r');
  // The stream is handed back still open, because the uncached case is measured once before
  // Close() and once after it.
  const auto write = [&](const std::filesystem::path& path, bool cachingDisabled) {
    auto stream = std::make_unique<ZqFileIoStream>(path, ZqStream::Mode::WriteTruncate);
    stream->SetCachingDisabled(cachingDisabled);
    for (int64_t written = 0; written < kTotal; written += kMiB) stream->Write(block.data(), kMiB);
    return stream;
  };

  auto cached = write(folder / "cached.bin", false);
  cached->Close();
  // This is the control: if less than 32 of the 64 MiB stay cached after a normal write, low
  // numbers for the uncached file would prove nothing.
  if (ResidentBytes(folder / "cached.bin") < kTotal / 2) {
    GTEST_SKIP() << "the page cache does not keep even a normally written file here";
  }

  auto uncached = write(folder / "uncached.bin", true);
  const int64_t whileOpen = ResidentBytes(folder / "uncached.bin");
  // With 64 MiB written, a limit of 24 allows for ranges still on their way to disk but fails if
  // pages are dropped only on closing.
  EXPECT_LE(whileOpen, 24 * kMiB) << "the written ranges stay cached while the stream writes on";
  uncached->Close();
  EXPECT_LE(ResidentBytes(folder / "uncached.bin"), kMiB);
  EXPECT_EQ(std::filesystem::file_size(folder / "uncached.bin"), static_cast<uintmax_t>(kTotal));
}

TEST(ZqFileIoStreamTest, CreateNewMakesAPrivateFileAndNeverFollowsALink) {
  ZqTestTempFolder folder;
  const auto path = folder / "new.tmp";
  const auto stream = ZqFileIoStream::CreateNew(path);
  stream->Write("abc", 3);
  EXPECT_EQ(zqtest::ReadString(*stream, 3), "abc");
  stream->Close();
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto target = folder / "target.txt";
  ZqTestTempFolder::WriteFile(target, "keep");
  const auto link = folder / "planted.tmp";
  std::filesystem::create_symlink(target, link);
  const auto dangling = folder / "dangling.tmp";
  std::filesystem::create_symlink(folder / "nowhere.txt", dangling);
  // An existing file, a link to a file and a link to nothing must all count as taken. The dangling
  // one matters because a check that follows links would report the name as free, and the create
  // would then make the link's target.
  for (const auto& taken : {path, link, dangling}) {
    EXPECT_EQ(ZqErrorText<ZqIoException>([&] { ZqFileIoStream::CreateNew(taken); }),
              taken.string() + " Not opened: Failed to open file: File exists");
  }
  EXPECT_EQ(ZqTestTempFolder::ReadFile(path), "abc");
  EXPECT_EQ(ZqTestTempFolder::ReadFile(target), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(folder / "nowhere.txt"));
}

TEST(ZqFileIoStreamTest, FailedMoveLeavesTheFileAtItsWorkingPath) {
  ZqTestTempFolder folder;
  const auto working = folder / "file.tmp";
  // The parent folder does not exist, so the file can be written at its working path but the move
  // on closing has to fail.
  const auto final = folder / "no-such-folder" / "file.bin";
  auto stream = std::make_unique<ZqFileIoStream>(working, ZqStream::Mode::WriteTruncate);
  stream->SetFinalPath(final, false);
  stream->Write("payload", 7);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream->Close(); }),
            "virtual void ZqFileIoStream::Close(): Failed to move file " + working.string() + " to final path " +
                final.string());
  EXPECT_EQ(ZqTestTempFolder::ReadFile(working), "payload");
  // Close() threw, but the stream counts as closed all the same, so it cannot be used further and
  // the destructor does not try the move again.
  EXPECT_THROW(stream->Length(), ZqStreamClosedException);
  stream.reset();  // nothing more happens
  EXPECT_TRUE(std::filesystem::exists(working));
}

// /dev/full accepts buffered bytes and fails when they are flushed (ENOSPC): a lost write.
TEST(ZqFileIoStreamTest, LostWritesReachTheCaller) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  const std::string noSpace = "No space left on device";
  {
    ZqFileIoStream stream("/dev/full", ZqStream::Mode::WriteTruncate);
    stream.Write("data", 4);
    // A failed Sync() leaves the stream open, so its id can still be taken here. The block below
    // copies the id first, because closing changes it even when Close() fails.
    EXPECT_EQ(ZqErrorText<ZqIoException>([&] { stream.Sync(); }), stream.GetId() + ": " + noSpace);
  }
  {
    ZqFileIoStream stream("/dev/full", ZqStream::Mode::WriteTruncate);
    stream.Write("data", 4);
    const std::string id = stream.GetId();
    EXPECT_EQ(ZqErrorText<ZqIoException>([&] { stream.Close(); }), id + ": " + noSpace);
    EXPECT_THROW(stream.Length(), ZqStreamClosedException);
  }
  {
    ZqFileIoStream stream("/dev/full", ZqStream::Mode::WriteTruncate);
    stream.SetFsyncOnClose(true);
    stream.Write("data", 4);
    EXPECT_THROW(stream.Close(), ZqIoException);
  }
  {
    // The destructor reports the failure in the log and goes on.
    ZqFileIoStream stream("/dev/full", ZqStream::Mode::WriteTruncate);
    stream.Write("data", 4);
  }
}

TEST(ZqFileIoStreamTest, MappingRefusesEmptyAndWritableBlocks) {
  ZqTestTempFolder folder;
  ZqFileIoStream stream(folder / "a.bin", ZqStream::Mode::ReadWriteTruncate);
  stream.Write("0123456789", 10);
  const std::string signature = "ZqFileIoDataBlock::ZqFileIoDataBlock(ZqFileIoStream *, int64_t, int64_t, bool)";
  // The returned block belongs to the caller, hence the delete, which would also free a block if
  // the refusal ever failed to throw.
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { delete stream.MapAsDataBlock(0, 0, true); }),
            stream.GetId() + ": " + signature + " cannot allocate a block that is less than or equal 0");
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { delete stream.MapAsDataBlock(0, 4, false); }),
            stream.GetId() + ": " + signature + "only readonly is supported");
  std::unique_ptr<ZqDataBlock> whole(stream.MapAsDataBlock(0, stream.Length(), true));
  EXPECT_EQ(zqtest::BytesOf(*whole), "0123456789");
  // The next write seeks although the handle moved for the mapping.
  stream.Write("ab", 2);
  // The write went on at offset 10 and the read began at 0: mapping the block disturbed neither
  // position.
  EXPECT_EQ(zqtest::ReadString(stream, 12), "0123456789ab");
}

TEST(ZqFileIoStreamTest, CountsBytesOfAllFileStreams) {
  ZqTestTempFolder folder;
  // The counters are shared by every file stream in the process, so only differences from these
  // starting values mean anything.
  const int64_t readBefore = ZqFileIoStream::GlobalReadByteCount();
  const int64_t writtenBefore = ZqFileIoStream::GlobalWriteByteCount();
  ZqFileIoStream stream(folder / "a.bin", ZqStream::Mode::ReadWriteTruncate);
  stream.Write("0123456789", 10);
  zqtest::ReadString(stream, 4);
  delete stream.MapAsDataBlock(0, 3, true);
  EXPECT_EQ(ZqFileIoStream::GlobalWriteByteCount() - writtenBefore, 10);
  // 4 bytes read plus 3 mapped make 7. A mapped block counts like a read, and the figure follows
  // the bytes asked for.
  EXPECT_EQ(ZqFileIoStream::GlobalReadByteCount() - readBefore, 7);
}

TEST(ZqFileIoStreamTest, BufferAndCachingSettings) {
  ZqTestTempFolder folder;
  ZqFileIoStream stream(folder / "a.bin", ZqStream::Mode::ReadWriteTruncate);
  stream.SetBufferSize(1 << 16);
  stream.SetCachingDisabled(true);
  stream.Write("abc", 3);
  stream.Sync();
  // Caching is switched back on in the middle of the stream's life, and the bytes written while it
  // was off must still read back.
  stream.SetCachingDisabled(false);
  EXPECT_EQ(zqtest::ReadString(stream, 3), "abc");
  stream.Close();
  // On a closed stream the setters throw instead of quietly storing a value that could no longer
  // take effect.
  EXPECT_THROW(stream.SetBufferSize(10), ZqStreamClosedException);
  EXPECT_THROW(stream.SetCachingDisabled(true), ZqStreamClosedException);
}

}  // namespace

}  // namespace zq_file_io_stream_test
