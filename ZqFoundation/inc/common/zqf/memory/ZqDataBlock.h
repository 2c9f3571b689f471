#pragma once

#include <cstdint>

// A contiguous run of bytes, shared by pointer between producers and consumers.
// The bytes are not guarded: a block is not changed once it has been handed on.
class ZqDataBlock {
 public:
  virtual ~ZqDataBlock() = default;
  virtual void* Data() = 0;
  virtual const void* Data() const = 0;
  virtual uint64_t Size() const = 0;

  // Size() divided by the size of T, rounded down.
  template <typename T>
  uint64_t SizeAs() const {
    return Size() / sizeof(T);
  }

 protected:
  ZqDataBlock() = default;
  ZqDataBlock(const ZqDataBlock&) = default;
  ZqDataBlock& operator=(const ZqDataBlock&) = default;
};
