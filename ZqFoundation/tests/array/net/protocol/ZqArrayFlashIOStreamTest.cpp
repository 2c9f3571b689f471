/*
 * Tests a stream that keeps its content in one flash sector, using a fake flash device that counts
 * reads, writes and erases and can be told to fail. The sector holds a four-byte length, lowest
 * byte first, followed by the content, so 4 blocks of 256 bytes leave room for 1020. Opening reads
 * the stored content unless the mode truncates, and Close() or the destructor writes it back. Much
 * of the checking is done on the counters, since an erase at the wrong moment would lose what was
 * stored.
 */
#include <zqf/array/net/protocol/ZqArrayFlashIOStream.h>

#include "support/ZqErrorText.h"
#include "support/ZqFakeFlashDevice.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq_array_flash_iostream_test {

namespace {

constexpr int kSector = 4;
constexpr int kBlocks = 4;
constexpr int kBlockSize = 256;

// The letters repeat after 26 bytes, and 256 is no multiple of 26, so neighbouring blocks differ
// and swapped ones would be noticed.
std::string Content(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

class ZqArrayFlashIOStreamTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZqIoStream> Open(ZqStream::Mode mode) {
    return ZqArrayFlashIOStream::Open(mFlash.CreateFunction(), mFlash.ReadFunction(), mFlash.EraseFunction(),
                                      mFlash.WriteFunction(), kSector, kBlocks, mode);
  }
  std::string ReadAll(const std::shared_ptr<ZqIoStream>& stream) {
    std::string text(static_cast<size_t>(stream->Length()), '\0');
    stream->Read(text.data(), stream->Length());
    return text;
  }
  void Write(const std::string& content) {
    auto stream = Open(ZqStream::Mode::ReadWriteTruncate);
    stream->Write(content.data(), static_cast<int64_t>(content.size()));
    stream->Close();
  }

  ZqFakeFlashDevice mFlash{8, kBlocks, kBlockSize};
};

}  // namespace

TEST_F(ZqArrayFlashIOStreamTest, LaysContentOverBlocks) {
  struct Case {
    size_t length;
    std::vector<int> blocks;
  };
  // The four length bytes count towards the blocks: 252 + 4 fills exactly one, while 510 + 4 = 514
  // needs a third although 510 alone would fit two. Even empty content writes block 0, because the
  // length is stored there.
  const Case cases[] = {{0, {0}}, {252, {0}}, {300, {0, 1}}, {510, {0, 1, 2}}, {1020, {0, 1, 2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    mFlash.writtenBlocks.clear();
    const std::string content = Content(c.length);
    Write(content);
    std::vector<int> written;
    for (const auto& [sector, block] : mFlash.writtenBlocks) {
      EXPECT_EQ(sector, kSector);
      written.push_back(block);
    }
    EXPECT_EQ(written, c.blocks);
    EXPECT_EQ(mFlash.writesWithoutErase, 0);
    // This must be checked before the content is read back, since that sets lastRetries to the
    // read value.
    EXPECT_EQ(mFlash.lastRetries, ZqArrayFlashIOStream::kWriteRetries);

    const auto block0 = mFlash.Bytes(kSector, 0);
    EXPECT_EQ(block0[0] | block0[1] << 8 | block0[2] << 16 | block0[3] << 24, static_cast<int>(c.length));
    EXPECT_EQ(ReadAll(Open(ZqStream::Mode::Read)), content);
    EXPECT_EQ(mFlash.lastRetries, ZqArrayFlashIOStream::kReadRetries);
  }
}

TEST_F(ZqArrayFlashIOStreamTest, PadsTheLastBlockWithZeros) {
  Write(Content(300));
  const auto block1 = mFlash.Bytes(kSector, 1);
  // The last content byte, index 299, lies at 299 + 4 = 303 in the sector, which is byte 47 of
  // block 1. The remaining 256 - 48 = 208 bytes must be zero.
  EXPECT_EQ(block1[47], static_cast<uint8_t>(Content(300)[299]));
  EXPECT_EQ(std::vector<uint8_t>(block1.begin() + 48, block1.end()), std::vector<uint8_t>(208, 0));
}

TEST_F(ZqArrayFlashIOStreamTest, ReadModeNeverWrites) {
  Write("settings");
  const int erases = mFlash.erases;
  const int writes = mFlash.writes;
  auto stream = Open(ZqStream::Mode::Read);
  EXPECT_EQ(ReadAll(stream), "settings");
  EXPECT_THROW(stream->Write("x", 1), std::exception);
  stream->Close();
  EXPECT_EQ(mFlash.erases, erases);
  EXPECT_EQ(mFlash.writes, writes);
}

TEST_F(ZqArrayFlashIOStreamTest, ReadWriteRewritesOnlyChangedContent) {
  Write("settings");
  const int erases = mFlash.erases;
  {
    auto unchanged = Open(ZqStream::Mode::ReadWrite);
    // The destructor runs at the end of this scope too, so neither it nor Close() may erase for
    // unchanged content.
    unchanged->Close();
  }
  EXPECT_EQ(mFlash.erases, erases);

  auto stream = Open(ZqStream::Mode::ReadWrite);
  stream->SetWritePosition(stream->Length());
  stream->Write("+more", 5);
  stream->Close();
  EXPECT_EQ(mFlash.erases, erases + 1);
  stream->Close();  // nothing changed since
  EXPECT_EQ(mFlash.erases, erases + 1);
  EXPECT_EQ(ReadAll(Open(ZqStream::Mode::Read)), "settings+more");
}

// Close() passes a write error on to the caller, but the destructor has to log it instead: an
// exception leaving a destructor ends the program. The failure set for block 0 stays in force for
// both streams below.
TEST_F(ZqArrayFlashIOStreamTest, DestructorClosesAndSwallowsErrors) {
  {
    auto stream = Open(ZqStream::Mode::ReadWriteTruncate);
    stream->Write("abc", 3);
  }
  EXPECT_EQ(ReadAll(Open(ZqStream::Mode::Read)), "abc");

  ZqLogCapture log;
  mFlash.FailWriteOf(kSector, 0);
  {
    auto stream = Open(ZqStream::Mode::ReadWriteTruncate);
    stream->Write("def", 3);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream->Close(); }), "flash write failed: sector 4 block 0");
  }
  {
    auto stream = Open(ZqStream::Mode::ReadWriteTruncate);
    stream->Write("ghi", 3);
  }  // must not throw
  EXPECT_EQ(log.Count("ZqArrayFlashIOStream: sector 4 not written: flash write failed"), 1u);
}

// If a stream opened for writing came up empty after a failed read, closing it could replace the
// stored content with almost nothing. ReadWrite therefore refuses to open, while Read logs the
// error and gives an empty stream.
TEST_F(ZqArrayFlashIOStreamTest, FailedFirstReadNeverLeadsToAnErase) {
  Write("precious");
  mFlash.FailReadOf(kSector, 0);
  const int erases = mFlash.erases;
  {
    ZqLogCapture log;
    auto stream = Open(ZqStream::Mode::Read);
    EXPECT_EQ(stream->Length(), 0);
    EXPECT_EQ(log.Count("ZqArrayFlashIOStream: content of sector 4 not read: flash read failed"), 1u);
  }
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Open(ZqStream::Mode::ReadWrite); }),
            "ZqArrayFlashIOStream: content of sector 4 not read: flash read failed: sector 4 block 0");
  EXPECT_EQ(mFlash.erases, erases);
}

TEST_F(ZqArrayFlashIOStreamTest, StoredLengthIsCheckedAgainstTheSector) {
  struct Case {
    const char* name;
    uint32_t length;
    bool fits;
  };
  // The capacity is 4 * 256 - 4 = 1020, so 1021 is refused and 1020 accepted. The stored content
  // is cut to 1020 bytes, so that just the length in front of it is wrong.
  const Case cases[] = {
      {"erased flash", 0xFFFFFFFFu, false},
      {"one byte too many", kBlocks * kBlockSize - 3, false},
      {"whole sector", kBlocks * kBlockSize - 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mFlash.StoreLengthPrefixed(kSector, Content(std::min<uint32_t>(c.length, kBlocks * kBlockSize - 4)), c.length);
    const int reads = mFlash.reads;
    if (c.fits) {
      EXPECT_EQ(Open(ZqStream::Mode::Read)->Length(), c.length);
      continue;
    }
    ZqLogCapture log;
    EXPECT_EQ(Open(ZqStream::Mode::Read)->Length(), 0);
    EXPECT_EQ(mFlash.reads, reads + 1);  // nothing past the sector is asked for
    EXPECT_EQ(log.Count("exceeds the sector's capacity of 1020 bytes"), 1u);
    EXPECT_THROW(Open(ZqStream::Mode::ReadWrite), std::runtime_error);
  }
}

// Write() accepts the 1021 bytes; the size is checked in Close(), and that has to happen before
// the erase, or the old content would be gone without a replacement.
TEST_F(ZqArrayFlashIOStreamTest, RefusesContentLargerThanTheSectorBeforeErasing) {
  Write("old");
  const int erases = mFlash.erases;
  auto stream = Open(ZqStream::Mode::ReadWriteTruncate);
  const std::string content = Content(kBlocks * kBlockSize - 3);
  stream->Write(content.data(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream->Close(); }),
            "ZqArrayFlashIOStream: content of 1021 bytes does not fit sector 4");
  EXPECT_EQ(mFlash.erases, erases);
  EXPECT_EQ(ReadAll(Open(ZqStream::Mode::Read)), "old");
}

// 600 + 4 bytes reach into block 2. A failure there throws even in Read mode, unlike one in block
// 0, so the caller does not get cut-off content.
TEST_F(ZqArrayFlashIOStreamTest, LaterReadErrorsReachTheCaller) {
  Write(Content(600));
  mFlash.FailReadOf(kSector, 2);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Open(ZqStream::Mode::Read); }),
            "flash read failed: sector 4 block 2");
}

TEST_F(ZqArrayFlashIOStreamTest, CreateModeStartsEmptyWithoutReading) {
  Write("old");
  const int reads = mFlash.reads;
  auto stream = Open(ZqStream::Mode::ReadWriteTruncate);
  EXPECT_EQ(stream->Length(), 0);
  EXPECT_EQ(mFlash.reads, reads);
  // Nothing was written to the stream, yet closing it must store the empty content over the old
  // one.
  stream->Close();
  EXPECT_EQ(ReadAll(Open(ZqStream::Mode::Read)), "");
}

}  // namespace zq_array_flash_iostream_test
