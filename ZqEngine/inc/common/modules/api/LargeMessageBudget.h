#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace Api {

// The host-wide budget of the large messages of the API's clients (kLargeBytes and more): the tree
// of a message takes some 10 to 25 times its bytes while its command runs, and many clients may
// send at once. They are read and run one at a time, in order of arrival, by one job of the
// Internal pool, which goes on with the next as long as they follow each other (each then reuses
// the memory of the one before it, in that thread's heap); at most kWaitingBytes of them wait
// meanwhile, and a message beyond is refused (RefusalText, logged at most once per 10 s with the
// count). Once they stop coming, the memory their trees left free goes back to the system
// (ZqMemoryReturn), whichever lists they held. Any thread; the host's sessions share Host().
class LargeMessageBudget {
 public:
  static constexpr std::size_t kLargeBytes = std::size_t{1} << 20;
  static constexpr std::size_t kWaitingBytes = std::size_t{256} << 20;

  explicit LargeMessageBudget(std::size_t waitingBytes = kWaitingBytes);
  LargeMessageBudget(const LargeMessageBudget&) = delete;
  LargeMessageBudget& operator=(const LargeMessageBudget&) = delete;
  // Waits for the job that runs the messages, if one runs.
  ~LargeMessageBudget();

  // The one of the process, never destroyed (a message may end at the exit).
  static LargeMessageBudget& Host();

  // Runs `job` for a message of `bytes` in its turn, on the budget's job (a message that finds
  // none waiting always waits). False, and `job` dropped, when the messages waiting leave no room
  // for this one, or the pool has no thread for the job. An exception of the job is logged and
  // dropped.
  bool Run(std::size_t bytes, std::function<void()> job);

  // The error of a refused message of `bytes`.
  std::string RefusalText(std::size_t bytes) const;

 private:
  struct Waiting {
    std::size_t bytes;
    std::function<void()> job;
  };

  // The pool's job: runs the waiting messages until none is left.
  void RunWaiting();

  const std::size_t mWaitingLimit;
  mutable std::mutex mMutex;
  std::condition_variable mIdle;
  bool mRunning = false;  // the pool's job has been handed over and not yet ended
  std::size_t mWaitingBytes = 0;
  std::deque<Waiting> mWaiting;
  std::optional<std::chrono::steady_clock::time_point> mRefusalLogged;
  unsigned long long mRefusalsUnlogged = 0;
};

}  // namespace Api
