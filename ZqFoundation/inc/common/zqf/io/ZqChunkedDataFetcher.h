#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>

class ZqDataBlock;

// A remote or otherwise slow resource fetched in byte ranges. Operations may be called from
// any thread; futures are completed on I/O threads.
class ZqChunkedDataFetcher {
 public:
  virtual ~ZqChunkedDataFetcher() = default;
  // A text naming the resource.
  virtual std::string GetId() const = 0;
  // The total length in bytes, or the failure.
  virtual std::future<int64_t> FetchLength() = 0;
  // `size` bytes from `offset` (size <= 0: the whole resource) as a read-only block, or the failure.
  virtual std::shared_future<std::shared_ptr<const ZqDataBlock>> FetchChunk(int64_t offset, int64_t size) = 0;
  // Aborts outstanding requests; FetchLength and FetchChunk throw afterwards.
  virtual void Cancel() = 0;
};
