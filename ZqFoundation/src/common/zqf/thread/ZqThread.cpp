#include <zqf/thread/ZqThread.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include "ZqThreadNames.h"

#include <boost/thread/thread.hpp>

#include <stdexcept>

ZqThread::ZqThread(std::function<void()> function, std::string name, ZqThreadPoolType poolType)
    : function_(std::move(function)), name_(std::move(name)), poolType_(poolType) {}

ZqThread::~ZqThread() {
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
        [this, context] {
          // Reports the end also when the function throws (the pool then logs the exception),
          // so that Join never waits for work that has ended.
          struct Finish {
            InUseCtx& context;
            ~Finish() {
              ZqThisThread::SetNormalPriority();
              {
                std::lock_guard<std::mutex> lock(context.mutex);
                context.running = false;
              }
              context.condition.notify_all();
            }
          } finish{*context};
          nativeId_.store(pthread_self());
          function_();
        },
        name_);
  } catch (...) {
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

std::string ZqThread::GetName(boost::thread& thread) { return zqf::thread_names::Get(thread.native_handle()); }
