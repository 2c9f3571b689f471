#pragma once

#include <cstdint>

namespace Features {

// The array sample rate a product prefers. Stored as a 32-bit number; values other than the two
// below may arrive from settings and are refused by their readers.
enum class PreferredSamplerate : int32_t {
  Hz44100 = 0,
  Hz16537_5 = 1,
};

}  // namespace Features
