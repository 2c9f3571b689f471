#pragma once

#include <chrono>
#include <thread>

// Polls condition until it holds; false once the guard has passed. The guard ends a test that
// would otherwise hang, or bounds a wait that the test asserts (a line in a file within 100 ms).
template <typename Condition>
bool ZqWaitUntil(Condition condition, std::chrono::steady_clock::duration guard = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
