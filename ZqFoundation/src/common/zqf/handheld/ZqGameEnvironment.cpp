/*
 * Supplies the random seed and the clock, both replaced while a ZqScopedGameEnvironment is
 * installed in gOverride.
 */
#include <zqf/handheld/ZqGameEnvironment.h>

#include <random>

namespace {

ZqScopedGameEnvironment* gOverride = nullptr;

}  // namespace

uint32_t ZqGameEnvironment::Seed() {
  if (gOverride) return gOverride->GetSeed();
  std::random_device device("/dev/urandom");
  return static_cast<uint32_t>(device());
}

std::chrono::steady_clock::time_point ZqGameEnvironment::Now() {
  if (gOverride) return gOverride->Now();
  return std::chrono::steady_clock::now();
}

// Scopes may nest: each remembers the one before and its destructor restores it, so they must end
// in reverse order.
ZqScopedGameEnvironment::ZqScopedGameEnvironment(uint32_t seed, Clock clock)
    : seed_(seed), clock_(std::move(clock)), previous_(gOverride) {
  gOverride = this;
}

ZqScopedGameEnvironment::~ZqScopedGameEnvironment() { gOverride = previous_; }
