#pragma once

// The stream marker and STREAMINFO block that make our encoded array audio blocks a FLAC stream
// that the command-line tools read.

#include <cstdint>
#include <string>

namespace flactest {

inline void PutBits(std::string& out, uint64_t value, int bits, uint64_t& accumulator, int& pending) {
  accumulator = (accumulator << bits) | (value & ((bits == 64) ? ~0ULL : ((1ULL << bits) - 1)));
  pending += bits;
  while (pending >= 8) {
    out.push_back(static_cast<char>((accumulator >> (pending - 8)) & 0xFF));
    pending -= 8;
  }
}

// "fLaC" and a STREAMINFO block (the last metadata block) for a mono 16-bit stream; frame
// sizes and the MD5 signature are left unknown (0).
inline std::string StreamHeader(int blockSize, int sampleRateHz, uint64_t totalSamples) {
  std::string out = "fLaC";
  out += std::string("\x80\x00\x00\x22", 4);  // last block, STREAMINFO, 34 bytes
  uint64_t accumulator = 0;
  int pending = 0;
  PutBits(out, blockSize, 16, accumulator, pending);
  PutBits(out, blockSize, 16, accumulator, pending);
  PutBits(out, 0, 24, accumulator, pending);
  PutBits(out, 0, 24, accumulator, pending);
  PutBits(out, sampleRateHz, 20, accumulator, pending);
  PutBits(out, 0, 3, accumulator, pending);   // one channel
  PutBits(out, 15, 5, accumulator, pending);  // 16 bits
  PutBits(out, totalSamples, 36, accumulator, pending);
  out += std::string(16, '\0');
  return out;
}

}  // namespace flactest
