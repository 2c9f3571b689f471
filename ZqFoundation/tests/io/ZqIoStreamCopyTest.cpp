/*
 * Runs ZqIoStream::Copy from an in-memory input into a recording output that keeps the size of
 * each write, so the bytes and the way they were cut into chunks can both be checked. The second
 * test passes counts and chunk sizes that Copy must refuse, and compares the full message,
 * function signature included.
 */
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include "support/ZqRecordingStream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zq_io_stream_copy_test {

namespace {

const std::string kCopy =
    "static void ZqIoStream::Copy(std::shared_ptr<ZqInputStream>, std::shared_ptr<ZqOutputStream>, int64_t, "
    "int64_t)";

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  // Only the low byte of i * 7 is kept, so the text runs through all 256 byte values, zero
  // included, before it repeats.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7);
  return text;
}

TEST(ZqIoStreamCopyTest, CopiesWholeChunksThenTheRest) {
  struct Case {
    size_t size;
    std::vector<int64_t> writes;
  };
  // 2500 bytes give two full chunks and a rest of 452. 2048 is an exact multiple of 1024, and the
  // closing write then still happens, with size 0.
  for (const Case& c : {Case{2500, {1024, 1024, 452}}, Case{2048, {1024, 1024, 0}}, Case{10, {10}}}) {
    const std::string content = Pattern(c.size);
    auto input = ZqBufferIoStream::Open(content);
    auto output = std::make_shared<zqtest::RecordingStream>();
    ZqIoStream::Copy(input, output, -1, 1024);
    EXPECT_EQ(output->writes, c.writes) << c.size;
    EXPECT_EQ(output->GetContentsAsString(), content);
  }
}

TEST(ZqIoStreamCopyTest, RefusesBadCounts) {
  auto input = ZqBufferIoStream::Open(std::string("0123456789"));
  auto output = std::make_shared<zqtest::RecordingStream>();
  struct Case {
    int64_t count;
    int64_t chunk;
    std::string message;
  };
  // The input holds 10 bytes, so a count of 11 is one too many. Of the negative counts, -1 has a
  // meaning of its own, so -2 stands for the refused ones.
  const std::vector<Case> cases = {
      {0, 4, ": numberOfBytesToCopy was <= 0 (0)"},
      {-2, 4, ": numberOfBytesToCopy was <= 0 (-2)"},
      {11, 4,
       ": Input stream does not contain enough data (input->Length() - input->GetReadPosition() < "
       "numberOfBytesToCopy)"},
      {5, 0, ": chunkSizeInBytes <= 0"},
  };
  for (const Case& c : cases) {
    try {
      ZqIoStream::Copy(input, output, c.count, c.chunk);
      FAIL() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), kCopy + c.message);
    }
  }
  // -1 means the whole length, which a stream past its start no longer holds.
  char byte = 0;
  input->Read(&byte, 1);
  EXPECT_THROW(ZqIoStream::Copy(input, output, -1, 4), std::runtime_error);
  // None of the refused calls got as far as a write, not even an empty one.
  EXPECT_TRUE(output->writes.empty());
}

}  // namespace

}  // namespace zq_io_stream_copy_test
