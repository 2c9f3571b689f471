#pragma once

#include <zqf/io/ZqBufferedFetchConfig.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqLRUCache.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>

class ZqChunkedDataFetcher;
class ZqDataBlock;

// A seekable input stream over a resource that can only be fetched in byte ranges (a remote
// file). The resource is divided into chunks of the configured size; the most recently used
// chunks are kept, failed fetches are tried again, and every Read returns only when the chunk
// after it is in memory too. Memory is bounded by cache size x chunk size. One thread at a
// time.
class ZqBufferedFetchInputStream : public ZqInputStream {
 public:
  using ChunkFuture = std::shared_future<std::shared_ptr<const ZqDataBlock>>;

  // Returns once the length is known (and, in single-chunk mode, the whole resource is
  // fetched); failures of those requests and a cache size below 1 are thrown.
  ZqBufferedFetchInputStream(std::shared_ptr<ZqChunkedDataFetcher> fetcher, const ZqBufferedFetchConfig& config);
  ~ZqBufferedFetchInputStream() override;

  // (offset / chunk size, offset % chunk size); std::invalid_argument for a negative offset or
  // a chunk size <= 0.
  std::pair<uint64_t, int64_t> ChunkIndexForOffset(int64_t offset) const;
  int64_t OffsetForChunkAtIndex(uint64_t index) const;
  // The chunk's byte count (the last one may be short); -1 while chunk size or length is unknown.
  int64_t SizeForChunkAtIndex(uint64_t index) const;
  // The chunk, fetched anew after a failure, at most `attempts` times; empty when every
  // attempt failed. A chunk of another size than SizeForChunkAtIndex counts as a failure.
  std::shared_ptr<const ZqDataBlock> GetChunckWithRetry(uint64_t index, uint64_t attempts);

  // "ZqBufferedFetchInputStream: " and the fetcher's id.
  std::string GetId() const override;
  // Cancels the fetcher's requests. Chunks already in memory can still be read.
  void Close() override;
  // Both throw std::runtime_error: buffering is set by the configuration.
  void SetCachingDisabled(bool disabled) override;
  void SetBufferSize(int64_t size) override;
  bool IsSeekable() const override { return true; }

  // Throws ZqIoException "Failed to fetch data from server during read" when a chunk cannot be
  // fetched; the bytes copied before stay copied.
  void Read(void* buffer, int64_t size) override;
  int64_t GetReadPosition() const override { return mReadPosition; }
  void SetReadPosition(int64_t position) override { mReadPosition = position; }
  void OffsetReadPosition(int64_t delta) override { mReadPosition += delta; }
  // True exactly at the end (not after it).
  bool HasReachedEndOfStream() const override { return mReadPosition == mLength; }
  int64_t Length() const override { return mLength; }

 private:
  // A cached chunk; its future is replaced when a fetch failed.
  struct ChunkSlot {
    ChunkFuture future;
  };
  ChunkFuture Fetch(uint64_t index) const;

  std::shared_ptr<ZqChunkedDataFetcher> mFetcher;
  ZqBufferedFetchConfig mConfig;
  int64_t mReadPosition = 0;
  int64_t mLength = -1;
  ZqLRUCache<uint64_t, std::shared_ptr<ChunkSlot>> mCache;
  bool mClosed = false;
};
