/*
 * Draws integers, lists and hex strings from one seeded engine, so the results for a seed depend
 * on the order and ranges of all earlier calls.
 */
#include <zqf/numeric/ZqRandom.h>

#include <zqf/time/ZqWallClock.h>

#include <bit>
#include <stdexcept>

// Generators created within the same clock second start from equal seeds.
ZqRandom::ZqRandom() : ZqRandom(static_cast<unsigned int>(ZqWallClock::Now().seconds)) {}

ZqRandom::ZqRandom(unsigned int seed) : engine_(seed) {}

uint32_t ZqRandom::NextInt() { return static_cast<uint32_t>(engine_()); }

int ZqRandom::NextInt(int max) { return NextInt(0, max); }

// The sequence for a seed depends on this exact procedure: keep the lowest d bits of each
// output (2^d >= range) and reject values beyond the range.
int ZqRandom::NextInt(int min, int max) {
  // Returns without a draw, so the engine does not advance.
  if (min == max) {
    return min;
  }
  if (min > max) {
    throw std::invalid_argument("ZqRandom::NextInt() min is greater than max");
  }
  const uint32_t range = static_cast<uint32_t>(max) - static_cast<uint32_t>(min) + 1u;
  // The full int range has 2^32 values and wraps to 0; each engine output is then a valid result.
  if (range == 0) {
    return static_cast<int>(NextInt());
  }
  // For 1 to 6 the range is 6, bit_width(5) is 3 and the mask 7, so a masked 6 or 7 is drawn
  // again.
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
    c = kDigits[NextInt(0, 15)];
  }
  return text;
}
