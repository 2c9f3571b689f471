#pragma once

#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <memory>
#include <mutex>

// Owns the two process-wide pools, each created on first request:
// "Internal" (10 threads at normal priority, growing to at most 279) and
// "Processing" (3 x hardware threads at real-time priority, never growing).
// At exit both are shut down ("Processing" first) and kept: work handed to them then is dropped.
class ZqThreadPoolSingleton {
 public:
  static ZqThreadPoolSingleton& GetInstance();

  // Throws std::runtime_error "ZqThreadPoolSingleton::GetThreadPool unknown threadpool type"
  // for a type other than Internal and Processing.
  ZqSharedThreadPool& GetThreadPool(ZqThreadPoolType type);

  // Shuts down the pools made so far (ZqSharedThreadPool::Shutdown); GetThreadPool still answers
  // with them. Runs at exit.
  void ShutdownPools();

  ZqThreadPoolSingleton(const ZqThreadPoolSingleton&) = delete;
  ZqThreadPoolSingleton& operator=(const ZqThreadPoolSingleton&) = delete;

 private:
  ZqThreadPoolSingleton() = default;
  ~ZqThreadPoolSingleton() = default;

  std::once_flag created_[2];
  std::unique_ptr<ZqSharedThreadPool> pools_[2];
};
