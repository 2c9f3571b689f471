#pragma once

#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqOutputStream.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cstdint>
#include <memory>

// A stream that can be read and written, with one shared ZqStream part.
class ZqIoStream : public ZqInputStream, public ZqOutputStream {
 public:
  // A new block, owned by the caller, holding a copy of `size` bytes from `offset`. Only
  // read-only blocks are supported; the stream's positions are unchanged afterwards.
  virtual ZqDataBlock* MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) = 0;

  // Copies bytes from the input's read position to the output's write position, in chunks of
  // `chunkSizeInBytes`. A count of -1 means input->Length() (the whole length, so the input
  // must stand at its start). Throws std::runtime_error for a count or chunk size <= 0 and
  // for an input that holds fewer bytes than asked; stream errors pass through.
  static void Copy(std::shared_ptr<ZqInputStream> input, std::shared_ptr<ZqOutputStream> output,
                   int64_t numberOfBytesToCopy, int64_t chunkSizeInBytes);
};
