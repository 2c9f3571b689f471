/*
 * Combines a mutex and a condition variable with flags that record why a waiter should wake. The
 * waking calls set a flag under the mutex and notify after unlocking; waiters test the flags in
 * ShouldWakeUp. BeginWait clears earlier wake-ups, so a Signal sent before a wait starts is not
 * remembered, whereas disabled waiting lasts until EnableWaiting.
 */
#include <zqf/thread/ZqWaitCondition.h>

#include <chrono>
#include <system_error>

const char* ZqWaitInterruptedException::what() const noexcept {
  return "ZqWaitCondition: Wait was interrupted by a call to Interrupt()";
}

namespace {

void Unlock(std::unique_lock<std::mutex>& lock) {
  if (!lock.owns_lock()) {
    throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                            "unique_lock::unlock: not locked");
  }
  lock.unlock();
}

}  // namespace

void ZqWaitCondition::LockMutex() { mutex_.lock(); }

void ZqWaitCondition::UnlockMutex() { mutex_.unlock(); }

void ZqWaitCondition::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  Wait(lock);
}

void ZqWaitCondition::Wait(std::unique_lock<std::mutex>& lock) {
  if (!BeginWait()) {
    return;
  }
  do {
    condition_.wait(lock);
  } while (!ShouldWakeUp());
  if (interrupted_) {
    throw ZqWaitInterruptedException();
  }
}

bool ZqWaitCondition::Wait(long long timeoutMicroseconds) {
  // A negative timeout counts as already expired: the flags are not looked at.
  if (timeoutMicroseconds < 0) {
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  return Wait(timeoutMicroseconds, lock);
}

bool ZqWaitCondition::Wait(long long timeoutMicroseconds, std::unique_lock<std::mutex>& lock) {
  if (timeoutMicroseconds < 0) {
    return true;
  }
  if (!BeginWait()) {
    // Disabled waiting is reported as a wake-up, not as a timeout.
    return false;
  }
  bool timedOut = false;
  // A wake-up for no reason starts the whole timeout again.
  do {
    timedOut = condition_.wait_for(lock, std::chrono::microseconds(timeoutMicroseconds)) == std::cv_status::timeout;
  } while (!timedOut && !ShouldWakeUp());
  // Checked after a timeout too, so an interrupt takes precedence over it.
  if (interrupted_) {
    throw ZqWaitInterruptedException();
  }
  return timedOut;
}

void ZqWaitCondition::Signal() {
  std::unique_lock<std::mutex> lock(mutex_);
  Signal(lock);
}

// The caller must hold the lock and gets it back unlocked.
void ZqWaitCondition::Signal(std::unique_lock<std::mutex>& lock) {
  signalled_ = true;
  Unlock(lock);
  condition_.notify_one();
}

void ZqWaitCondition::Broadcast() {
  std::unique_lock<std::mutex> lock(mutex_);
  Broadcast(lock);
}

void ZqWaitCondition::Broadcast(std::unique_lock<std::mutex>& lock) {
  broadcast_ = true;
  Unlock(lock);
  condition_.notify_all();
}

void ZqWaitCondition::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
  }
  condition_.notify_all();
}

void ZqWaitCondition::EnableWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  waitingDisabled_ = false;
}

void ZqWaitCondition::BroadcastAndDisableWaiting() {
  std::unique_lock<std::mutex> lock(mutex_);
  BroadcastAndDisableWaiting(lock);
}

void ZqWaitCondition::BroadcastAndDisableWaiting(std::unique_lock<std::mutex>& lock) {
  // Stays set, so later waits also return at once, until EnableWaiting is called.
  waitingDisabled_ = true;
  Unlock(lock);
  condition_.notify_all();
}

void ZqWaitCondition::InterruptAndDisableWaiting() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waitingDisabled_ = true;
    interrupted_ = true;
  }
  condition_.notify_all();
}

bool ZqWaitCondition::ShouldWakeUp() {
  if (signalled_) {
    // A signal is used up by the first waiter that sees it, and others go back to sleep. The flags
    // below are not cleared here, so they can release several waiters.
    signalled_ = false;
    return true;
  }
  return broadcast_ || waitingDisabled_ || interrupted_;
}

bool ZqWaitCondition::BeginWait() {
  if (waitingDisabled_) {
    if (interrupted_) {
      // After InterruptAndDisableWaiting new waits throw as well, instead of returning quietly as
      // they do after BroadcastAndDisableWaiting alone.
      throw ZqWaitInterruptedException();
    }
    return false;
  }
  signalled_ = false;
  broadcast_ = false;
  interrupted_ = false;
  return true;
}
