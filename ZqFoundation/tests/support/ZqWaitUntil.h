#pragma once

#include <chrono>
#include <thread>

// Polls condition until it holds; the guard only ends a test that would otherwise hang.
template <typename Condition>
bool ZqWaitUntil(Condition condition, std::chrono::seconds guard = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
