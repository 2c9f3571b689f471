#include <modules/node/WduScreenEnvironment.h>

#include <zqf/time/ZqWallClock.h>

#include <cstdlib>

namespace {

ZqScopedWduScreenEnvironment* gOverride = nullptr;

}  // namespace

std::chrono::steady_clock::time_point WduScreenEnvironment::SteadyNow() {
  if (gOverride) return gOverride->SteadyNow();
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point WduScreenEnvironment::SystemNow() {
  if (gOverride) return gOverride->SystemNow();
  const ZqWallClock::Reading now = ZqWallClock::Now();
  return std::chrono::system_clock::time_point(std::chrono::seconds(now.seconds) +
                                               std::chrono::microseconds(now.microseconds));
}

void WduScreenEnvironment::NoteDrawnText(const std::string& text) {
  if (gOverride) gOverride->DrawnTexts().push_back(text);
}

ZqScopedWduScreenEnvironment::ZqScopedWduScreenEnvironment(uint32_t seed, SteadyClock steady, SystemClock system)
    : steady_(std::move(steady)), system_(std::move(system)), previous_(gOverride) {
  std::srand(seed);
  gOverride = this;
}

ZqScopedWduScreenEnvironment::~ZqScopedWduScreenEnvironment() { gOverride = previous_; }
