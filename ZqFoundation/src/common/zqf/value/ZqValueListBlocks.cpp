#include "zqf/value/internal/ZqValueListBlocks.h"

#include <zqf/memory/ZqMemoryReturn.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

namespace ZqValueListBlocks {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> gKeepMilliseconds{kKeepTime.count()};

std::size_t BytesOf(const std::vector<ZqValue>& values) { return values.capacity() * sizeof(ZqValue); }

// The kept blocks and the thread that frees them once the keep time has passed without use.
class Keeper {
 public:
  // Moves the smallest kept block that holds `count` elements into `block`; false when none does.
  bool Take(std::size_t count, std::vector<ZqValue>& block) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto best = mKept.end();
    for (auto kept = mKept.begin(); kept != mKept.end(); ++kept) {
      if (kept->capacity() >= count && (best == mKept.end() || kept->capacity() < best->capacity())) best = kept;
    }
    if (best == mKept.end()) return false;
    block.swap(*best);
    mBytes -= BytesOf(block);
    mKept.erase(best);
    mLastUse = Clock::now();
    return true;
  }

  // Keeps the empty block `values`, or frees it when it cannot be kept.
  void Keep(std::vector<ZqValue>& values) noexcept {
    std::vector<std::vector<ZqValue>> freed;
    try {
      std::lock_guard<std::mutex> lock(mMutex);
      const std::size_t bytes = BytesOf(values);
      if (bytes > kMaxBytes) return;
      // Room for the block, the smallest going first (this one, if it is the smallest): a larger
      // block serves any smaller list.
      while (!mKept.empty() && (mKept.size() >= kMaxBlocks || mBytes + bytes > kMaxBytes)) {
        const auto smallest = std::min_element(
            mKept.begin(), mKept.end(), [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
        if (BytesOf(*smallest) >= bytes) return;
        mBytes -= BytesOf(*smallest);
        freed.push_back(std::move(*smallest));
        mKept.erase(smallest);
      }
      if (!mThread.joinable()) mThread = std::thread([this] { Run(); });
      mKept.emplace_back().swap(values);
      mBytes += bytes;
      mLastUse = Clock::now();
      mChanged.notify_one();
    } catch (const std::exception&) {
      // No room in the list or no thread: the block is freed with `values`.
    }
  }

  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mKept.size();
  }

  void Wake() {
    std::lock_guard<std::mutex> lock(mMutex);
    mChanged.notify_one();
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "ZqListBlocks");
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      if (mKept.empty()) {
        mChanged.wait(lock);
        continue;
      }
      const Clock::time_point due = mLastUse + std::chrono::milliseconds(gKeepMilliseconds.load());
      if (Clock::now() < due) {
        mChanged.wait_until(lock, due);
        continue;
      }
      std::vector<std::vector<ZqValue>> expired;
      expired.swap(mKept);
      mBytes = 0;
      lock.unlock();
      expired.clear();
      // What the large documents' trees left free in the allocator's heaps goes back too.
      ZqMemoryReturn::Now();
      lock.lock();
    }
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::vector<ZqValue>> mKept;
  std::size_t mBytes = 0;
  Clock::time_point mLastUse;
  std::thread mThread;
};

// Never destroyed: lists go at the end of the program too, and the thread may still wait.
Keeper& TheKeeper() {
  static Keeper* const keeper = new Keeper();
  return *keeper;
}

}  // namespace

void Reserve(std::vector<ZqValue>& values, std::size_t count) {
  if (count <= values.capacity()) return;
  std::vector<ZqValue> block;
  if (count < kMinElements || !TheKeeper().Take(count, block)) {
    values.reserve(count);
    return;
  }
  block.insert(block.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  values.swap(block);
  Release(block);
}

void Release(std::vector<ZqValue>& values) noexcept {
  values.clear();
  if (values.capacity() >= kMinElements) {
    TheKeeper().Keep(values);
  }
  std::vector<ZqValue>().swap(values);
}

std::size_t KeptBlocks() { return TheKeeper().Count(); }

ScopedKeepTime::ScopedKeepTime(std::chrono::milliseconds keepTime)
    : mPrevious(std::chrono::milliseconds(gKeepMilliseconds.exchange(keepTime.count()))) {
  TheKeeper().Wake();
}

ScopedKeepTime::~ScopedKeepTime() {
  gKeepMilliseconds.store(mPrevious.count());
  TheKeeper().Wake();
}

}  // namespace ZqValueListBlocks
