/*
 * Stands in for a real output stream and discards the data: it tracks the write position and the
 * furthest point reached.
 */
#include <zqf/io/ZqOutputStreamWriteByteCounter.h>

#include <zqf/io/ZqIoException.h>

#include "zqf/io/internal/ZqStreamChecks.h"

#include <algorithm>
#include <stdexcept>

void ZqOutputStreamWriteByteCounter::Write(const void*, int64_t size) {
  zqf::io::CheckTransferSize(*this, size);
  mWritePosition += size;
  // Overwriting does not count twice: after 10 bytes, a move to 4 and 3 more bytes, the position
  // is 7 and the total stays 10.
  mBytesWritten = std::max(mBytesWritten, mWritePosition);
}

void ZqOutputStreamWriteByteCounter::SetWritePosition(int64_t position) {
  if (position < 0) {
    throw ZqIoException(*this, "Write position cannot be negative");
  }
  if (position > mBytesWritten) {
    throw ZqIoException(*this, "Trying to set write position outside written range");
  }
  mWritePosition = position;
}

void ZqOutputStreamWriteByteCounter::OffsetWritePosition(int64_t delta) { SetWritePosition(mWritePosition + delta); }
