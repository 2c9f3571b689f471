/*
 * Checks the in-memory streams and data blocks byte by byte. The ZqBufferIoStream tests look at
 * the stream and at the caller's block side by side, which shows when the two share bytes and when
 * they do not: a read-only stream hands out windows into its block, a writable one hands out
 * copies. The other tests cover an output stream bound to a block of fixed size, a stream that
 * only counts what is written, and a block that wraps a container.
 */
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqContainerDataBlock.h>
#include <zqf/io/ZqFixedSizeBufferOutputStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqOutputStreamWriteByteCounter.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_memory_streams_test {

namespace {

using zqtest::BytesOf;

TEST(ZqBufferIoStreamTest, TruncatingLeavesTheGivenBlockAlone) {
  auto block = ZqHeapDataBlock::CreateFromString(std::string(100, 'q'));
  auto stream = ZqBufferIoStream::Open(block, ZqStream::Mode::ReadWriteTruncate);
  EXPECT_EQ(stream->Length(), 0);
  // Truncation detaches the stream from the block, so this write must not show up in the caller's
  // 100 bytes.
  stream->Write("abc", 3);
  EXPECT_EQ(BytesOf(*block), std::string(100, 'q'));
}

TEST(ZqBufferIoStreamTest, WritesChangeTheCallersBlockAndAppendNewBlocks) {
  auto block = ZqHeapDataBlock::CreateFromString("0123456789");
  auto stream = ZqBufferIoStream::Open(block, ZqStream::Mode::ReadWrite);
  stream->SetWritePosition(8);
  // From position 8, "ab" goes into the last two bytes of the caller's block and "cde" into
  // storage the stream adds. The block keeps its size of 10 while the stream grows to 13.
  stream->Write("abcde", 5);
  EXPECT_EQ(BytesOf(*block), "01234567ab");
  EXPECT_EQ(stream->Length(), 13);
  EXPECT_EQ(stream->GetContentsAsString(), "01234567abcde");
}

TEST(ZqBufferIoStreamTest, WritePastTheEndLeavesNoGap) {
  auto stream = ZqBufferIoStream::Open(ZqHeapDataBlock::CreateFromString("abc"), ZqStream::Mode::ReadWrite);
  stream->SetReadPosition(3);
  stream->SetWritePosition(10);
  // The stream is 3 bytes long, so the two bytes land at offsets 3 and 4 although the position was
  // 10. The write position still advances from 10 to 12 and thus ends up beyond the length of 5.
  stream->Write("de", 2);
  EXPECT_EQ(stream->GetWritePosition(), 12);
  EXPECT_EQ(stream->Length(), 5);
  EXPECT_EQ(stream->GetContentsAsString(), "abcde");
  // A reader standing at the old end sees the appended bytes.
  char buffer[2];
  stream->Read(buffer, 2);
  EXPECT_EQ(std::string(buffer, 2), "de");
}

TEST(ZqBufferIoStreamTest, ContentsOfPiecewiseWrites) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  stream->Write("a", 1);
  stream->Write("bc", 2);
  stream->Write("def", 3);
  EXPECT_EQ(stream->GetContentsAsString(), "abcdef");
  // GetContents joins the three separate writes into one block of 6 bytes.
  EXPECT_EQ(BytesOf(*stream->GetContents()), "abcdef");
  EXPECT_EQ(stream->GetContents()->Size(), 6u);
}

TEST(ZqBufferIoStreamTest, TextStreamIsReadOnly) {
  auto stream = ZqBufferIoStream::Open(std::string("hello"));
  EXPECT_EQ(stream->Length(), 5);
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { stream->Write("x", 1); }),
            stream->GetId() + ": Tried to write to read-only stream.");
  // The id is the address of the stream object in decimal, so it differs between streams that are
  // alive at the same time.
  EXPECT_EQ(stream->GetId(), "memoryBuffer:" + std::to_string(reinterpret_cast<uintptr_t>(stream.get())));
}

TEST(ZqBufferIoStreamTest, UnsupportedOperations) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream->SetFinalPath("/tmp/x", false); }),
            "virtual void ZqBufferIoStream::SetFinalPath(const std::filesystem::path &, bool) Not supported for "
            "in-memory streams");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream->MapAsDataBlock(0, 1, false); }),
            "MapAsDataBlock writable mapping not supported");
  // These calls have nothing to check in memory; the test passes as long as none of them throws.
  stream->SetCachingDisabled(true);
  stream->SetBufferSize(10);
  stream->Sync();
  stream->Close();
}

TEST(ZqBufferIoStreamTest, AppendAndUpdateSizeKeepPositions) {
  auto first = ZqHeapDataBlock::CreateFromString("abc");
  auto stream = ZqBufferIoStream::Open(first, ZqStream::Mode::ReadWrite);
  char byte = 0;
  stream->Read(&byte, 1);
  stream->AppendData(ZqHeapDataBlock::CreateFromString("def"));
  EXPECT_EQ(stream->Length(), 6);
  EXPECT_EQ(stream->GetReadPosition(), 1);
  char rest[5];
  // The five bytes start in the first block and end in the appended one, so this read crosses the
  // border between them.
  stream->Read(rest, 5);
  EXPECT_EQ(std::string(rest, 5), "bcdef");
}

TEST(ZqBufferIoStreamTest, ReadAsDataBlockSharesBytesOfReadOnlyStreams) {
  std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateFromString("0123456789");
  auto stream = ZqBufferIoStream::Open(block);
  stream->SetReadPosition(2);
  auto window = stream->ReadAsDataBlock(5);
  EXPECT_EQ(BytesOf(*window), "23456");
  // The same address, offset by the read position of 2, proves that the window was not copied.
  EXPECT_EQ(window->Data(), static_cast<const char*>(block->Data()) + 2);
  EXPECT_EQ(stream->GetReadPosition(), 7);
  EXPECT_EQ(stream->ReadAsDataBlock(0)->Size(), 0u);
  try {
    // The read position is 7 of 10, so three bytes are delivered before the end, and the exception
    // reports that number.
    stream->ReadAsDataBlock(1000);
    FAIL();
  } catch (const ZqEndOfStreamException& e) {
    EXPECT_EQ(e.GetBytesRead(), 3);
  }

  // A writable stream may change its blocks later: it hands out copies.
  auto writable = ZqBufferIoStream::Open(ZqHeapDataBlock::CreateFromString("abc"), ZqStream::Mode::ReadWrite);
  // If this were a window into the block, the write of "x" below would turn it into "xbc".
  auto copy = writable->ReadAsDataBlock(3);
  writable->SetWritePosition(0);
  writable->Write("x", 1);
  EXPECT_EQ(BytesOf(*copy), "abc");
}

// In place or not at all: a window when one block of a read-only stream holds the bytes,
// otherwise nothing is read.
TEST(ZqBufferIoStreamTest, ReadInPlaceReadsOnlyWhereOneBlockHoldsTheBytes) {
  std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateFromString("0123456789");
  auto stream = ZqBufferIoStream::Open(block);
  stream->SetReadPosition(3);
  auto window = stream->ReadInPlace(4);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Data(), static_cast<const char*>(block->Data()) + 3);
  EXPECT_EQ(BytesOf(*window), "3456");
  EXPECT_EQ(stream->GetReadPosition(), 7);
  // Only three bytes remain after position 7. A request for four gives null instead of an
  // end-of-stream exception, a request for zero gives null too, and neither moves the position.
  EXPECT_EQ(stream->ReadInPlace(4), nullptr);
  EXPECT_EQ(stream->ReadInPlace(0), nullptr);
  EXPECT_EQ(stream->GetReadPosition(), 7);
  EXPECT_EQ(BytesOf(*stream->ReadInPlace(3)), "789");
  EXPECT_TRUE(stream->HasReachedEndOfStream());

  // One block holds all three bytes here, but the stream is writable, so there is no window and
  // the position stays at 0.
  auto writable = ZqBufferIoStream::Open(ZqHeapDataBlock::CreateFromString("abc"), ZqStream::Mode::ReadWrite);
  EXPECT_EQ(writable->ReadInPlace(3), nullptr);
  EXPECT_EQ(writable->GetReadPosition(), 0);
  auto pieces = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  pieces->AppendData(ZqHeapDataBlock::CreateFromString("ab"));
  pieces->AppendData(ZqHeapDataBlock::CreateFromString("cd"));
  // Three bytes would span both appended blocks, and the stream is writable as well.
  EXPECT_EQ(pieces->ReadInPlace(3), nullptr);
}

TEST(ZqFixedSizeBufferOutputStreamTest, FillsItsBlockAndNoMore) {
  ZqHeapDataBlock block(8, std::nullopt);
  ZqFixedSizeBufferOutputStream stream(block);
  stream.Write("hello", 5);
  // 5 + 3 bytes fill the block of 8 exactly; the next byte is refused and leaves the content as it
  // was.
  stream.Write("abc", 3);
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { stream.Write("x", 1); }),
            "ZqFixedSizeBufferOutputStream: Not enough space in buffer for write");
  EXPECT_EQ(BytesOf(block), "helloabc");
  // The position just after the last byte is valid, 9 is not.
  stream.SetWritePosition(8);
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { stream.SetWritePosition(9); }),
            "ZqFixedSizeBufferOutputStream: Trying to position write cursor after buffer range");
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { stream.SetWritePosition(-1); }),
            "ZqFixedSizeBufferOutputStream: Trying to position write cursor before buffer range");
  // The refused positions left the cursor at 8, so -3 brings it to 5. "XY" then replaces bytes 5
  // and 6, and the "c" at 7 stays.
  stream.OffsetWritePosition(-3);
  stream.Write("XY", 2);
  EXPECT_EQ(BytesOf(block), "helloXYc");
  EXPECT_FALSE(stream.IsSeekable());
}

TEST(ZqOutputStreamWriteByteCounterTest, CountsTheHighestPositionReached) {
  ZqOutputStreamWriteByteCounter counter;
  // The counter uses the size alone, so the data pointer may be null.
  counter.Write(nullptr, 4);
  counter.Write(nullptr, 6);
  counter.SetWritePosition(2);
  counter.Write(nullptr, 3);
  // The first two writes reach 4 + 6 = 10. Going back to 2 and writing 3 ends at 5, which does not
  // raise the highest position.
  EXPECT_EQ(counter.GetBytesWritten(), 10);
  EXPECT_EQ(counter.GetWritePosition(), 5);
  // Positions up to the 10 bytes already counted are allowed, so 11 is one too far.
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { counter.SetWritePosition(11); }),
            "ZqOutputStreamWriteByteCounter: Trying to set write position outside written range");
  // The refused call left the position at 5, so an offset of -6 would give -1.
  EXPECT_EQ(ZqErrorText<ZqIoException>([&] { counter.OffsetWritePosition(-6); }),
            "ZqOutputStreamWriteByteCounter: Write position cannot be negative");
}

TEST(ZqContainerDataBlockTest, SizeIsInBytes) {
  ZqContainerDataBlock<std::vector<uint8_t>> bytes(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(bytes.Size(), 3u);
  ZqContainerDataBlock<std::vector<float>> floats(std::vector<float>{1.0f, 2.0f});
  // Two floats of 4 bytes each: the size is not the element count, and the second value starts at
  // byte offset 4.
  EXPECT_EQ(floats.Size(), 8u);
  float second = 0;
  std::memcpy(&second, static_cast<const char*>(floats.Data()) + 4, 4);
  EXPECT_EQ(second, 2.0f);
}

}  // namespace

}  // namespace zq_memory_streams_test
