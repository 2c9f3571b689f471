#include <zqf/memory/ZqMemoryReturn.h>

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace ZqMemoryReturn {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> gCount{0};

// The thread that gives the memory back once large work has stopped ending for kQuietTime.
class Returner {
 public:
  void Request() {
    std::lock_guard<std::mutex> lock(mMutex);
    mRequested = true;
    mLast = Clock::now();
    if (!mThread.joinable()) {
      try {
        mThread = std::thread([this] { Run(); });
      } catch (const std::exception&) {
        // No thread: the memory stays with the allocator until the next request.
        mRequested = false;
        return;
      }
    }
    mChanged.notify_one();
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "ZqMemoryReturn");
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mChanged.wait(lock, [this] { return mRequested; });
      const Clock::time_point due = mLast + kQuietTime;
      if (Clock::now() < due) {
        mChanged.wait_until(lock, due);
        continue;
      }
      mRequested = false;
      lock.unlock();
      Now();
      lock.lock();
    }
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mRequested = false;
  Clock::time_point mLast;  // of the latest request
  std::thread mThread;
};

// Never destroyed: work may end at the end of the program too, and the thread may still wait.
Returner& TheReturner() {
  static Returner* const returner = new Returner();
  return *returner;
}

}  // namespace

void AfterLargeWork() { TheReturner().Request(); }

void Now() {
  malloc_trim(0);
  ++gCount;
}

uint64_t Count() { return gCount.load(); }

}  // namespace ZqMemoryReturn
