#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Where the unit's games take the seed of their random engine and the time from: one value of
// std::random_device on "/dev/urandom" and the steady clock, unless a ZqScopedGameEnvironment is
// alive.
namespace ZqGameEnvironment {
uint32_t Seed();
std::chrono::steady_clock::time_point Now();
}  // namespace ZqGameEnvironment

// For its lifetime the games take this seed and this clock; the one before comes back after.
class ZqScopedGameEnvironment {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ZqScopedGameEnvironment(uint32_t seed, Clock clock);
  ~ZqScopedGameEnvironment();
  ZqScopedGameEnvironment(const ZqScopedGameEnvironment&) = delete;
  ZqScopedGameEnvironment& operator=(const ZqScopedGameEnvironment&) = delete;

  uint32_t GetSeed() const { return seed_; }
  std::chrono::steady_clock::time_point Now() const { return clock_(); }

 private:
  uint32_t seed_;
  Clock clock_;
  ZqScopedGameEnvironment* previous_;
};
