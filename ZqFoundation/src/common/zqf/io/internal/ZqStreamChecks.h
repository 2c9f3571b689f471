#pragma once

// Private: argument checks shared by the stream implementations.
#include <cstdint>

class ZqStream;

namespace zqf::io {

// Throws std::invalid_argument "<stream id>: Negative size <size>".
[[noreturn]] void ThrowNegativeSize(const ZqStream& stream, int64_t size);

// Refuses a negative byte count of a transfer.
inline void CheckTransferSize(const ZqStream& stream, int64_t size) {
  if (size < 0) {
    ThrowNegativeSize(stream, size);
  }
}

}  // namespace zqf::io
