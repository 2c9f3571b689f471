#pragma once

#include <zqf/memory/ZqDataBlock.h>

#include <cstdint>

class ZqFileIoStream;

// A private heap copy of a byte range of a file (ZqFileIoStream::MapAsDataBlock). It does not
// refer to the stream after construction.
class ZqFileIoDataBlock : public ZqDataBlock {
 public:
  // Reads `size` bytes from `offset` without moving the stream's positions. Throws ZqIoException
  // for a writable request, a size <= 0 or a failed allocation, ZqEndOfStreamException when the
  // file ends first.
  ZqFileIoDataBlock(ZqFileIoStream* stream, int64_t offset, int64_t size, bool readOnly);
  ~ZqFileIoDataBlock() override;
  ZqFileIoDataBlock(const ZqFileIoDataBlock&) = delete;
  ZqFileIoDataBlock& operator=(const ZqFileIoDataBlock&) = delete;

  void* Data() override { return mBuffer; }
  const void* Data() const override { return mBuffer; }
  uint64_t Size() const override { return static_cast<uint64_t>(mSize); }

 private:
  int64_t mSize;
  void* mBuffer = nullptr;
};
