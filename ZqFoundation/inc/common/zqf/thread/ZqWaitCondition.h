#pragma once

#include <zqf/thread/ZqWaitInterruptedException.h>

#include <condition_variable>
#include <mutex>

// A mutex and a condition variable with the wake-up reasons built in: one waiter (Signal),
// all waiters (Broadcast), Interrupt (the waiter throws ZqWaitInterruptedException) and a
// disabled state in which waits return at once. A wake-up given while nobody waits is not
// remembered: callers check their own state under GetMutex() before waiting.
// The operations taking a std::unique_lock expect it to hold GetMutex().
class ZqWaitCondition {
 public:
  ZqWaitCondition() = default;
  ZqWaitCondition(const ZqWaitCondition&) = delete;
  ZqWaitCondition& operator=(const ZqWaitCondition&) = delete;

  void LockMutex();
  void UnlockMutex();
  std::mutex& GetMutex() { return mutex_; }

  // Waits until woken. Throws ZqWaitInterruptedException when interrupted.
  void Wait();
  void Wait(std::unique_lock<std::mutex>& lock);
  // Waits at most timeoutMicroseconds; true when the time ran out, false when woken or
  // disabled. A negative timeout returns true at once. Throws ZqWaitInterruptedException when
  // interrupted.
  bool Wait(long long timeoutMicroseconds);
  bool Wait(long long timeoutMicroseconds, std::unique_lock<std::mutex>& lock);

  // Wakes one waiter. The lock variant unlocks lock (throwing std::system_error
  // "unique_lock::unlock: not locked" when it does not hold the mutex) before waking.
  void Signal();
  void Signal(std::unique_lock<std::mutex>& lock);
  // Wakes all waiters.
  void Broadcast();
  void Broadcast(std::unique_lock<std::mutex>& lock);
  // Makes the current waits throw ZqWaitInterruptedException.
  void Interrupt();
  void EnableWaiting();
  // Every wait returns at once from now on.
  void BroadcastAndDisableWaiting();
  void BroadcastAndDisableWaiting(std::unique_lock<std::mutex>& lock);
  // Every wait throws ZqWaitInterruptedException from now on.
  void InterruptAndDisableWaiting();

  // The caller holds the mutex. Takes a pending signal, or reports broadcast, disabled or
  // interrupted.
  bool ShouldWakeUp();

 private:
  // Under the mutex, before a wait: false when waiting is disabled (throwing
  // ZqWaitInterruptedException when also interrupted), else clears the wake-up reasons.
  bool BeginWait();

  std::mutex mutex_;
  std::condition_variable condition_;
  bool waitingDisabled_ = false;
  bool interrupted_ = false;
  bool signalled_ = false;
  bool broadcast_ = false;
};
