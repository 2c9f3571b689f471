#pragma once

#include <cstdint>
#include <memory>

class ZqInputStream;
class ZqOutputStream;

// The variable-length unsigned integer of the binary key-value form: 1 to 8 bytes, most
// significant first; the highest set bit of the first byte marks the length (1xxxxxxx one byte,
// 01xxxxxx two, ..., 00000001 eight).
class ZqVariLengthUint {
 public:
  // The largest value written: 2^56 - 256.
  static constexpr long long kMaxValue = 72057594037927680LL;

  // The shortest form, in one write. std::runtime_error "ZqVariLengthUint::Write Too large number"
  // above kMaxValue (and for negative values).
  static void Write(long long value, std::shared_ptr<ZqOutputStream> stream);
  static void Write(long long value, ZqOutputStream* stream);
  // Writes the form into `bytes` (at least 8) and returns its length.
  static int Encode(long long value, uint8_t* bytes);

  // A first byte of 0 reads as 0 and nothing more is consumed. Stream errors pass through.
  static long long Read(std::shared_ptr<ZqInputStream> stream);
  static long long Read(ZqInputStream* stream);
};
