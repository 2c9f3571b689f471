// One table of behaviours that every seekable stream of the system keeps.
#include "support/ZqStreamTestData.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_stream_conformance_test {

namespace {

// One row of the table: a way to open the stream, and flags for the points where the kinds may
// differ. A test whose outcome depends on the kind branches on a flag, so a new kind needs just a
// new row.
struct StreamKind {
  std::string name;
  // Opens a stream whose initial content (before the mode applies) is `content`.
  std::function<std::shared_ptr<ZqIoStream>(const ZqTestTempFolder&, ZqStream::Mode, const std::string&)> open;
  // If false, a negative position is accepted and the next read throws the end-of-stream exception
  // instead.
  bool refusesNegativePositions;
  // If false, Close has no effect on later calls and the stream can still be read.
  bool closeEndsStream;
  // Moves its file to the final path on Close; in-memory streams refuse a final path.
  bool movesToFinalPath;
};

// GoogleTest finds this function through the namespace of StreamKind and uses it to print the
// parameter; otherwise it would dump the raw bytes of the struct.
void PrintTo(const StreamKind& kind, std::ostream* out) { *out << kind.name; }

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  // The letters repeat after 26 bytes: index 25 is 'z', 26 is 'a' again and 30 is 'e'.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

std::shared_ptr<ZqIoStream> OpenFile(const ZqTestTempFolder& folder, ZqStream::Mode mode, const std::string& content) {
  const auto path = folder / "stream.bin";
  // The file gets its content before it is opened, so that each mode meets an existing file.
  // FinalPathMove relies on the name stream.bin.
  ZqTestTempFolder::WriteFile(path, content);
  return ZqFileIoStream::Open(path, mode);
}

std::shared_ptr<ZqIoStream> OpenMemory(const ZqTestTempFolder&, ZqStream::Mode mode, const std::string& content) {
  return ZqBufferIoStream::Open(ZqHeapDataBlock::CreateFromString(content), mode);
}

// The same bytes spread over blocks of 7 bytes (and one empty block), so every transfer
// crosses block boundaries.
std::shared_ptr<ZqIoStream> OpenChunkedMemory(const ZqTestTempFolder&, ZqStream::Mode mode,
                                              const std::string& content) {
  // substr(0, 7) is valid for shorter and for empty content too; it then returns what there is.
  auto stream = ZqBufferIoStream::Open(ZqHeapDataBlock::CreateFromString(content.substr(0, 7)), mode);
  // A truncating open has to start empty, and appended blocks would bring the old content back.
  if (mode != ZqStream::Mode::ReadWriteTruncate) {
    stream->AppendData(ZqHeapDataBlock::Create(0));
    // "0123456789" becomes the blocks "0123456", an empty one and "789".
    for (size_t i = 7; i < content.size(); i += 7) {
      stream->AppendData(ZqHeapDataBlock::CreateFromString(content.substr(i, 7)));
    }
  }
  return stream;
}

bool StartsWithId(const std::exception& e, const ZqStream& stream) {
  // With start position 0, rfind can match only at the beginning of the text, which makes this a
  // prefix test.
  return std::string(e.what()).rfind(stream.GetId() + ": ", 0) == 0;
}

// GoogleTest builds a new fixture for each test, so each has a folder of its own. The streams are
// locals of the test bodies and are released before the folder is.
class ZqStreamConformanceTest : public ::testing::TestWithParam<StreamKind> {
 protected:
  std::shared_ptr<ZqIoStream> Open(ZqStream::Mode mode, const std::string& content = "") {
    return GetParam().open(mFolder, mode, content);
  }
  ZqTestTempFolder mFolder;
};

TEST_P(ZqStreamConformanceTest, ReadsAndWritesAtIndependentPositions) {
  auto stream = Open(ZqStream::Mode::ReadWriteTruncate, "old content");
  EXPECT_EQ(stream->Length(), 0);
  const std::string data = Pattern(200);
  // The write moves the write position to 200 and leaves the read position at 0; a stream with one
  // shared position would fail the next checks.
  stream->Write(data.data(), 200);
  EXPECT_EQ(stream->GetWritePosition(), 200);
  EXPECT_EQ(stream->GetReadPosition(), 0);
  EXPECT_EQ(zqtest::ReadString(*stream, 10), data.substr(0, 10));
  stream->Write("XYZ", 3);
  EXPECT_EQ(stream->GetWritePosition(), 203);
  EXPECT_EQ(zqtest::ReadString(*stream, 5), data.substr(10, 5));
  EXPECT_EQ(stream->Length(), 203);
  // 10 + 5 bytes have been read, so an offset of 185 leads to position 200, where "XYZ" begins.
  stream->OffsetReadPosition(200 - 15);
  EXPECT_EQ(zqtest::ReadString(*stream, 3), "XYZ");
  EXPECT_TRUE(stream->HasReachedEndOfStream());
  EXPECT_TRUE(stream->IsSeekable());
}

TEST_P(ZqStreamConformanceTest, OverwritesInsideAndExtendsAtTheEnd) {
  auto stream = Open(ZqStream::Mode::ReadWrite, "0123456789");
  stream->SetWritePosition(8);
  // From position 8 of 10, two bytes overwrite "89" and three extend the stream to 13.
  stream->Write("abcde", 5);
  EXPECT_EQ(stream->Length(), 13);
  EXPECT_EQ(zqtest::ReadString(*stream, 13), "01234567abcde");
  // The write position is 13 at this point, so the offset returns it to the very start.
  stream->OffsetWritePosition(-13);
  stream->Write("Z", 1);
  stream->SetReadPosition(0);
  EXPECT_EQ(zqtest::ReadString(*stream, 2), "Z1");
}

TEST_P(ZqStreamConformanceTest, ReadAcrossTheEndDeliversWhatExists) {
  const std::string content = Pattern(100);
  auto stream = Open(ZqStream::Mode::Read, content);
  EXPECT_EQ(stream->Length(), 100);
  // Five bytes are left for a read of ten. They are delivered before the exception, which reports
  // their number, and the position stops at the end.
  stream->SetReadPosition(95);
  std::string buffer(10, '\0');
  try {
    stream->Read(buffer.data(), 10);
    FAIL() << "no end of stream";
  } catch (const ZqEndOfStreamException& e) {
    EXPECT_EQ(e.GetBytesRead(), 5);
    EXPECT_TRUE(StartsWithId(e, *stream)) << e.what();
    EXPECT_EQ(std::string(e.what()), stream->GetId() + ": End of stream reached");
  }
  EXPECT_EQ(buffer.substr(0, 5), content.substr(95));
  EXPECT_EQ(stream->GetReadPosition(), 100);
  EXPECT_TRUE(stream->HasReachedEndOfStream());
  // A read of zero bytes does not throw, even at the end of the stream.
  stream->Read(buffer.data(), 0);  // nothing to read, nothing wanted

  // A position far past the end can be set; the read there throws and reports 0 bytes.
  stream->SetReadPosition(1000);
  try {
    stream->Read(buffer.data(), 1);
    FAIL() << "no end of stream";
  } catch (const ZqEndOfStreamException& e) {
    EXPECT_EQ(e.GetBytesRead(), 0);
  }
}

TEST_P(ZqStreamConformanceTest, ReadOnlyModeRefusesWrites) {
  auto stream = Open(ZqStream::Mode::Read, "abc");
  try {
    stream->Write("x", 1);
    FAIL() << "write accepted";
  } catch (const ZqIoException& e) {
    EXPECT_TRUE(StartsWithId(e, *stream)) << e.what();
  }
  // The refused write changed neither the content nor the read position.
  EXPECT_EQ(zqtest::ReadString(*stream, 3), "abc");
}

TEST_P(ZqStreamConformanceTest, RefusesNegativeTransferSizes) {
  auto stream = Open(ZqStream::Mode::ReadWrite, "abc");
  char byte = 0;
  // Wrapping both calls in functions lets the read and the write share the same checks.
  for (const auto& transfer :
       std::vector<std::function<void()>>{[&] { stream->Read(&byte, -1); }, [&] { stream->Write(&byte, -1); }}) {
    try {
      transfer();
      FAIL() << "negative size accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), stream->GetId() + ": Negative size -1");
    }
  }
  // A negative size is refused before a position moves, so the whole content can still be read
  // from the start.
  EXPECT_EQ(stream->GetReadPosition(), 0);
  EXPECT_EQ(zqtest::ReadString(*stream, 3), "abc");
}

TEST_P(ZqStreamConformanceTest, MapsACopyAndKeepsPositions) {
  auto stream = Open(ZqStream::Mode::ReadWrite, "0123456789");
  stream->SetReadPosition(2);
  stream->SetWritePosition(4);
  // The caller has to free the mapped block, so a unique_ptr takes the raw pointer.
  std::unique_ptr<ZqDataBlock> block(stream->MapAsDataBlock(3, 5, true));
  ASSERT_EQ(block->Size(), 5u);
  EXPECT_EQ(std::string(static_cast<const char*>(block->Data()), 5), "34567");
  // This overwrites bytes 4 to 7, part of the mapped range. The block keeps "34567", which proves
  // it is a copy, while the stream reads "23x" from position 2.
  stream->Write("xxxx", 4);
  EXPECT_EQ(std::string(static_cast<const char*>(block->Data()), 5), "34567");
  EXPECT_EQ(stream->GetReadPosition(), 2);
  EXPECT_EQ(stream->GetWritePosition(), 8);
  EXPECT_EQ(zqtest::ReadString(*stream, 3), "23x");
  // The delete frees the block in case the call returns one after all, so a failing test does not
  // leak.
  EXPECT_ANY_THROW(delete stream->MapAsDataBlock(0, 2, false));
  // 8 + 5 = 13 is more than the 10 bytes there are; a mapping is not shortened to what exists.
  EXPECT_THROW(delete stream->MapAsDataBlock(8, 5, true), ZqEndOfStreamException);
}

TEST_P(ZqStreamConformanceTest, NegativePositions) {
  auto stream = Open(ZqStream::Mode::ReadWrite, "abc");
  stream->SetReadPosition(1);
  if (GetParam().refusesNegativePositions) {
    try {
      stream->SetReadPosition(-5);
      FAIL() << "negative position accepted";
    } catch (const ZqPositionBeforeStreamStartException& e) {
      EXPECT_EQ(std::string(e.what()), stream->GetId() + ": Position -5 is before stream start");
    }
    // From position 1, an offset of -2 would lead to -1. Neither this nor the other refused calls
    // move a position.
    EXPECT_THROW(stream->OffsetReadPosition(-2), ZqPositionBeforeStreamStartException);
    EXPECT_THROW(stream->SetWritePosition(-1), ZqPositionBeforeStreamStartException);
    EXPECT_EQ(stream->GetReadPosition(), 1);
    EXPECT_EQ(stream->GetWritePosition(), 0);
  } else {
    stream->SetReadPosition(-5);
    char byte = 0;
    EXPECT_THROW(stream->Read(&byte, 1), ZqEndOfStreamException);
  }
}

TEST_P(ZqStreamConformanceTest, ClosedStreams) {
  auto stream = Open(ZqStream::Mode::ReadWrite, "abc");
  stream->Close();
  // Closing twice is allowed for all kinds.
  stream->Close();
  if (!GetParam().closeEndsStream) {
    EXPECT_EQ(zqtest::ReadString(*stream, 3), "abc");
    return;
  }
  char byte = 0;
  EXPECT_THROW(stream->Read(&byte, 1), ZqStreamClosedException);
  EXPECT_THROW(stream->Write(&byte, 1), ZqStreamClosedException);
  EXPECT_THROW(stream->Length(), ZqStreamClosedException);
  EXPECT_THROW(stream->GetReadPosition(), ZqStreamClosedException);
  EXPECT_THROW(stream->SetWritePosition(0), ZqStreamClosedException);
  EXPECT_THROW(stream->Sync(), ZqStreamClosedException);
  EXPECT_THROW(stream->MapAsDataBlock(0, 1, true), ZqStreamClosedException);
  try {
    stream->HasReachedEndOfStream();
    FAIL();
  } catch (const ZqStreamClosedException& e) {
    // GetId still works on a closed stream, which the message depends on; IsSeekable below does
    // too.
    EXPECT_EQ(std::string(e.what()), stream->GetId() + ": Stream is closed");
  }
  EXPECT_TRUE(stream->IsSeekable());
}

TEST_P(ZqStreamConformanceTest, FinalPathMove) {
  const auto finalPath = mFolder / "final.bin";
  auto stream = Open(ZqStream::Mode::ReadWriteTruncate);
  stream->Write("complete", 8);
  if (!GetParam().movesToFinalPath) {
    // Refusing the final path must not harm the stream: the bytes written before are read back
    // next.
    EXPECT_THROW(stream->SetFinalPath(finalPath, true), std::runtime_error);
    EXPECT_EQ(zqtest::ReadString(*stream, 8), "complete");
    return;
  }
  // This only records the path. The file moves on Close, so nobody finds an unfinished file under
  // the final name.
  stream->SetFinalPath(finalPath, true);
  EXPECT_FALSE(std::filesystem::exists(finalPath));
  stream->Close();
  EXPECT_EQ(ZqTestTempFolder::ReadFile(finalPath), "complete");
  EXPECT_FALSE(std::filesystem::exists(mFolder / "stream.bin"));
}

// The flags follow the field order of StreamKind: negative positions, closing, final path. The
// last argument turns the name into the test suffix, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Streams, ZqStreamConformanceTest,
                         ::testing::Values(StreamKind{"File", OpenFile, true, true, true},
                                           StreamKind{"Memory", OpenMemory, false, false, false},
                                           StreamKind{"ChunkedMemory", OpenChunkedMemory, false, false, false}),
                         [](const ::testing::TestParamInfo<StreamKind>& info) { return info.param.name; });

}  // namespace

}  // namespace zq_stream_conformance_test
