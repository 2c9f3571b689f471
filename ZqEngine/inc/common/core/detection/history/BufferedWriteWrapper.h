#pragma once

#include <zqf/log/ZqLog.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

// Keeps slow storage away from producers: Push appends to a buffer and returns at once; one
// worker thread hands the buffered values in batches to the write function (one storage
// transaction per batch). A batch carries at most bufferSizeLimit values, the newest ones.
//
// Threads: Push and Sync from any thread; the write function runs on the worker (and, during
// destruction, on the destroying thread after the join), never twice at once.
template <typename ValueType>
class BufferedWriteWrapper {
 public:
  using Iterator = std::move_iterator<typename std::vector<ValueType>::iterator>;
  using WriteFunction = std::function<void(Iterator first, Iterator last)>;

  // Ready once the values pushed before Sync were written or discarded. Wait rethrows the
  // error of a failed write; the destructor waits and only logs it.
  class FutureSync {
   public:
    explicit FutureSync(std::future<void> future) : mFuture(std::move(future)) {}
    FutureSync(FutureSync&&) noexcept = default;
    FutureSync& operator=(FutureSync&&) noexcept = default;
    FutureSync(const FutureSync&) = delete;
    FutureSync& operator=(const FutureSync&) = delete;
    ~FutureSync() {
      try {
        if (mFuture.valid()) mFuture.get();
      } catch (const std::exception& error) {
        ZqPrintMessage("%s caught error in dtor: %s", __PRETTY_FUNCTION__, error.what());
      }
    }
    void Wait() {
      if (mFuture.valid()) mFuture.get();
    }

   private:
    std::future<void> mFuture;
  };

  BufferedWriteWrapper(uint64_t bufferSizeLimit, uint64_t signalLimit, WriteFunction write)
      : mBufferSizeLimit(bufferSizeLimit), mSignalLimit(signalLimit), mWrite(std::move(write)) {
    if (mBufferSizeLimit < mSignalLimit) {
      throw std::runtime_error("Invalid buffering options: buffer size limit cannot be smaller than signal limit");
    }
    // A limit of 0 would keep the worker awake without pause.
    if (mSignalLimit == 0) throw std::runtime_error("Invalid buffering options: signal limit must be at least 1");
    mWorker = std::thread([this] {
      try {
        WorkerThreadFn();
      } catch (const std::exception& error) {
        ZqPrintError("Got error in worker thread: %s", error.what());
      }
    });
  }

  BufferedWriteWrapper(const BufferedWriteWrapper&) = delete;
  BufferedWriteWrapper& operator=(const BufferedWriteWrapper&) = delete;

  ~BufferedWriteWrapper() {
    try {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mRunning = false;
      }
      mCondition.notify_all();
      if (mWorker.joinable()) mWorker.join();
      std::vector<ValueType> rest = std::move(mBuffer);
      std::vector<std::promise<void>> requests = std::move(mSyncRequests);
      std::exception_ptr failure = Flush(std::move(rest));
      Settle(requests, failure);
    } catch (const std::exception& error) {
      ZqPrintError("%s caught error in dtor: %s", __PRETTY_FUNCTION__, error.what());
    }
  }

  void Push(ValueType value) {
    std::size_t length = 0;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mBuffer.push_back(std::move(value));
      length = mBuffer.size();
    }
    if (length >= mSignalLimit) mCondition.notify_all();
  }

  FutureSync Sync() {
    std::promise<void> promise;
    FutureSync result(promise.get_future());
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mSyncRequests.push_back(std::move(promise));
    }
    mCondition.notify_all();
    return result;
  }

 private:
  void WorkerThreadFn() {
    for (;;) {
      std::vector<ValueType> batch;
      std::vector<std::promise<void>> requests;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mCondition.wait(lock, [this] { return mBuffer.size() >= mSignalLimit || !mSyncRequests.empty() || !mRunning; });
        if (!mRunning) return;
        batch = std::move(mBuffer);
        mBuffer.clear();
        requests = std::move(mSyncRequests);
        mSyncRequests.clear();
      }
      std::exception_ptr failure;
      try {
        failure = Flush(std::move(batch));
      } catch (const std::exception& error) {
        ZqPrintError("%s caught exception in work loop: %s", __PRETTY_FUNCTION__, error.what());
        failure = std::current_exception();
      }
      Settle(requests, failure);
    }
  }

  // The write's error, or null; it is logged here.
  std::exception_ptr Flush(std::vector<ValueType>&& values) {
    if (values.empty()) return nullptr;
    auto first = values.begin();
    if (values.size() > mBufferSizeLimit) {
      const std::size_t surplus = values.size() - mBufferSizeLimit;
      ZqPrintWarning("Candidate logger buffer full. Discarding %zu elements", surplus);
      first += static_cast<std::ptrdiff_t>(surplus);
    }
    try {
      mWrite(std::make_move_iterator(first), std::make_move_iterator(values.end()));
    } catch (const std::exception& error) {
      ZqPrintError("%s caught exception: %s", __PRETTY_FUNCTION__, error.what());
      return std::current_exception();
    }
    return nullptr;
  }

  // Every request of a pass learns its outcome: a failed write's error, else done.
  static void Settle(std::vector<std::promise<void>>& requests, const std::exception_ptr& failure) {
    for (std::promise<void>& request : requests) {
      if (failure) {
        request.set_exception(failure);
      } else {
        request.set_value();
      }
    }
  }

  const uint64_t mBufferSizeLimit;
  const uint64_t mSignalLimit;
  WriteFunction mWrite;
  bool mRunning = true;
  std::vector<std::promise<void>> mSyncRequests;
  std::vector<ValueType> mBuffer;
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::thread mWorker;
};
