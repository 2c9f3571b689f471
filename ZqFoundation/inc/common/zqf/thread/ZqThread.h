#pragma once

#include <zqf/thread/ZqThreadPoolType.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace boost {
class thread;
}

// Named long-running work that runs one function to its end as a job on one of
// the shared pools; it owns no thread of its own. The owner joins it before destroying it.
class ZqThread {
 public:
  // Stores the work; nothing starts.
  ZqThread(std::function<void()> function, std::string name, ZqThreadPoolType poolType);
  // Logs the warning "Destroying ZqThread object while still in use." when started and not
  // joined. Never waits for the work: the function must have returned.
  ~ZqThread();

  ZqThread(const ZqThread&) = delete;
  ZqThread& operator=(const ZqThread&) = delete;

  // Runs the function on a pool thread named after this thread. Throws std::runtime_error
  // "thread already created, should we exit or join this thread?" after a Start not followed
  // by Join, and the pool's resource error when the pool could not grow.
  void Start();
  // Waits until the function has returned; returns at once when not started. Must not be
  // called from the function itself.
  void Join();
  // True on the pool thread that last began the function.
  bool IsThisThread() const;
  // Runs the function on the calling thread (then normal priority).
  void ThreadFunction();

  // The name of the given thread (up to 63 characters).
  static std::string GetName(boost::thread& thread);

 private:
  // Shared with the job, which reports the end through it.
  struct InUseCtx {
    bool running = true;
    std::mutex mutex;
    std::condition_variable condition;
  };

  std::function<void()> function_;
  std::string name_;
  ZqThreadPoolType poolType_;
  std::atomic<pthread_t> nativeId_{0};
  std::shared_ptr<InUseCtx> inUse_;
};
