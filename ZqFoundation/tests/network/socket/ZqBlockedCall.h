#pragma once

#include "support/ZqWaitUntil.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

// Runs a blocking call on a thread of its own and tells how long after Cancel it ended: the
// test starts the call, waits until its thread sleeps in the system, cancels, and reads the
// delay and what the call threw.
class ZqBlockedCall {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ZqBlockedCall(std::function<void()> call) {
    mThread = std::thread([this, call = std::move(call)] {
      mTid = static_cast<int>(::syscall(SYS_gettid));
      try {
        call();
      } catch (...) {
        mThrown = std::current_exception();
      }
      mEnded.set_value(Clock::now());
    });
  }
  ~ZqBlockedCall() {
    if (mThread.joinable()) mThread.join();
  }

  // Waits until the call's thread sleeps (state S in /proc): it is inside its wait.
  bool WaitUntilBlocked() {
    return ZqWaitUntil([this] {
      const int tid = mTid.load();
      if (tid == 0) return false;
      std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto end = text.rfind(')');
      return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
    });
  }

  // Runs `cancel`, waits for the call to end and returns the delay between the two.
  std::chrono::milliseconds CancelAndWait(const std::function<void()>& cancel) {
    const Clock::time_point start = Clock::now();
    cancel();
    const Clock::time_point ended = mEnded.get_future().get();
    mThread.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(ended - start);
  }

  // What the call threw (empty when it returned), after CancelAndWait.
  std::exception_ptr Thrown() const { return mThrown; }

 private:
  std::atomic<int> mTid{0};
  std::exception_ptr mThrown;
  std::promise<Clock::time_point> mEnded;
  std::thread mThread;
};
