/*
 * Lets readers overlap while a writer excludes everyone: readers hold the mutex just long enough
 * to change a count, whereas a writer keeps it locked from acquire to release, so the thread that
 * took the write lock must also release it.
 */
#include <zqf/thread/ZqReadWriteLock.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/recursive_mutex.hpp>

struct ZqReadWriteLock::Impl {
  int readers = 0;
  int writers = 0;  // counted, never tested
  boost::recursive_mutex mutex;
  boost::condition_variable_any readersLeft;
};

ZqReadWriteLock::ZqReadWriteLock() : impl_(std::make_unique<Impl>()) {}

ZqReadWriteLock::~ZqReadWriteLock() = default;

void ZqReadWriteLock::AcquireReadLock() {
  boost::lock_guard<boost::recursive_mutex> lock(impl_->mutex);
  ++impl_->readers;
}

bool ZqReadWriteLock::TryAcquireReadLock() {
  boost::unique_lock<boost::recursive_mutex> lock(impl_->mutex, boost::try_to_lock);
  if (!lock.owns_lock()) {
    // Can also fail without a writer, when another thread is changing the count at that moment.
    return false;
  }
  ++impl_->readers;
  return true;
}

void ZqReadWriteLock::ReadRelease() {
  boost::lock_guard<boost::recursive_mutex> lock(impl_->mutex);
  if (--impl_->readers == 0) {
    impl_->readersLeft.notify_all();
  }
}

void ZqReadWriteLock::AcquireWriteLock() {
  // The mutex stays locked until WriteRelease; waiting releases it meanwhile.
  impl_->mutex.lock();
  while (impl_->readers > 0) {
    impl_->readersLeft.wait(impl_->mutex);
  }
  ++impl_->writers;
}

void ZqReadWriteLock::WriteRelease() {
  impl_->mutex.lock();
  --impl_->writers;
  // Two unlocks: one for the lock taken above, one for the level that AcquireWriteLock left held.
  impl_->mutex.unlock();
  impl_->mutex.unlock();
}
