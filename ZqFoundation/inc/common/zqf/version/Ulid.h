#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

namespace zqf {

// A lexicographically sortable unique identifier: 26 characters of Crockford's base 32
// ("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), a 10-character millisecond time part followed by a
// 16-character random part. Comparing the texts compares the identifiers.
class Ulid {
 public:
  static constexpr size_t kLength = 26;
  static constexpr size_t kTimeLength = 10;
  static constexpr size_t kRandomLength = 16;

  // 26 "0" characters.
  Ulid();

  char operator[](size_t index) const { return characters_[index]; }
  const std::array<char, kLength>& GetCharacters() const { return characters_; }
  std::string ToString() const { return std::string(characters_.begin(), characters_.end()); }

  bool operator==(const Ulid&) const = default;
  auto operator<=>(const Ulid&) const = default;

 private:
  friend class UlidGenerator;
  std::array<char, kLength> characters_;
};

std::ostream& operator<<(std::ostream& stream, const Ulid& ulid);

// Produces strictly increasing identifiers: within one millisecond, or when the clock steps
// back, the time part is kept and the random part counts up by one. Not synchronised: one
// thread at a time.
class UlidGenerator {
 public:
  using Clock = std::chrono::system_clock;
  using TimePoint = std::chrono::time_point<Clock, std::chrono::microseconds>;

  // `random` returns 32 random bits per call; an empty function selects a Mersenne Twister
  // (mt19937) seeded once from /dev/urandom.
  explicit UlidGenerator(std::function<unsigned int()> random = {});

  // The next identifier for the current time or the given time (from the epoch on). Throws
  // std::runtime_error "UlidGenerator: Random component overflow" when the random part cannot
  // count further within one millisecond; the generator is then unchanged.
  Ulid operator()();
  Ulid operator()(TimePoint time);

  // A fresh 16-character random part: one draw per character, the first draw filling the last
  // character.
  std::array<char, Ulid::kRandomLength> GenerateRandomness();

 private:
  std::function<unsigned int()> random_;
  Ulid last_;
};

}  // namespace zqf
