/*
 * Runs a function as a job on a shared pool and lets the owner wait for its end. Start creates a
 * context shared with the job; the job's Finish object clears the running flag on every way out,
 * and Join waits for that, then drops the context so that Start can be used again. The job also
 * uses the ZqThread object itself, so the object must outlive it: call Join before destroying it.
 * A process-wide list holds the names of the works that run now.
 */
#include <zqf/thread/ZqThread.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqRunningThreads.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include "ZqThreadNames.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The works that run now. Never destroyed: works may end while the statics go.
struct RunningWorks {
  std::mutex mutex;
  std::vector<std::string> names;  // guarded by mutex
};

RunningWorks& Running() {
  static RunningWorks& running = *new RunningWorks;
  return running;
}

}  // namespace

ZqThread::ZqThread(std::function<void()> function, std::string name, ZqThreadPoolType poolType)
    : function_(std::move(function)), name_(std::move(name)), poolType_(poolType) {}

ZqThread::~ZqThread() {
  // Join is what clears inUse_ after a successful Start, so the warning also appears for work that
  // has ended but was never joined.
  if (inUse_) {
    ZqPrintWarning("Destroying ZqThread object while still in use.");
  }
}

void ZqThread::Start() {
  if (inUse_) {
    throw std::runtime_error("thread already created, should we exit or join this thread?");
  }
  auto context = std::make_shared<InUseCtx>();
  inUse_ = context;
  try {
    ZqSharedThreadPool& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(poolType_);
    pool.RunFunction(
        [this, context, name = name_] {
          // Reports the end also when the function throws (the pool then logs the exception),
          // so that Join never waits for work that has ended.
          struct Finish {
            InUseCtx& context;
            const std::string& name;
            ~Finish() {
              ZqThisThread::SetNormalPriority();
              {
                RunningWorks& running = Running();
                std::lock_guard<std::mutex> lock(running.mutex);
                const auto at = std::find(running.names.begin(), running.names.end(), name);
                // Removes a single entry: when two works share a name, the other one stays listed.
                if (at != running.names.end()) running.names.erase(at);
              }
              {
                std::lock_guard<std::mutex> lock(context.mutex);
                // Changed under the mutex that Join waits with, so the change cannot slip in
                // between Join's check and its sleep.
                context.running = false;
              }
              // Join may already have dropped its pointer by now; the job's own copy keeps the
              // context alive for this call.
              context.condition.notify_all();
            }
          } finish{*context, name};
          {
            RunningWorks& running = Running();
            std::lock_guard<std::mutex> lock(running.mutex);
            running.names.push_back(name);
          }
          nativeId_.store(pthread_self());
          function_();
        },
        name_);
  } catch (...) {
    // Without this, Join would wait for work that was never handed over, and Start could not be
    // tried again.
    inUse_.reset();
    throw;
  }
}

void ZqThread::Join() {
  if (!inUse_) {
    return;
  }
  {
    std::unique_lock<std::mutex> lock(inUse_->mutex);
    inUse_->condition.wait(lock, [this] { return !inUse_->running; });
  }
  inUse_.reset();
}

bool ZqThread::IsThisThread() const { return pthread_equal(nativeId_.load(), pthread_self()) != 0; }

void ZqThread::ThreadFunction() {
  nativeId_.store(pthread_self());
  function_();
  ZqThisThread::SetNormalPriority();
}

std::vector<std::string> ZqRunningThreadNames() {
  RunningWorks& running = Running();
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(running.mutex);
    names = running.names;
  }
  // Sorted on the copy, after the lock is released, so starting and ending works are not held up.
  // Duplicate names are kept.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ZqThread::GetName(boost::thread& thread) { return zqf::thread_names::Get(thread.native_handle()); }
