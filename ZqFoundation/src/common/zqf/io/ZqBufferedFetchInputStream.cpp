/*
 * Serves sequential reads from a fetcher that delivers a resource in chunks. The constructor
 * settles mLength and chunkSize first, because the index arithmetic rests on both. Read splits a
 * request at chunk borders, takes each chunk as a future from a cache keyed by chunk index, and
 * copies the bytes out. A chunk that fails or has the wrong size is fetched again by renewing the
 * future inside its slot.
 */
#include <zqf/io/ZqBufferedFetchInputStream.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqChunkedDataFetcher.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Counts the first try too.
constexpr uint64_t kAttempts = 3;

}  // namespace

// The cache's loader only starts a fetch and stores its future, so waiting and errors are left to
// whoever calls get() on the slot.
ZqBufferedFetchInputStream::ZqBufferedFetchInputStream(std::shared_ptr<ZqChunkedDataFetcher> fetcher,
                                                       const ZqBufferedFetchConfig& config)
    : mFetcher(std::move(fetcher)),
      mConfig(config),
      mCache([this](const uint64_t& index) { return std::make_shared<ChunkSlot>(ChunkSlot{Fetch(index)}); },
             config.cacheSize < 1 ? 0 : static_cast<uint64_t>(config.cacheSize)) {
  if (mConfig.chunkSize <= 0) {
    // With chunkSize at 0 or below, chunk 0 has offset 0 and a size of at most 0, which asks the
    // fetcher for the whole resource. Its length then becomes the chunk size.
    const std::shared_ptr<const ZqDataBlock> whole = mCache.Get(0)->future.get();
    mLength = static_cast<int64_t>(whole->Size());
    mConfig.chunkSize = mLength;
  } else {
    mLength = mFetcher->FetchLength().get();
    if (mLength > 0) {
      // Started but not waited for: a failure shows up in the first read, which retries it.
      mCache.Get(0);  // without a length there is nothing a read could take
    }
  }
}

ZqBufferedFetchInputStream::~ZqBufferedFetchInputStream() {
  if (!mClosed) {
    try {
      Close();
    } catch (const std::exception& e) {
      ZqPrintError("%s: %s", "virtual ZqBufferedFetchInputStream::~ZqBufferedFetchInputStream()", e.what());
    }
  }
}

ZqBufferedFetchInputStream::ChunkFuture ZqBufferedFetchInputStream::Fetch(uint64_t index) const {
  return mFetcher->FetchChunk(OffsetForChunkAtIndex(index), SizeForChunkAtIndex(index));
}

// With chunkSize 100, offset 250 gives chunk 2 and 50 bytes into it.
std::pair<uint64_t, int64_t> ZqBufferedFetchInputStream::ChunkIndexForOffset(int64_t offset) const {
  if (offset < 0 || mConfig.chunkSize <= 0) {
    throw std::invalid_argument(
        "ZqBufferedFetchInputStream::ChunkIndexForOffset: offset must be >= 0 and chunkSize must be > 0");
  }
  return {static_cast<uint64_t>(offset / mConfig.chunkSize), offset % mConfig.chunkSize};
}

int64_t ZqBufferedFetchInputStream::OffsetForChunkAtIndex(uint64_t index) const {
  return static_cast<int64_t>(index) * mConfig.chunkSize;
}

// The last chunk is shorter: with chunkSize 100 and mLength 250, chunk 2 has min(100, 50) = 50
// bytes. -1 stands for an unknown size.
int64_t ZqBufferedFetchInputStream::SizeForChunkAtIndex(uint64_t index) const {
  if (mConfig.chunkSize < 0 || mLength < 0) {
    return -1;
  }
  return std::min(mConfig.chunkSize, mLength - OffsetForChunkAtIndex(index));
}

// Returns null once all attempts have failed; errors are logged here and do not reach the caller.
std::shared_ptr<const ZqDataBlock> ZqBufferedFetchInputStream::GetChunckWithRetry(uint64_t index, uint64_t attempts) {
  for (uint64_t attempt = 0; attempt < attempts; ++attempt) {
    std::shared_ptr<ChunkSlot> slot;
    try {
      slot = mCache.Get(index);
      // Empty after a failed attempt, since the cache may hand back the same slot.
      if (!slot->future.valid()) {
        slot->future = Fetch(index);
      }
      std::shared_ptr<const ZqDataBlock> block = slot->future.get();
      const int64_t expected = SizeForChunkAtIndex(index);
      if (!block || (expected >= 0 && static_cast<int64_t>(block->Size()) != expected)) {
        throw ZqException(ZqErrorKind::Io, "chunk of " + std::to_string(block ? block->Size() : 0) +
                                               " bytes instead of " + std::to_string(expected));
      }
      return block;
    } catch (const std::exception& e) {
      ZqPrintWarning("%s: fetching chunk %llu failed: %s", GetId().c_str(), static_cast<unsigned long long>(index),
                     e.what());
      if (slot) {
        // A shared future keeps its exception, so get() would throw the same one again on the next
        // attempt.
        slot->future = ChunkFuture();  // the next attempt fetches anew
      }
    }
  }
  return nullptr;
}

std::string ZqBufferedFetchInputStream::GetId() const { return "ZqBufferedFetchInputStream: " + mFetcher->GetId(); }

void ZqBufferedFetchInputStream::Close() {
  mFetcher->Cancel();
  mClosed = true;
}

void ZqBufferedFetchInputStream::SetCachingDisabled(bool) {
  throw ZqException(ZqErrorKind::Unsupported, "ZqBufferedFetchInputStream does not support unbuffered operation");
}

void ZqBufferedFetchInputStream::SetBufferSize(int64_t) {
  throw ZqException(
      ZqErrorKind::Unsupported,
      "ZqBufferedFetchInputStream buffer behavior is changed through the ZqBufferedFetchConfig passed at construction");
}

void ZqBufferedFetchInputStream::Read(void* buffer, int64_t size) {
  auto* out = static_cast<char*>(buffer);
  const int64_t start = mReadPosition;
  bool cut = false;
  // Past the end the request is cut, not refused: at 200 of 250 bytes, a read of 100 copies 50 and
  // then throws with that count.
  if (mLength < start + size) {
    size = std::max<int64_t>(mLength - start, 0);
    cut = true;
  }
  int64_t done = 0;
  while (done < size) {
    const auto [index, offsetInChunk] = ChunkIndexForOffset(mReadPosition);
    // Stops at the chunk's end: with chunkSize 100, 50 bytes from position 80 are taken as 20 from
    // chunk 0 and 30 from chunk 1.
    const int64_t count = std::min(size - done, SizeForChunkAtIndex(index) - offsetInChunk);
    const std::shared_ptr<const ZqDataBlock> block = GetChunckWithRetry(index, kAttempts);
    if (!block) {
      throw ZqIoException(*this, "Failed to fetch data from server during read");
    }
    std::memcpy(out + done, static_cast<const char*>(block->Data()) + offsetInChunk, static_cast<size_t>(count));
    mReadPosition += count;
    done += count;
  }
  if (cut) {
    throw ZqEndOfStreamException(*this, done);
  }
  // An empty resource fetched whole leaves chunkSize at 0 too, and the division below must not see
  // it.
  if (mLength <= 0) {
    return;  // nothing to read ahead
  }
  // Read ahead: the chunk after the one that holds the new position (at most the last one).
  const uint64_t last = static_cast<uint64_t>((mLength - 1) / mConfig.chunkSize);
  // At position 250 of 250 with chunkSize 100 the sum is 3, and min brings it back to chunk 2.
  const uint64_t next = std::min(ChunkIndexForOffset(mReadPosition).first + 1, last);
  if (!GetChunckWithRetry(next, kAttempts)) {
    throw ZqIoException(*this, "Failed to fetch data from server during read");
  }
}
