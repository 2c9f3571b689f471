/*
 * Writes into a block of fixed size through a cursor that stays between 0 and the block's size; a
 * write that does not fit is refused whole.
 */
#include <zqf/io/ZqFixedSizeBufferOutputStream.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>

ZqFixedSizeBufferOutputStream::ZqFixedSizeBufferOutputStream(ZqHeapDataBlock& block) : mBlock(block) {}

void ZqFixedSizeBufferOutputStream::Write(const void* data, int64_t size) {
  if (size == 0) {
    return;
  }
  // Compares with the room left, so no sum can overflow: at position 8 of 10, 3 bytes exceed the
  // remaining 2.
  if (size < 0 || static_cast<int64_t>(mBlock.Size()) - mWritePosition < size) {
    throw ZqIoException(*this, "Not enough space in buffer for write");
  }
  std::memcpy(static_cast<uint8_t*>(mBlock.Data()) + mWritePosition, data, static_cast<size_t>(size));
  mWritePosition += size;
}

void ZqFixedSizeBufferOutputStream::SetWritePosition(int64_t position) {
  if (position < 0) {
    throw ZqIoException(*this, "Trying to position write cursor before buffer range");
  }
  // The end itself is allowed: it is where a full block leaves the cursor.
  if (position > static_cast<int64_t>(mBlock.Size())) {
    throw ZqIoException(*this, "Trying to position write cursor after buffer range");
  }
  mWritePosition = position;
}

void ZqFixedSizeBufferOutputStream::OffsetWritePosition(int64_t delta) { SetWritePosition(mWritePosition + delta); }
