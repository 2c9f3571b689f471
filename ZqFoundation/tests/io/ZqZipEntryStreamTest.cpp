// Entry streams: zip entries decompressed on the Internal pool while the caller reads.
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqStreamTestData.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zq_zip_entry_stream_test {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
// Prefix of errors raised inside the decompression task rather than by the call that opened the
// stream. Two tests append the cause and compare the whole text, so it has to match to the last
// character.
constexpr const char* kTaskSignature =
    "auto ZipArchiveReader::ExtractFileToStream(const std::string &)::ZipInputStream::ZipInputStream("
    "std::shared_ptr<ZipArchiveReader>, std::string)::(anonymous class)::operator()()";

// Packs one entry and returns the finished archive as a block in memory. AddData takes no level
// here, so the default goes through it and the other levels through AddFile, which needs the
// content on disk first.
std::shared_ptr<const ZqDataBlock> Archive(const std::string& name, const std::string& content, int32_t level) {
  auto writer = ZqIoUtils::CreateZipArchive();
  if (level == ZqIoUtils::CompressionLevel::Default) {
    writer->AddData(name, *ZqHeapDataBlock::CreateFromString(content));
    return writer->Finalize();
  }
  // Has to outlive Finalize(), which is evaluated before the folder is destroyed: the writer finds
  // the file whether it reads it in AddFile or only at the end.
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "content", content);
  writer->AddFile(name, (folder / "content").string(), level);
  return writer->Finalize();
}

// Reads the stream to its end in pieces of `piece` bytes.
std::string ReadToEnd(ZqInputStream& stream, int64_t piece) {
  std::string all;
  while (!stream.HasReachedEndOfStream()) {
    // The last piece is cut to what is left by Length(), because asking for more than the stream
    // holds throws ZqEndOfStreamException. The loop thus trusts the length the archive states,
    // which one test below makes too large.
    all += zqtest::ReadString(stream, std::min(piece, stream.Length() - stream.GetReadPosition()));
  }
  return all;
}

TEST(ZqZipEntryStreamTest, DeliversAFiveMebibyteEntryInOrder) {
  const std::string content = zqtest::RandomBytes(5 * kMiB, 1);
  auto reader = ZqIoUtils::OpenZipArchive(Archive("big.bin", content, ZqIoUtils::CompressionLevel::Default));
  // The entry was stored as "big.bin"; finding it under "BIG.bin" shows that the lookup ignores
  // case.
  auto stream = reader->ExtractFileToStream("BIG.bin");
  reader.reset();  // the stream keeps the archive open
  EXPECT_EQ(stream->Length(), 5 * kMiB);
  EXPECT_FALSE(stream->IsSeekable());
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the id open.
  EXPECT_EQ(stream->GetId().rfind("ZipInputStream@", 0), 0u);
  EXPECT_EQ(ReadToEnd(*stream, 64 * 1024), content);
  EXPECT_TRUE(stream->HasReachedEndOfStream());
  char byte;
  try {
    stream->Read(&byte, 1);
    FAIL() << "no end of stream";
  } catch (const ZqEndOfStreamException& e) {
    EXPECT_EQ(e.GetBytesRead(), 0);
  }
}

TEST(ZqZipEntryStreamTest, OneLargeReadIsSplitAndPositionsCannotMove) {
  const std::string content = zqtest::RandomBytes(3 * kMiB + 17, 2);
  // The extra 17 bytes remain after the 3 MiB read below and serve as the short tail at the end of
  // the test.
  auto reader = ZqIoUtils::OpenZipArchive(Archive("entry", content, ZqIoUtils::CompressionLevel::None));
  auto stream = reader->ExtractFileToStream("entry");
  EXPECT_EQ(zqtest::ReadString(*stream, 3 * kMiB), content.substr(0, 3 * kMiB));
  // Moving to the position the stream already has, or by 0, is accepted silently. The two calls
  // after these ask for a real move, one back and one forward, and are refused.
  stream->SetReadPosition(3 * kMiB);
  stream->OffsetReadPosition(0);
  EXPECT_EQ(ZqErrorText([&] { stream->SetReadPosition(0); }),
            "virtual void ZipArchiveReader::ExtractFileToStream(const std::string &)::ZipInputStream::"
            "SetReadPosition(int64_t) not supported for zip-streams");
  EXPECT_EQ(ZqErrorText([&] { stream->OffsetReadPosition(1); }),
            "virtual void ZipArchiveReader::ExtractFileToStream(const std::string &)::ZipInputStream::"
            "OffsetReadPosition(int64_t) not supported for zip-streams");
  // 100 bytes are asked for while 17 remain. The exception reports the 17, and they must already
  // be in the caller's buffer when it is thrown.
  std::string rest(100, '\0');
  try {
    stream->Read(rest.data(), 100);
    FAIL() << "no end of stream";
  } catch (const ZqEndOfStreamException& e) {
    EXPECT_EQ(e.GetBytesRead(), 17);
  }
  EXPECT_EQ(rest.substr(0, 17), content.substr(3 * kMiB));
}

TEST(ZqZipEntryStreamTest, ReleasingAStreamEarlyStopsItsDecompression) {
  // Large and very compressible: the archive stays small, while unpacking it in full for each of
  // the five streams would produce 1000 MiB.
  const std::string content(200 * kMiB, 'z');
  auto reader = ZqIoUtils::OpenZipArchive(Archive("zeros", content, ZqIoUtils::CompressionLevel::Fastest));
  // Taken after the archive is packed, so that the limit covers just the five open, read and
  // release rounds.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    auto stream = reader->ExtractFileToStream("zeros");
    // The stream is released at the end of each pass with nearly all of its entry unread, and the
    // time that takes counts against the two seconds.
    EXPECT_EQ(zqtest::ReadString(*stream, 10), "zzzzzzzzzz");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ZqZipEntryStreamTest, MissingEntryIsNamed) {
  auto reader = ZqIoUtils::OpenZipArchive(Archive("a", "b", ZqIoUtils::CompressionLevel::Default));
  // The error comes from ExtractFileToStream itself, not from a first read, and carries the
  // constructor's signature instead of the task's.
  EXPECT_EQ(ZqErrorText([&] { reader->ExtractFileToStream("missing"); }),
            "ZipArchiveReader::ExtractFileToStream(const std::string &)::ZipInputStream::ZipInputStream("
            "std::shared_ptr<ZipArchiveReader>, std::string) Could not locate file missing");
}

// Bad data on the worker thread reaches the reader as an error, after the bytes that came
// before it, never as a normal end of the entry.
TEST(ZqZipEntryStreamTest, BadEntryDataReachesTheReaderAsAnError) {
  const std::string content = zqtest::RandomBytes(2 * kMiB, 3);
  // Without compression the entry's bytes stand in the archive unchanged, which is what lets the
  // search below find them by the first 64 bytes of the content.
  std::string archive = zqtest::BytesOf(*Archive("entry", content, ZqIoUtils::CompressionLevel::None));
  const size_t at = archive.find(content.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // One flipped bit, 1 MiB into the data, leaves all sizes and records intact, so the checksum is
  // what gives it away.
  archive[at + kMiB] = static_cast<char>(archive[at + kMiB] ^ 1);
  auto reader = ZqIoUtils::OpenZipArchive(ZqHeapDataBlock::CreateFromString(archive));
  auto stream = reader->ExtractFileToStream("entry");
  try {
    // The end-of-stream handler stands first so that an early end gets its own message and isn't
    // judged by the text comparison in the more general handler.
    ReadToEnd(*stream, 100000);
    FAIL() << "bad data was taken for good";
  } catch (const ZqEndOfStreamException&) {
    FAIL() << "bad data ended as a normal end of stream";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string(kTaskSignature) + " CRC error");
  }
}

TEST(ZqZipEntryStreamTest, EntryShorterThanItsRecordIsAnError) {
  const std::string content = zqtest::RandomBytes(100000, 4);
  std::string archive = zqtest::BytesOf(*Archive("entry", content, ZqIoUtils::CompressionLevel::Default));
  // The uncompressed size in the central directory record.
  const size_t record = archive.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(record, std::string::npos);
  const uint32_t claimed = 100000 + 5000;
  // The field is four bytes, least significant first, at offset 24 of the record: 105000 is
  // 0x00019A28 and is stored as 28 9A 01 00.
  for (int i = 0; i < 4; ++i) archive[record + 24 + i] = static_cast<char>(claimed >> (8 * i));
  auto reader = ZqIoUtils::OpenZipArchive(ZqHeapDataBlock::CreateFromString(archive));
  auto stream = reader->ExtractFileToStream("entry");
  EXPECT_EQ(stream->Length(), claimed);
  // The stream believes the record, so ReadToEnd keeps asking: the 25th piece of 4096 bytes runs
  // from 98304 to 102400, past the 100000 bytes that exist, and has to fail.
  EXPECT_EQ(ZqErrorText([&] { ReadToEnd(*stream, 4096); }),
            std::string(kTaskSignature) + " assert failed: filesize != decompressedBytes");
}

TEST(ZqZipEntryStreamTest, ReadsEntriesOfArchivesMadeByZip) {
  ZQ_REQUIRE_TOOL("zip");
  ZqTestTempFolder folder;
  const std::string text = zqtest::RandomBytes(300000, 5);
  ZqTestTempFolder::WriteFile(folder / "file.bin", text);
  // Changing into the folder first makes zip store the entry as plain "file.bin", without the
  // folder's path.
  const auto made = zqtest::Run("cd " + zqtest::Quoted(folder.Path().string()) + " && zip -q made.zip file.bin");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  auto reader = ZqIoUtils::OpenZipArchive((folder / "made.zip").string());
  auto first = reader->ExtractFileToStream("file.bin");
  auto second = reader->ExtractFileToStream("file.bin");  // two at once share the archive
  // The second stream is already open while the first is read to its end, so neither may disturb
  // the other's place in the archive.
  EXPECT_EQ(ReadToEnd(*first, 7000), text);
  EXPECT_EQ(ReadToEnd(*second, 5000), text);
}

// Jobs of the Internal pool that read entry streams while they occupy every thread the pool can
// have: no thread is left for a decompression task, so each reader decompresses for itself.
TEST(ZqZipEntryStreamTest, PoolJobsReadEntryStreamsWhenThePoolIsFull) {
  constexpr int kJobs = 279;  // the most threads the Internal pool grows to
  const std::string content = zqtest::RandomBytes(300 * 1024, 6);
  auto reader = ZqIoUtils::OpenZipArchive(Archive("entry", content, ZqIoUtils::CompressionLevel::Default));

  // Guards `streams`, which the jobs fill from many threads. The jobs capture these locals by
  // reference, so the test must not return before the last job has ended.
  std::mutex mutex;
  std::vector<std::shared_ptr<ZqInputStream>> streams;
  std::atomic<int> arrived{0};
  std::atomic<int> ended{0};
  std::atomic<int> intact{0};
  auto& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal);
  for (int i = 0; i < kJobs; ++i) {
    pool.RunFunction(
        [&] {
          // Every job holds its thread before any stream is opened.
          ++arrived;
          // The limit lets the jobs go on, and the test finish, even if the pool never runs all of
          // them at once.
          ZqWaitUntil([&] { return arrived == kJobs; }, std::chrono::seconds(10));
          try {
            auto stream = reader->ExtractFileToStream("entry");
            {
              std::lock_guard<std::mutex> lock(mutex);
              // A second owner of the stream, through which the test's own thread can close it if
              // the job gets stuck.
              streams.push_back(stream);
            }
            if (ReadToEnd(*stream, 10000) == content) ++intact;
          } catch (const std::exception&) {
          }
          // Reached after an exception too, since the handler swallows it: `ended` counts jobs
          // that got through, `intact` those whose content was right.
          ++ended;
        },
        "ZipStreamReader");
  }
  const bool allEnded = ZqWaitUntil([&] { return ended == kJobs; }, std::chrono::seconds(30));
  if (!allEnded) {
    // Free the blocked jobs so that the test can end.
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& stream : streams) stream->Close();
    }
    ZqWaitUntil([&] { return ended == kJobs; });
  }
  // Asserted only after the wait above, because a failed ASSERT returns at once and would destroy
  // the locals that running jobs still use.
  ASSERT_TRUE(allEnded) << "pool jobs reading entry streams are stuck: " << ended << " of " << kJobs << " ended";
  EXPECT_EQ(intact, kJobs);
}

}  // namespace

}  // namespace zq_zip_entry_stream_test
