#include "support/ZqStreamTestData.h"

#include <zqf/io/ZqBufferedFetchInputStream.h>
#include <zqf/io/ZqChunkedDataFetcher.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zq_buffered_fetch_input_stream_test {

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// A resource in memory that records every request and fails or shortens chunks on demand.
class FakeFetcher : public ZqChunkedDataFetcher {
 public:
  explicit FakeFetcher(std::string data, int64_t reportedLength = -2)
      : mData(std::move(data)),
        mReportedLength(reportedLength == -2 ? static_cast<int64_t>(mData.size()) : reportedLength) {}

  std::string GetId() const override { return "fake"; }

  std::future<int64_t> FetchLength() override {
    ++lengthRequests;
    std::promise<int64_t> length;
    length.set_value(mReportedLength);
    return length.get_future();
  }

  std::shared_future<std::shared_ptr<const ZqDataBlock>> FetchChunk(int64_t offset, int64_t size) override {
    if (cancelled) throw std::runtime_error("Session accessed after a cancel");
    requests.emplace_back(offset, size);
    std::promise<std::shared_ptr<const ZqDataBlock>> chunk;
    if (failures[offset] > 0) {
      --failures[offset];
      chunk.set_exception(std::make_exception_ptr(std::runtime_error("fetch failed")));
    } else {
      const int64_t count = size <= 0 ? static_cast<int64_t>(mData.size()) : size;
      std::string bytes = mData.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
      if (shorten.count(offset)) bytes.pop_back();
      chunk.set_value(ZqHeapDataBlock::CreateFromString(bytes));
    }
    return chunk.get_future().share();
  }

  void Cancel() override { cancelled = true; }

  std::vector<std::pair<int64_t, int64_t>> requests;
  std::map<int64_t, int> failures;  // by offset: how many fetches fail first
  std::map<int64_t, bool> shorten;  // by offset: chunks delivered one byte short
  int lengthRequests = 0;
  bool cancelled = false;

 private:
  std::string mData;
  int64_t mReportedLength;
};

using Requests = std::vector<std::pair<int64_t, int64_t>>;

TEST(ZqBufferedFetchInputStreamTest, FetchesChunksAsReadingNeedsThemAndOneAhead) {
  const std::string data = zqtest::RandomBytes(12 * kMiB, 2);
  auto fetcher = std::make_shared<FakeFetcher>(data);
  ZqBufferedFetchInputStream stream(fetcher, {5 * kMiB, 50});
  EXPECT_EQ(fetcher->lengthRequests, 1);
  EXPECT_EQ(fetcher->requests, (Requests{{0, 5 * kMiB}}));
  EXPECT_EQ(stream.Length(), 12 * kMiB);

  EXPECT_EQ(zqtest::ReadString(stream, 100), data.substr(0, 100));
  EXPECT_EQ(fetcher->requests, (Requests{{0, 5 * kMiB}, {5 * kMiB, 5 * kMiB}}));

  stream.SetReadPosition(10 * kMiB + 1);
  EXPECT_EQ(zqtest::ReadString(stream, 100), data.substr(10 * kMiB + 1, 100));
  // The last chunk is 2 MiB long; reading ahead finds it in the cache.
  EXPECT_EQ(fetcher->requests, (Requests{{0, 5 * kMiB}, {5 * kMiB, 5 * kMiB}, {10 * kMiB, 2 * kMiB}}));
  EXPECT_EQ(stream.SizeForChunkAtIndex(2), 2 * kMiB);
  EXPECT_EQ(stream.ChunkIndexForOffset(10 * kMiB + 1), (std::pair<uint64_t, int64_t>{2, 1}));
  EXPECT_EQ(stream.GetId(), "ZqBufferedFetchInputStream: fake");
}

TEST(ZqBufferedFetchInputStreamTest, ReadsAcrossChunksAndStopsAtTheEnd) {
  const std::string data = zqtest::RandomBytes(35, 2);
  auto fetcher = std::make_shared<FakeFetcher>(data);
  ZqBufferedFetchInputStream stream(fetcher, {10, 2});
  stream.SetReadPosition(5);
  EXPECT_EQ(zqtest::ReadString(stream, 17), data.substr(5, 17));
  EXPECT_EQ(stream.GetReadPosition(), 22);

  stream.SetReadPosition(31);
  const size_t requestsBefore = fetcher->requests.size();
  std::string buffer(10, '\0');
  try {
    stream.Read(buffer.data(), 10);
    FAIL() << "no end of stream";
  } catch (const ZqEndOfStreamException& e) {
    EXPECT_EQ(e.GetBytesRead(), 4);
  }
  EXPECT_EQ(buffer.substr(0, 4), data.substr(31));
  EXPECT_TRUE(stream.HasReachedEndOfStream());
  EXPECT_EQ(fetcher->requests.size(), requestsBefore + 0);  // chunk 3 was read ahead before, no new fetch
}

TEST(ZqBufferedFetchInputStreamTest, RetriesAFailedChunkWithFreshRequests) {
  const std::string data = zqtest::RandomBytes(30, 2);
  auto fetcher = std::make_shared<FakeFetcher>(data);
  fetcher->failures[10] = 2;
  ZqBufferedFetchInputStream stream(fetcher, {10, 5});
  stream.SetReadPosition(12);
  EXPECT_EQ(zqtest::ReadString(stream, 3), data.substr(12, 3));
  int chunkOneRequests = 0;
  for (const auto& request : fetcher->requests) chunkOneRequests += request.first == 10;
  EXPECT_EQ(chunkOneRequests, 3);
}

TEST(ZqBufferedFetchInputStreamTest, AChunkThatKeepsFailingEndsTheReadAfterTheBytesBeforeIt) {
  const std::string data = zqtest::RandomBytes(30, 2);
  auto fetcher = std::make_shared<FakeFetcher>(data);
  fetcher->failures[10] = 3;
  ZqBufferedFetchInputStream stream(fetcher, {10, 5});
  std::string buffer(15, '\0');
  try {
    stream.Read(buffer.data(), 15);
    FAIL() << "no failure";
  } catch (const ZqIoException& e) {
    EXPECT_EQ(std::string(e.what()), "ZqBufferedFetchInputStream: fake: Failed to fetch data from server during read");
  }
  EXPECT_EQ(buffer.substr(0, 10), data.substr(0, 10));
  EXPECT_EQ(stream.GetReadPosition(), 10);
  EXPECT_EQ(stream.GetChunckWithRetry(1, 0), nullptr);
}

// A server that sends fewer bytes than asked for never makes the stream copy beyond them.
TEST(ZqBufferedFetchInputStreamTest, ChunkShorterThanAskedForIsAFailure) {
  const std::string data = zqtest::RandomBytes(30, 2);
  auto fetcher = std::make_shared<FakeFetcher>(data);
  fetcher->shorten[10] = true;
  ZqBufferedFetchInputStream stream(fetcher, {10, 5});
  stream.SetReadPosition(15);
  char byte;
  EXPECT_THROW(stream.Read(&byte, 1), ZqIoException);
  EXPECT_EQ(stream.GetReadPosition(), 15);
}

TEST(ZqBufferedFetchInputStreamTest, SingleChunkModeFetchesTheWholeResourceOnce) {
  const std::string data = zqtest::RandomBytes(1000, 2);
  auto fetcher = std::make_shared<FakeFetcher>(data);
  ZqBufferedFetchInputStream stream(fetcher, {0, 1});
  EXPECT_EQ(fetcher->lengthRequests, 0);
  EXPECT_EQ(fetcher->requests, (Requests{{0, -1}}));
  EXPECT_EQ(stream.Length(), 1000);
  EXPECT_EQ(stream.SizeForChunkAtIndex(0), 1000);
  stream.SetReadPosition(990);
  EXPECT_EQ(zqtest::ReadString(stream, 10), data.substr(990));
  EXPECT_EQ(fetcher->requests.size(), 1u);
}

TEST(ZqBufferedFetchInputStreamTest, UnknownLengthEndsEveryRead) {
  auto fetcher = std::make_shared<FakeFetcher>(zqtest::RandomBytes(100, 2), -1);
  ZqBufferedFetchInputStream stream(fetcher, {10, 5});
  char byte;
  EXPECT_THROW(stream.Read(&byte, 1), ZqEndOfStreamException);
  EXPECT_THROW(stream.Read(&byte, 0), ZqEndOfStreamException);
}

TEST(ZqBufferedFetchInputStreamTest, RefusesBadSettingsAndPositions) {
  auto fetcher = std::make_shared<FakeFetcher>(zqtest::RandomBytes(100, 2));
  try {
    ZqBufferedFetchInputStream stream(fetcher, {10, 0});
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "ZqLRUCache::ZqLRUCache() Invalid cache size (<=0)");
  }
  ZqBufferedFetchInputStream stream(fetcher, {10, 5});
  try {
    stream.SetBufferSize(10);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "ZqBufferedFetchInputStream buffer behavior is changed through the ZqBufferedFetchConfig passed at "
              "construction");
  }
  try {
    stream.SetCachingDisabled(true);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "ZqBufferedFetchInputStream does not support unbuffered operation");
  }
  stream.SetReadPosition(-1);
  char byte;
  try {
    stream.Read(&byte, 1);
    FAIL() << "no failure";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "ZqBufferedFetchInputStream::ChunkIndexForOffset: offset must be >= 0 and chunkSize must be > 0");
  }
}

TEST(ZqBufferedFetchInputStreamTest, AfterCloseOnlyChunksInMemoryCanBeRead) {
  const std::string data = zqtest::RandomBytes(100, 2);
  auto fetcher = std::make_shared<FakeFetcher>(data);
  ZqBufferedFetchInputStream stream(fetcher, {10, 5});
  EXPECT_EQ(zqtest::ReadString(stream, 5), data.substr(0, 5));  // chunks 0 and 1 are in memory
  stream.Close();
  EXPECT_TRUE(fetcher->cancelled);
  stream.SetReadPosition(0);
  EXPECT_EQ(zqtest::ReadString(stream, 3), data.substr(0, 3));
  stream.SetReadPosition(50);
  char byte;
  EXPECT_THROW(stream.Read(&byte, 1), ZqIoException);
}

}  // namespace

}  // namespace zq_buffered_fetch_input_stream_test
