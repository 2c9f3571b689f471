#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A seedable pseudo-random generator: the 32-bit Mersenne Twister MT19937 with its standard
// seeding and tempering, so a seed always gives the same sequence. A plain value (copying
// copies the state); one thread uses one object at a time.
class ZqRandom {
 public:
  // Seeded with the wall clock's current time in whole seconds (low 32 bits): generators made
  // within the same second give the same sequence.
  ZqRandom();
  explicit ZqRandom(unsigned int seed);

  // The next output, all 32 bits.
  uint32_t NextInt();
  // Uniform draws from the closed ranges [0, max] and [min, max]. min == max consumes no
  // output. Throws std::invalid_argument when min > max.
  int NextInt(int max);
  int NextInt(int min, int max);
  // `count` successive outputs of NextInt() / uniform draws from [min, max].
  std::vector<uint32_t> NextInts(std::size_t count);
  std::vector<int> NextInts(std::size_t count, int min, int max);
  // `length` random lower-case hexadecimal digits.
  std::string HexString(std::size_t length);

 private:
  std::mt19937 engine_;
};
