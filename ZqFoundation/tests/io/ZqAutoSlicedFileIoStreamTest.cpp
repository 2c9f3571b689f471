#include "support/ZqStreamTestData.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/io/ZqAutoSlicedFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqSlicedFileIoStream.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zq_auto_sliced_file_io_stream_test {

namespace fs = std::filesystem;

namespace {

TEST(ZqAutoSlicedFileIoStreamTest, StaysPlainUpToTheSliceSizeAndConvertsOnTheNextByte) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "stream.bin";
  auto stream = ZqAutoSlicedFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate, 100, false);
  const std::string data = zqtest::RandomBytes(101, 1);
  stream->Write(data.data(), 60);
  stream->Write(data.data() + 60, 40);
  EXPECT_FALSE(stream->IsSliced());
  EXPECT_EQ(stream->Length(), 100);
  EXPECT_EQ(zqtest::ReadString(*stream, 10), data.substr(0, 10));
  stream->Write(data.data() + 100, 1);
  EXPECT_TRUE(stream->IsSliced());
  ASSERT_TRUE(fs::is_directory(path));
  EXPECT_EQ(stream->GetWritePosition(), 101);
  EXPECT_EQ(stream->GetReadPosition(), 10);
  EXPECT_EQ(zqtest::ReadString(*stream, 91), data.substr(10));
  stream->Close();
  EXPECT_EQ(ZqTestTempFolder::ReadFile(path / "0000000000000000-0000000000000064.zqpart"), data.substr(0, 100));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(path / "0000000000000064-0000000000000064.zqpart"), data.substr(100));
}

TEST(ZqAutoSlicedFileIoStreamTest, OpensDirectoriesSlicedAndMissingPathsPlain) {
  ZqTestTempFolder folder;
  const fs::path sliced = folder / "sliced";
  {
    auto writer = ZqSlicedFileIoStream::Open(sliced, ZqStream::Mode::ReadWriteTruncate, 4);
    writer->Write("abcdefghij", 10);
  }
  auto reader = ZqAutoSlicedFileIoStream::Open(sliced, ZqStream::Mode::Read, false);
  EXPECT_TRUE(reader->IsSliced());
  EXPECT_EQ(reader->GetSliceSize(), 4);
  EXPECT_EQ(reader->Length(), 10);
  EXPECT_EQ(zqtest::ReadString(*reader, 10), "abcdefghij");
  EXPECT_EQ(reader->GetId(), sliced.string() + " [3 slices](ZqAutoSlicedFileIoStream)");

  auto plain = ZqAutoSlicedFileIoStream::Open(folder / "plain", ZqStream::Mode::ReadWriteTruncate, false);
  EXPECT_FALSE(plain->IsSliced());
  const std::string id = plain->GetId();
  EXPECT_EQ(id.rfind((folder / "plain").string() + "[", 0), 0u);
  EXPECT_EQ(id.substr(id.size() - 27), "](ZqAutoSlicedFileIoStream)");
  plain->Close();
  EXPECT_EQ(plain->GetId(), (folder / "plain").string() + " Not opened(ZqAutoSlicedFileIoStream)");
  EXPECT_THROW(plain->Length(), ZqStreamClosedException);
}

TEST(ZqAutoSlicedFileIoStreamTest, ForcedSlicedStreamUsesItsSliceSizeFromTheStart) {
  ZqTestTempFolder folder;
  const fs::path path = folder / "forced";
  auto stream = ZqAutoSlicedFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate, 8, true);
  EXPECT_TRUE(stream->IsSliced());
  stream->Write("0123456789", 10);
  stream->Close();
  EXPECT_EQ(ZqTestTempFolder::ReadFile(path / "0000000000000000-0000000000000008.zqpart"), "01234567");
}

TEST(ZqAutoSlicedFileIoStreamTest, FinalPathFollowsEitherForm) {
  ZqTestTempFolder folder;
  // Plain: the file is moved after closing.
  auto plain =
      ZqAutoSlicedFileIoStream::Open(folder / "a.tmp", folder / "a.bin", ZqStream::Mode::ReadWriteTruncate, 100, false);
  plain->Write("plain", 5);
  plain->Close();
  EXPECT_FALSE(fs::exists(folder / "a.tmp"));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(folder / "a.bin"), "plain");

  // Converted: the directory is moved by the sliced stream, with the final path set later.
  auto grown = ZqAutoSlicedFileIoStream::Open(folder / "b.tmp", ZqStream::Mode::ReadWriteTruncate, 4, false);
  grown->Write("0123456789", 10);
  ASSERT_TRUE(grown->IsSliced());
  grown->SetFinalPath(folder / "b.bin", true);
  grown->Close();
  EXPECT_FALSE(fs::exists(folder / "b.tmp"));
  EXPECT_TRUE(fs::is_directory(folder / "b.bin"));

  auto blocked = ZqAutoSlicedFileIoStream::Open(folder / "c.tmp", folder / "no/such/c.bin",
                                                ZqStream::Mode::ReadWriteTruncate, 100, false);
  try {
    blocked->Close();
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "virtual void ZqAutoSlicedFileIoStream::Close(): Failed to move file " +
                                         (folder / "c.tmp").string() + " to final path " +
                                         (folder / "no/such/c.bin").string());
  }
  EXPECT_TRUE(fs::exists(folder / "c.tmp"));
}

// Checked with cat and cmp: the slice files in name order are the stream's bytes.
TEST(ZqAutoSlicedFileIoStreamTest, SlicesConcatenatedInNameOrderEqualTheWrittenBytes) {
  ZQ_REQUIRE_TOOL("cmp");
  ZqTestTempFolder folder;
  const fs::path path = folder / "rec";
  const std::string data = zqtest::RandomBytes(5 * 4096 + 123, 7);
  auto stream = ZqAutoSlicedFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate, 4096, false);
  std::mt19937 random(3);
  size_t written = 0;
  while (written < data.size()) {
    const size_t piece = std::min<size_t>(random() % 3000 + 1, data.size() - written);
    stream->Write(data.data() + written, static_cast<int64_t>(piece));
    written += piece;
  }
  stream->Close();
  ZqTestTempFolder::WriteFile(folder / "expected.bin", data);
  const zqtest::CommandResult cmp =
      zqtest::Run("cd " + zqtest::Quoted(path.string()) + " && export LC_ALL=C && cat *.zqpart | cmp - " +
                  zqtest::Quoted((folder / "expected.bin").string()));
  EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
}

}  // namespace

}  // namespace zq_auto_sliced_file_io_stream_test
