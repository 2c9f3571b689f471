/*
 * Generates pseudo-random numbers with the 32-bit Mersenne Twister. Twist renews the whole state
 * at once, NextInt hands it out word by word, and the bounded, list and hex functions draw from
 * that same sequence, so every call shifts what later calls return.
 */
#include <zqf/math/ZqRandom.h>

#include <zqf/time/ZqWallClock.h>

#include <bit>
#include <stdexcept>

namespace {

constexpr std::size_t kShift = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;

}  // namespace

ZqRandom::ZqRandom() : ZqRandom(static_cast<unsigned int>(ZqWallClock::Now().seconds)) {}

// Starting at the end makes the first draw call Twist.
ZqRandom::ZqRandom(unsigned int seed) : position_(kStateSize) {
  state_[0] = seed;
  for (std::size_t i = 1; i < kStateSize; ++i) {
    state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<uint32_t>(i);
  }
}

void ZqRandom::Twist() {
  for (std::size_t i = 0; i < kStateSize; ++i) {
    // Must run in ascending order: later steps read words already renewed in this pass.
    const uint32_t y = (state_[i] & kUpperMask) | (state_[(i + 1) % kStateSize] & kLowerMask);
    state_[i] = state_[(i + kShift) % kStateSize] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
  }
  position_ = 0;
}

uint32_t ZqRandom::NextInt() {
  if (position_ >= kStateSize) {
    Twist();
  }
  uint32_t y = state_[position_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

int ZqRandom::NextInt(int max) { return NextInt(0, max); }

// The sequence for a seed depends on this exact procedure: keep the lowest d bits of each
// output (2^d >= range) and reject values beyond the range.
int ZqRandom::NextInt(int min, int max) {
  // Consumes no output.
  if (min == max) {
    return min;
  }
  if (min > max) {
    throw std::invalid_argument("ZqRandom::NextInt() min is greater than max");
  }
  // Unsigned arithmetic avoids signed overflow; the full int range wraps to 0.
  const uint32_t range = static_cast<uint32_t>(max) - static_cast<uint32_t>(min) + 1u;
  if (range == 0) {
    return static_cast<int>(NextInt());
  }
  // For range 6, 5 needs 3 bits, so the mask is 7 and draws of 6 and 7 are repeated.
  const int bits = std::bit_width(range - 1u);
  const uint32_t mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1u;
  uint32_t drawn = NextInt() & mask;
  while (drawn >= range) {
    drawn = NextInt() & mask;
  }
  return static_cast<int>(static_cast<uint32_t>(min) + drawn);
}

std::vector<uint32_t> ZqRandom::NextInts(std::size_t count) {
  std::vector<uint32_t> outputs(count);
  for (uint32_t& output : outputs) {
    output = NextInt();
  }
  return outputs;
}

std::vector<int> ZqRandom::NextInts(std::size_t count, int min, int max) {
  std::vector<int> draws(count);
  for (int& draw : draws) {
    draw = NextInt(min, max);
  }
  return draws;
}

std::string ZqRandom::HexString(std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(length, '0');
  for (char& c : text) {
    // Sixteen values fill the mask exactly, so each digit takes one output.
    c = kDigits[NextInt(0, 15)];
  }
  return text;
}
