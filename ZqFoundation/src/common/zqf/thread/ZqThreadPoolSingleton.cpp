#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <zqf/thread/ZqThisThread.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

// At exit the pools are shut down ("Processing" first), so that running jobs get their time to
// end, but never destroyed: a job still running then (exit() called by a library or a signal
// handler) may go on handing work to them.
struct ShutdownAtExit {
  explicit ShutdownAtExit(ZqThreadPoolSingleton& pools) : pools(pools) {}
  ~ShutdownAtExit() { pools.ShutdownPools(); }
  ZqThreadPoolSingleton& pools;
};

}  // namespace

ZqThreadPoolSingleton& ZqThreadPoolSingleton::GetInstance() {
  static ZqThreadPoolSingleton* const instance = new ZqThreadPoolSingleton;
  static const ShutdownAtExit shutdown(*instance);
  return *instance;
}

void ZqThreadPoolSingleton::ShutdownPools() {
  for (const ZqThreadPoolType type : {ZqThreadPoolType::Processing, ZqThreadPoolType::Internal}) {
    const int index = static_cast<int>(type);
    if (pools_[index]) {
      pools_[index]->Shutdown();
    }
  }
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
