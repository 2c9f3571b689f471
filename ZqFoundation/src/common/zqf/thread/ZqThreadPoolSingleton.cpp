#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <zqf/thread/ZqThisThread.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <stdexcept>

ZqThreadPoolSingleton& ZqThreadPoolSingleton::GetInstance() {
  static ZqThreadPoolSingleton instance;
  return instance;
}

ZqThreadPoolSingleton::~ZqThreadPoolSingleton() {
  pools_[static_cast<int>(ZqThreadPoolType::Processing)].reset();
  pools_[static_cast<int>(ZqThreadPoolType::Internal)].reset();
}

ZqSharedThreadPool& ZqThreadPoolSingleton::GetThreadPool(ZqThreadPoolType type) {
  switch (type) {
    case ZqThreadPoolType::Internal:
      std::call_once(created_[0],
                     [this] { pools_[0] = std::make_unique<ZqSharedThreadPool>("Internal", 10, false, 280); });
      return *pools_[0];
    case ZqThreadPoolType::Processing:
      std::call_once(created_[1], [this] {
        const int threads = 3 * ZqThisThread::UsableProcessorCount();
        pools_[1] = std::make_unique<ZqSharedThreadPool>("Processing", threads, true, threads);
      });
      return *pools_[1];
  }
  throw std::runtime_error("ZqThreadPoolSingleton::GetThreadPool unknown threadpool type");
}
