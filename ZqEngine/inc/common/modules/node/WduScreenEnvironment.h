#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the unit's main screen and menus take the time from: the steady clock and the wall clock
// (ZqWallClock, the unit's own clock), unless a ZqScopedWduScreenEnvironment is alive.
namespace WduScreenEnvironment {
std::chrono::steady_clock::time_point SteadyNow();
std::chrono::system_clock::time_point SystemNow();
// The main screen notes each text it draws here; kept only while a scoped environment lives.
void NoteDrawnText(const std::string& text);
}  // namespace WduScreenEnvironment

// For its lifetime the screens take these clocks, the texts the main screen draws are kept, and
// std::rand starts from the seed; the environment before comes back after. One thread.
class ZqScopedWduScreenEnvironment {
 public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
  using SystemClock = std::function<std::chrono::system_clock::time_point()>;

  ZqScopedWduScreenEnvironment(uint32_t seed, SteadyClock steady, SystemClock system);
  ~ZqScopedWduScreenEnvironment();
  ZqScopedWduScreenEnvironment(const ZqScopedWduScreenEnvironment&) = delete;
  ZqScopedWduScreenEnvironment& operator=(const ZqScopedWduScreenEnvironment&) = delete;

  std::chrono::steady_clock::time_point SteadyNow() const { return steady_(); }
  std::chrono::system_clock::time_point SystemNow() const { return system_(); }
  std::vector<std::string>& DrawnTexts() { return texts_; }

 private:
  SteadyClock steady_;
  SystemClock system_;
  std::vector<std::string> texts_;
  ZqScopedWduScreenEnvironment* previous_;
};
