#pragma once

#include <cstddef>
#include <functional>
#include <memory>

class ZqDataBlock;
class ZqInputStream;
class ZqValue;

// Reads the binary key-value form written by ZqBinaryWriter. Input may come from anywhere: a
// stated length is checked against the input that remains before anything is allocated or read
// (ZqEndOfStreamException when it claims more), and lists nest at most kMaxNestingDepth deep
// (std::runtime_error). Bytes after the top-level body are not read.
class ZqBinaryParser {
 public:
  static constexpr int kMaxNestingDepth = 512;

  // One top-level body from the read position, as a KeyValueList value. With a progress
  // function, progressOffset + position × progressScale ÷ Length() is reported at the first
  // value and then at most every 100 ms. In a read-only memory stream, data objects are windows
  // onto the stream's block (no copy).
  static std::shared_ptr<ZqValue> ParseAsZqValue(std::shared_ptr<ZqInputStream> stream,
                                                 std::function<void(double)> progress, double progressOffset,
                                                 double progressScale);
  // From the caller's bytes, read in place; data objects are copies.
  static ZqValue ParseAsZqValue(const void* data, size_t size);
  // From a shared block; data objects are windows onto it (they keep it alive).
  static ZqValue ParseAsZqValue(std::shared_ptr<const ZqDataBlock> block);
};
