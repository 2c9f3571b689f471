/*
 * Writes, reads, overwrites, moves and converts streams that ZqSlicedFileIoStream keeps as a
 * directory of slice files. The tests look at each result twice, through the stream and through
 * the files themselves, whose names carry the start and size of the slice and whose contents
 * joined in name order must equal the stream. Most positions are picked to fall on or next to a
 * slice border, where one call has to touch two files. Bytes count towards Length only after they
 * have left the buffer of the open slice, so checks on length or files come after Sync or Close.
 */
#include "support/ZqErrorText.h"
#include "support/ZqStreamTestData.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqSlicedFileIoStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_sliced_file_io_stream_test {

namespace fs = std::filesystem;

namespace {

// Slice names are in hexadecimal: 1000 appears as 3e8, and the third slice starts at 2000, which
// is 7d0.
constexpr int64_t kSlice = 1000;

std::vector<std::string> SortedNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The slice files of the folder, concatenated in name order.
std::string Concatenated(const fs::path& folder) {
  // The start comes first in each name and is padded to 16 digits, so name order is also stream
  // order.
  std::string all;
  for (const auto& name : SortedNames(folder)) all += ZqTestTempFolder::ReadFile(folder / name);
  return all;
}

// Writes 2.5 slices into a fresh directory and closes it.
std::string WriteTwoAndAHalfSlices(const fs::path& path) {
  const std::string data = zqtest::RandomBytes(2 * kSlice + kSlice / 2, 1);
  auto stream = ZqSlicedFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate, kSlice);
  stream->Write(data.data(), static_cast<int64_t>(data.size()));
  stream->Close();
  return data;
}

// A directory written with 2.5 slices of random bytes.
class ZqWrittenSlicesTest : public ::testing::Test {
 protected:
  // The order of these members matters: mPath is built from mFolder, and the initializer of mData
  // writes the slices to mPath. Members are destroyed in reverse, so the folder goes last.
  ZqTestTempFolder mFolder;
  const fs::path mPath = mFolder / "rec.zqls";
  const std::string mData = WriteTwoAndAHalfSlices(mPath);
};

TEST(ZqSlicedFileIoStreamTest, NamesSlicesByStartAndSize) {
  // The name is start, dash and size, each as 16 hexadecimal digits; 1 << 20 is 100000 in
  // hexadecimal.
  EXPECT_EQ(ZqSlicedFileIoStream::Slice(0, 1 << 20).GetFileName(), "0000000000000000-0000000000100000.zqpart");
  EXPECT_EQ(ZqSlicedFileIoStream::Slice(1 << 20, 1 << 20).GetFileName(), "0000000000100000-0000000000100000.zqpart");
  // Parsing accepts capital and small hexadecimal digits, even mixed within one number.
  const ZqSlicedFileIoStream::Slice upper("00000000000000AB-00000000000000Ff.zqpart");
  EXPECT_EQ(upper.start, 0xab);
  EXPECT_EQ(upper.size, 0xff);
  // In turn: a size of 14 digits instead of 16, a character that is not hexadecimal, and a size of
  // zero.
  for (const std::string name : {"0000000000000000-00000000000010.zqpart", "x000000000000000-0000000000001000.zqpart",
                                 "0000000000000000-0000000000000000.zqpart"}) {
    EXPECT_EQ(ZqErrorText([&] { ZqSlicedFileIoStream::Slice slice(name); }),
              "ZqSlicedFileIoStream::Slice::Slice(const std::string &): Invalid slice name: " + name)
        << name;
  }
}

TEST(ZqSlicedFileIoStreamTest, WritesSlicesThatConcatenateToTheStream) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "rec.zqls";
  const std::string data = zqtest::RandomBytes(2 * kSlice + kSlice / 2, 1);
  auto stream = ZqSlicedFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate, kSlice);
  ASSERT_TRUE(fs::is_directory(path));
  stream->Write(data.data(), static_cast<int64_t>(data.size()));
  // Without Sync the bytes still buffered in the open slice would be missing from Length.
  stream->Sync();
  EXPECT_EQ(stream->Length(), 2 * kSlice + kSlice / 2);
  EXPECT_EQ(stream->GetId(), path.string() + " [3 slices]");
  EXPECT_EQ(SortedNames(path), (std::vector<std::string>{"0000000000000000-00000000000003e8.zqpart",
                                                         "00000000000003e8-00000000000003e8.zqpart",
                                                         "00000000000007d0-00000000000003e8.zqpart"}));
  stream->Close();
  // The name of the last slice gives the full slice size, but its file holds just the 500 bytes
  // written. A reader therefore cannot take the length of the stream from the names alone.
  EXPECT_EQ(fs::file_size(path / "0000000000000000-00000000000003e8.zqpart"), uint64_t(kSlice));
  EXPECT_EQ(fs::file_size(path / "00000000000007d0-00000000000003e8.zqpart"), uint64_t(kSlice / 2));
  EXPECT_EQ(Concatenated(path), data);
}

TEST_F(ZqWrittenSlicesTest, ReaderFindsSliceSizeAndCrossesSliceBorders) {
  // No slice size is passed here; the reader takes it from the slices it finds.
  auto stream = ZqSlicedFileIoStream::Open(mPath, ZqStream::Mode::Read);
  EXPECT_EQ(stream->GetSliceSize(), kSlice);
  EXPECT_EQ(stream->SliceCount(), 3u);
  EXPECT_EQ(stream->Length(), static_cast<int64_t>(mData.size()));
  // The 20 bytes from 990 to 1010 come half from the first slice and half from the second.
  stream->SetReadPosition(kSlice - 10);
  EXPECT_EQ(zqtest::ReadString(*stream, 20), mData.substr(kSlice - 10, 20));
  EXPECT_EQ(stream->GetReadPosition(), kSlice + 10);
  // Many reads of odd sizes give back the whole stream.
  stream->SetReadPosition(0);
  std::string all;
  while (all.size() < mData.size()) {
    // 333 does not divide 1000, so pieces cross the borders: the fourth covers 999 to 1332, the
    // seventh 1998 to 2331. The min cuts the last piece to the 169 bytes left, as a full one would
    // run past the end.
    const int64_t piece = std::min<int64_t>(333, static_cast<int64_t>(mData.size() - all.size()));
    all += zqtest::ReadString(*stream, piece);
  }
  EXPECT_EQ(all, mData);
  EXPECT_TRUE(stream->HasReachedEndOfStream());
}

TEST_F(ZqWrittenSlicesTest, ReadPastTheEndReportsTheBytesOfTheWholeCall) {
  auto stream = ZqSlicedFileIoStream::Open(mPath, ZqStream::Mode::Read);
  // From 1900 there are 600 bytes left, 100 in the second slice and 500 in the third. The
  // exception must report 600 for the whole call and not the 500 of the last slice.
  stream->SetReadPosition(kSlice + 900);
  std::string buffer(2000, '\0');
  try {
    stream->Read(buffer.data(), 2000);
    FAIL() << "no end of stream";
  } catch (const ZqEndOfStreamException& e) {
    EXPECT_EQ(e.GetBytesRead(), 600);
    EXPECT_EQ(std::string(e.what()), mPath.string() + " [3 slices]: End of stream reached");
  }
  EXPECT_EQ(buffer.substr(0, 600), mData.substr(kSlice + 900));
  EXPECT_EQ(stream->GetReadPosition(), static_cast<int64_t>(mData.size()));
  // Setting a read position past the end is accepted; only the read that follows throws.
  stream->SetReadPosition(10 * kSlice);
  char byte;
  EXPECT_THROW(stream->Read(&byte, 1), ZqEndOfStreamException);
}

TEST_F(ZqWrittenSlicesTest, TruncatingOpenRemovesOldSlicesAndReaderNeedsTheDirectory) {
  auto stream = ZqSlicedFileIoStream::Open(mPath, ZqStream::Mode::ReadWriteTruncate);
  EXPECT_EQ(stream->SliceCount(), 0u);
  EXPECT_EQ(stream->Length(), 0);
  // Listing the names also shows that the directory itself survived, since directory_iterator
  // throws for a missing one.
  EXPECT_TRUE(SortedNames(mPath).empty());

  const fs::path missing = mFolder / "missing.zqls";
  // The reading mode does not create a missing directory, and the id in the message counts no
  // slices.
  EXPECT_EQ(ZqErrorText([&] { ZqSlicedFileIoStream::Open(missing, ZqStream::Mode::Read); }),
            missing.string() + " [0 slices]: File not found");
}

TEST(ZqSlicedFileIoStreamTest, RefusesBadModesAndNonUniformSlices) {
  ZqTestTempFolder folder;
  EXPECT_EQ(ZqErrorText([&] { ZqSlicedFileIoStream::Open(folder / "a", ZqStream::Mode::ReadAppend); }),
            "ZqSlicedFileIoStream::ZqSlicedFileIoStream(const std::filesystem::path &, ZqIoStream::Mode): "
            "Invalid mode 4");
  const fs::path path = folder / "mixed";
  fs::create_directory(path);
  // The names state sizes of 16 and 32 bytes. A stream has one slice size for all of its slices,
  // so opening this directory fails.
  ZqTestTempFolder::WriteFile(path / "0000000000000000-0000000000000010.zqpart", std::string(16, 'a'));
  ZqTestTempFolder::WriteFile(path / "0000000000000010-0000000000000020.zqpart", "b");
  EXPECT_EQ(ZqErrorText([&] { ZqSlicedFileIoStream::Open(path, ZqStream::Mode::Read); }),
            "ZqSlicedFileIoStream::ZqSlicedFileIoStream(const std::filesystem::path &, ZqIoStream::Mode): "
            "Invalid non-uinform slices size not supported.");
}

TEST(ZqSlicedFileIoStreamTest, SliceSizeIsFixedOnceWritingStartsOrSlicesExist) {
  ZqTestTempFolder folder;
  auto stream = ZqSlicedFileIoStream::Open(folder / "a", ZqStream::Mode::ReadWriteTruncate);
  // The default slice size is 2^32 - 1, which needs a 64-bit integer.
  EXPECT_EQ(stream->GetSliceSize(), 4294967295);
  // The size may still change because nothing has been written; after the write of "x" it may not.
  stream->SetSliceSize(64);
  EXPECT_THROW(stream->SetSliceSize(0), std::invalid_argument);
  stream->Write("x", 1);
  EXPECT_EQ(ZqErrorText([&] { stream->SetSliceSize(128); }),
            "void ZqSlicedFileIoStream::SetSliceSize(int64_t): Cannot change slice size after writing has started.");
  stream->Close();
  // With slices on disk, passing a size is refused even when it equals the 64 they were written
  // with.
  EXPECT_EQ(ZqErrorText([&] { ZqSlicedFileIoStream::Open(folder / "a", ZqStream::Mode::ReadWrite, 64); }),
            "void ZqSlicedFileIoStream::SetSliceSize(int64_t): Cannot change slice size for existing file.");
}

TEST(ZqSlicedFileIoStreamTest, OverwritesAcrossASliceBorderAndAppendsAtTheEnd) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "rec.zqls";
  std::string expected = zqtest::RandomBytes(2 * kSlice, 1);
  auto stream = ZqSlicedFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate, kSlice);
  stream->Write(expected.data(), 2 * kSlice);
  EXPECT_EQ(ZqErrorText([&] { stream->SetWritePosition(-1); }),
            path.string() + " [2 slices]: Position -1 is before stream start");
  // The ten bytes from 995 to 1005 overwrite the last five of the first slice and the first five
  // of the second.
  stream->SetWritePosition(kSlice - 5);
  stream->Write("0123456789", 10);
  expected.replace(kSlice - 5, 10, "0123456789");
  // Position 2000 is exactly the end of the second slice, so this write starts a third one.
  stream->SetWritePosition(2 * kSlice);
  stream->Write("tail", 4);
  expected += "tail";
  EXPECT_EQ(stream->SliceCount(), 3u);
  // Two slices past the end cannot be reached without a gap.
  stream->SetWritePosition(5 * kSlice);
  EXPECT_THROW(stream->Write("x", 1), ZqIoException);
  stream->Close();
  EXPECT_EQ(Concatenated(path), expected);
  EXPECT_TRUE(fs::exists(path / "00000000000007d0-00000000000003e8.zqpart"));
}

TEST_F(ZqWrittenSlicesTest, ReadWriteModeKeepsSlicesAndCannotGrowNewOnes) {
  std::string data = mData;
  auto stream = ZqSlicedFileIoStream::Open(mPath, ZqStream::Mode::ReadWrite);
  stream->SetWritePosition(10);
  stream->Write("abc", 3);
  data.replace(10, 3, "abc");
  // Position 3000 lies beyond the third slice and would need a fourth, which this mode does not
  // create. The write throws and the slice count stays at 3.
  stream->SetWritePosition(3 * kSlice);
  EXPECT_THROW(stream->Write("x", 1), ZqIoException);
  EXPECT_EQ(stream->SliceCount(), 3u);
  stream->Close();
  EXPECT_EQ(Concatenated(mPath), data);
}

TEST_F(ZqWrittenSlicesTest, MapsACopyWithoutMovingTheReadPosition) {
  auto stream = ZqSlicedFileIoStream::Open(mPath, ZqStream::Mode::Read);
  stream->SetReadPosition(17);
  // The caller owns the returned raw pointer, hence the unique_ptr. The six bytes from 997 to 1003
  // come from two files, three from each.
  std::unique_ptr<ZqDataBlock> block(stream->MapAsDataBlock(kSlice - 3, 6, true));
  EXPECT_EQ(std::string(static_cast<const char*>(block->Data()), 6), mData.substr(kSlice - 3, 6));
  EXPECT_EQ(stream->GetReadPosition(), 17);
  EXPECT_EQ(ZqErrorText([&] { stream->MapAsDataBlock(0, 1, false); }),
            "virtual ZqDataBlock *ZqSlicedFileIoStream::MapAsDataBlock(int64_t, int64_t, bool): "
            "writable mapped block not implemented");
}

TEST(ZqSlicedFileIoStreamTest, LengthCountsOnlyWhatReachedTheSliceFiles) {
  ZqTestTempFolder folder;
  auto stream = ZqSlicedFileIoStream::Open(folder / "a", ZqStream::Mode::ReadWriteTruncate, kSlice);
  stream->Write("0123456789", 10);
  EXPECT_EQ(stream->Length(), 0);  // still in the open slice's buffer
  stream->Sync();
  EXPECT_EQ(stream->Length(), 10);
}

TEST(ZqSlicedFileIoStreamTest, CloseMovesTheDirectoryToItsFinalPath) {
  ZqTestTempFolder folder;
  const fs::path working = folder / "rec.tmp";
  const fs::path final = folder / "rec.zqls";
  // The stream works in the first path, and Close renames the directory to the second one.
  auto stream = ZqSlicedFileIoStream::Open(working, final, ZqStream::Mode::ReadWriteTruncate, kSlice, true);
  stream->Write("abc", 3);
  stream->Close();
  EXPECT_FALSE(fs::exists(working));
  EXPECT_EQ(Concatenated(final), "abc");
  EXPECT_THROW(stream->Write("x", 1), ZqStreamClosedException);
  EXPECT_EQ(ZqErrorText([&] { stream->SetFinalPath(folder / "x", false); }),
            "virtual void ZqSlicedFileIoStream::SetFinalPath(const std::filesystem::path &, bool): "
            "Can only be called on an open stream.");

  // The parent of this final path does not exist, so the move must fail. Close reports that by
  // throwing, and the data stays in the working directory.
  auto blocked = ZqSlicedFileIoStream::Open(folder / "b.tmp", folder / "no/such/folder",
                                            ZqStream::Mode::ReadWriteTruncate, kSlice, false);
  EXPECT_EQ(ZqErrorText([&] { blocked->Close(); }), "virtual void ZqSlicedFileIoStream::Close(): Failed to move file " +
                                                        (folder / "b.tmp").string() + " to final path " +
                                                        (folder / "no/such/folder").string());
  EXPECT_TRUE(fs::is_directory(folder / "b.tmp"));
}

TEST(ZqSlicedFileIoStreamTest, ConvertsAFileOfAtMostOneSlice) {
  ZqTestTempFolder folder;
  const fs::path file = folder / "plain.bin";
  // A file of exactly one slice is the largest that can be converted. Its path then names a
  // directory with that one slice in it.
  ZqTestTempFolder::WriteFile(file, std::string(kSlice, 'p'));
  ZqSlicedFileIoStream::ConvertToSliced(file, kSlice);
  ASSERT_TRUE(fs::is_directory(file));
  EXPECT_EQ(SortedNames(file), std::vector<std::string>{"0000000000000000-00000000000003e8.zqpart"});
  // The name used during the conversion must be gone once it has succeeded.
  EXPECT_FALSE(fs::exists(folder / "plain.bin.convertTemp"));

  const std::string signature =
      "static void ZqSlicedFileIoStream::ConvertToSliced(const std::filesystem::path &, int64_t)";
  const fs::path large = folder / "large.bin";
  ZqTestTempFolder::WriteFile(large, std::string(kSlice + 1, 'l'));
  struct Case {
    fs::path path;
    std::string message;
  };
  // The second case relies on the conversion above, which turned the path in `file` into a
  // directory. The first file is one byte over the slice size.
  for (const Case& c :
       {Case{large, ": Cannot convert file larger than slicesize "},
        Case{file, ": Path is a directory, expected a file: "}, Case{folder / "none", ": Path does not exist: "}}) {
    EXPECT_EQ(ZqErrorText([&] { ZqSlicedFileIoStream::ConvertToSliced(c.path, kSlice); }),
              signature + c.message + c.path.string());
  }
  // The refused file is still a plain file of its full size.
  EXPECT_EQ(fs::file_size(large), uint64_t(kSlice + 1));
}

}  // namespace

}  // namespace zq_sliced_file_io_stream_test
