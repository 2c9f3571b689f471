#pragma once

#include <memory>

// Many readers or one writer. The writer's thread may take further read and write locks of
// the same lock while it writes; a thread holding a read lock that asks for the write lock
// waits for itself forever. Readers keep entering while a writer waits for readers to leave.
class ZqReadWriteLock {
 public:
  ZqReadWriteLock();
  ~ZqReadWriteLock();
  ZqReadWriteLock(const ZqReadWriteLock&) = delete;
  ZqReadWriteLock& operator=(const ZqReadWriteLock&) = delete;

  void AcquireReadLock();
  // AcquireReadLock without waiting: false, holding nothing, while another thread writes (or,
  // rarely, while another reader is entering or leaving at that moment). True on the writer's
  // own thread.
  bool TryAcquireReadLock();
  void ReadRelease();
  // Blocks readers and other writers until WriteRelease.
  void AcquireWriteLock();
  void WriteRelease();

  // A read lock for the object's lifetime.
  class AutoReadLock {
   public:
    explicit AutoReadLock(ZqReadWriteLock& lock) : lock_(lock) { lock_.AcquireReadLock(); }
    ~AutoReadLock() { lock_.ReadRelease(); }
    AutoReadLock(const AutoReadLock&) = delete;
    AutoReadLock& operator=(const AutoReadLock&) = delete;

   private:
    ZqReadWriteLock& lock_;
  };

  // The write lock for the object's lifetime.
  class AutoReadWriteLock {
   public:
    explicit AutoReadWriteLock(ZqReadWriteLock& lock) : lock_(lock) { lock_.AcquireWriteLock(); }
    ~AutoReadWriteLock() { lock_.WriteRelease(); }
    AutoReadWriteLock(const AutoReadWriteLock&) = delete;
    AutoReadWriteLock& operator=(const AutoReadWriteLock&) = delete;

   private:
    ZqReadWriteLock& lock_;
  };

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
