#pragma once

#include <zqf/io/ZqInputStream.h>

#include <cstdint>
#include <random>
#include <string>

namespace zqtest {

// `size` bytes drawn from a Mersenne Twister seeded with `seed`: the same bytes on every run.
inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// `size` bytes read from the stream's read position.
inline std::string ReadString(ZqInputStream& stream, int64_t size) {
  std::string text(static_cast<size_t>(size), '\0');
  stream.Read(text.data(), size);
  return text;
}

}  // namespace zqtest
