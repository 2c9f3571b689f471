/*
 * Implements an in-memory stream over a list of data blocks that read as one run of bytes. The
 * read and write cursors are independent; each keeps an absolute position together with the block
 * and offset it falls in, which Locate works out. Writes overwrite existing blocks in place and
 * add a heap block for what runs past the last one. Reads copy across block boundaries, or in mode
 * Read may return a window onto a single block. Nothing here locks, so threads sharing a stream
 * have to synchronize themselves.
 */
#include <zqf/io/ZqBufferIoStream.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "zqf/io/internal/ZqStreamChecks.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

int64_t BlockSize(const std::shared_ptr<ZqDataBlock>& block) { return static_cast<int64_t>(block->Size()); }

}  // namespace

ZqBufferIoStream::ZqBufferIoStream(ZqStream::Mode mode) : mMode(mode) {}

ZqBufferIoStream::ZqBufferIoStream(std::shared_ptr<ZqDataBlock> block, ZqStream::Mode mode) : mMode(mode) {
  // A null block gives an empty stream, and so does ReadWriteTruncate, which drops the passed
  // block without changing it.
  if (block && mode != ZqStream::Mode::ReadWriteTruncate) {
    mBlocks.push_back(std::move(block));
  }
  UpdateSize();
  SetReadPosition(0);
  SetWritePosition(0);
}

// The stream never writes in mode Read, so the block is never changed through it.
ZqBufferIoStream::ZqBufferIoStream(std::shared_ptr<const ZqDataBlock> block)
    : ZqBufferIoStream(std::const_pointer_cast<ZqDataBlock>(std::move(block)), ZqStream::Mode::Read) {}

std::shared_ptr<ZqBufferIoStream> ZqBufferIoStream::Open(ZqStream::Mode mode) {
  return std::make_shared<ZqBufferIoStream>(mode);
}

std::shared_ptr<ZqBufferIoStream> ZqBufferIoStream::Open(std::shared_ptr<ZqDataBlock> block, ZqStream::Mode mode) {
  return std::make_shared<ZqBufferIoStream>(std::move(block), mode);
}

std::shared_ptr<ZqBufferIoStream> ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock> block) {
  return std::make_shared<ZqBufferIoStream>(std::move(block));
}

std::shared_ptr<ZqBufferIoStream> ZqBufferIoStream::Open(const std::string& text) {
  // The pointer to const selects the read-only overload, so a stream opened from text rejects
  // writes.
  std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateFromString(text);
  return Open(block);
}

std::shared_ptr<ZqHeapDataBlock> ZqBufferIoStream::GetContents() const {
  // The buffer is sized from mLength while the loop copies by block size, so the two must agree.
  // UpdateSize restores that after a block changes size.
  auto contents = ZqHeapDataBlock::Create(static_cast<unsigned long>(mLength));
  auto* out = static_cast<uint8_t*>(contents->Data());
  for (const auto& block : mBlocks) {
    // memcpy requires valid pointers even for zero bytes, so empty blocks are skipped.
    if (block->Size() > 0) {
      std::memcpy(out, block->Data(), block->Size());
      out += block->Size();
    }
  }
  return contents;
}

std::string ZqBufferIoStream::GetContentsAsString() const {
  std::string contents;
  contents.reserve(static_cast<size_t>(mLength));
  for (const auto& block : mBlocks) {
    contents.append(static_cast<const char*>(std::as_const(*block).Data()), block->Size());
  }
  return contents;
}

void ZqBufferIoStream::AppendData(std::shared_ptr<ZqDataBlock> block) {
  if (!block) {
    throw std::invalid_argument(GetId() + ": Cannot append a null block");
  }
  // The block is shared, not copied: later writes through the stream can change the caller's
  // bytes.
  mBlocks.push_back(std::move(block));
  UpdateSize();
}

void ZqBufferIoStream::UpdateSize() {
  mLength = 0;
  for (const auto& block : mBlocks) {
    mLength += BlockSize(block);
  }
  // Block boundaries may have moved under the positions.
  Locate(mRead, mRead.position);
  Locate(mWrite, mWrite.position);
}

std::string ZqBufferIoStream::GetId() const {
  return "memoryBuffer:" + std::to_string(reinterpret_cast<uintptr_t>(this));
}

void ZqBufferIoStream::SetCachingDisabled(bool) { ZqPrintWarning("ZqBufferIoStream::SetCachingDisabled does nothing"); }

void ZqBufferIoStream::SetBufferSize(int64_t) { ZqPrintWarning("ZqBufferIoStream::SetBufferSize does nothing"); }

// Walks the blocks from the start, so the cost grows with their number. With blocks of 4 and 6
// bytes, position 5 gives block 1, offset 1. Position 10 lies in no block and leaves blockIndex at
// mBlocks.size(), the end mark that Read and Write test for. A negative position gets the same
// mark; no position is rejected here.
void ZqBufferIoStream::Locate(Cursor& cursor, int64_t position) const {
  cursor.position = position;
  cursor.blockIndex = mBlocks.size();
  cursor.offset = 0;
  if (position < 0) {
    return;
  }
  int64_t start = 0;
  for (size_t i = 0; i < mBlocks.size(); ++i) {
    const int64_t size = BlockSize(mBlocks[i]);
    if (position < start + size) {
      cursor.blockIndex = i;
      cursor.offset = position - start;
      return;
    }
    start += size;
  }
}

void ZqBufferIoStream::SetReadPosition(int64_t position) { Locate(mRead, position); }

void ZqBufferIoStream::OffsetReadPosition(int64_t delta) { SetReadPosition(mRead.position + delta); }

void ZqBufferIoStream::SetWritePosition(int64_t position) { Locate(mWrite, position); }

void ZqBufferIoStream::OffsetWritePosition(int64_t delta) { SetWritePosition(mWrite.position + delta); }

void ZqBufferIoStream::Read(void* buffer, int64_t size) {
  zqf::io::CheckTransferSize(*this, size);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t copied = 0;
  while (copied < size && mRead.blockIndex < mBlocks.size()) {
    const auto& block = mBlocks[mRead.blockIndex];
    // Limited by both the current block and the request. With blocks of 4 and 6 bytes, reading 8
    // from position 2 copies 2, then 6.
    const int64_t count = std::min(BlockSize(block) - mRead.offset, size - copied);
    if (count > 0) {
      std::memcpy(out + copied, static_cast<const uint8_t*>(std::as_const(*block).Data()) + mRead.offset,
                  static_cast<size_t>(count));
      copied += count;
      mRead.offset += count;
      mRead.position += count;
    }
    // Also steps over empty blocks, where count is zero; without this the loop would never
    // advance.
    if (mRead.offset >= BlockSize(block)) {
      ++mRead.blockIndex;
      mRead.offset = 0;
    }
  }
  // The bytes before the end have been copied and the cursor has moved past them by now; the
  // exception carries their count.
  if (copied < size) {
    throw ZqEndOfStreamException(*this, copied);
  }
}

// Returns nullptr, with the cursor untouched, when the caller has to copy instead: for a size of
// zero, in a writable mode, or when the range crosses a block boundary. With 2 bytes left in the
// block, a request for 2 gets a window and one for 3 does not.
std::shared_ptr<const ZqDataBlock> ZqBufferIoStream::ReadInPlace(int64_t size) {
  if (size > 0 && mMode == ZqStream::Mode::Read && mRead.blockIndex < mBlocks.size()) {
    const auto& block = mBlocks[mRead.blockIndex];
    if (size <= BlockSize(block) - mRead.offset) {
      auto window =
          ZqDataSubBlock::GetConstSubBlockOf(block, static_cast<size_t>(mRead.offset), static_cast<size_t>(size));
      mRead.offset += size;
      mRead.position += size;
      if (mRead.offset >= BlockSize(block)) {
        ++mRead.blockIndex;
        mRead.offset = 0;
      }
      return window;
    }
  }
  return nullptr;
}

std::shared_ptr<const ZqDataBlock> ZqBufferIoStream::ReadAsDataBlock(int64_t size) {
  zqf::io::CheckTransferSize(*this, size);
  if (auto window = ReadInPlace(size)) return window;
  // Never more than the stream still holds, whatever the caller asks for.
  const int64_t available = std::max<int64_t>(0, mLength - mRead.position);
  auto copy = ZqHeapDataBlock::Create(static_cast<unsigned long>(std::min(size, available)));
  // Reads what there is before reporting a shortage, so the cursor advances as it would in Read.
  // At position 7 of 10 bytes, a request for 5 allocates and reads 3, then throws with a count of
  // 3.
  Read(copy->Data(), static_cast<int64_t>(copy->Size()));
  if (size > available) {
    throw ZqEndOfStreamException(*this, available);
  }
  return copy;
}

void ZqBufferIoStream::Write(const void* data, int64_t size) {
  if (mMode == ZqStream::Mode::Read) {
    throw ZqIoException(*this, "Tried to write to read-only stream.");
  }
  zqf::io::CheckTransferSize(*this, size);
  const auto* in = static_cast<const uint8_t*>(data);
  int64_t copied = 0;
  while (copied < size && mWrite.blockIndex < mBlocks.size()) {
    const auto& block = mBlocks[mWrite.blockIndex];
    const int64_t count = std::min(BlockSize(block) - mWrite.offset, size - copied);
    if (count > 0) {
      std::memcpy(static_cast<uint8_t*>(block->Data()) + mWrite.offset, in + copied, static_cast<size_t>(count));
      copied += count;
      mWrite.offset += count;
      mWrite.position += count;
    }
    if (mWrite.offset >= BlockSize(block)) {
      ++mWrite.blockIndex;
      mWrite.offset = 0;
    }
  }
  const int64_t rest = size - copied;
  // What did not fit becomes one new block holding a copy of the caller's bytes. With blocks of 4
  // and 6 bytes, writing 5 at position 8 overwrites 2 and appends 3, making the length 13.
  if (rest > 0) {
    auto block = ZqHeapDataBlock::CreateByCopyingData(in + copied, static_cast<unsigned long>(rest));
    mBlocks.push_back(std::move(block));
    mWrite.position += rest;
    mLength += rest;
    // Back at the end mark, so the next write appends another block.
    mWrite.blockIndex = mBlocks.size();
    mWrite.offset = 0;
    // A read cursor that stood at the end now stands before the new bytes.
    if (mRead.blockIndex >= mBlocks.size() - 1) {
      Locate(mRead, mRead.position);
    }
  }
}

void ZqBufferIoStream::SetFinalPath(const std::filesystem::path&, bool) {
  throw ZqException(ZqErrorKind::Unsupported,
                    "virtual void ZqBufferIoStream::SetFinalPath(const std::filesystem::path &, bool) Not supported "
                    "for in-memory streams");
}

ZqDataBlock* ZqBufferIoStream::MapAsDataBlock(int64_t offset, int64_t size, bool readOnly) {
  if (!readOnly) {
    throw ZqException(ZqErrorKind::Unsupported, "MapAsDataBlock writable mapping not supported");
  }
  zqf::io::CheckTransferSize(*this, size);
  // The result is a separate copy, so later writes to the stream do not show in it. The unique_ptr
  // frees it if Read throws.
  auto block = std::make_unique<ZqHeapDataBlock>(static_cast<unsigned long>(size), std::nullopt);
  // The copy borrows the read cursor, then puts it back where the caller had it.
  const int64_t saved = mRead.position;
  SetReadPosition(offset);
  Read(block->Data(), size);
  SetReadPosition(saved);
  // The caller takes ownership of the raw pointer.
  return block.release();
}
