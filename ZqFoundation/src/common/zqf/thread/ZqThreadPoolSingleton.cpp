#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <zqf/thread/ZqThisThread.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <stdexcept>

ZqThreadPoolSingleton& ZqThreadPoolSingleton::GetInstance() {
  // Never destroyed: a job still running when the process exits (a library calling exit(), a
  // signal handler ending the program) would otherwise post to a pool whose state is gone.
  static ZqThreadPoolSingleton* const instance = new ZqThreadPoolSingleton;
  return *instance;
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
