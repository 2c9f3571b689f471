#pragma once

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// A first-in, first-out queue of work on a pool that runs at most its maximum concurrency
// (1 to 16) of items at once; with 1 it is serial. Workers are pool jobs named "CQ:<name>"
// that drain the queue and end when it is empty, so an idle queue holds no pool thread.
// Made by ZqSharedThreadPool::CreateQueue; must be destroyed before its pool.
template <typename Pool>
class BasicWorkQueue {
 public:
  // Throws std::invalid_argument "Max concurrency cannot exceed 16" for a concurrency above 16
  // or below 0.
  BasicWorkQueue(Pool& pool, std::string name, int maxConcurrency)
      : pool_(pool),
        name_(std::move(name)),
        maxConcurrency_(static_cast<std::size_t>(maxConcurrency)),
        threadIds_(std::make_shared<ThreadIds>()) {
    if (maxConcurrency_ > 16) {
      throw std::invalid_argument("Max concurrency cannot exceed 16");
    }
  }

  // Refuses new work, then waits until every queued item has run. Must not be called from an
  // item of this queue.
  ~BasicWorkQueue() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    workerLeft_.wait(lock, [this] { return activeWorkers_ == 0; });
  }

  BasicWorkQueue(const BasicWorkQueue&) = delete;
  BasicWorkQueue& operator=(const BasicWorkQueue&) = delete;

  // Queues function(args...) and returns the future of its result (or of its exception).
  // While the queue is being destroyed nothing is queued and the future is not valid().
  // Throws the pool's resource error when no worker could be started; the item then stays
  // queued for the next worker.
  template <typename F, typename... Args>
  std::future<std::invoke_result_t<F, Args...>> EmplaceWork(F&& function, Args&&... args) {
    using Result = std::invoke_result_t<F, Args...>;
    std::packaged_task<Result()> task([function = std::forward<F>(function),
                                       arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable -> Result {
      return std::apply(std::move(function), std::move(arguments));
    });
    std::future<Result> future = task.get_future();
    auto item = std::make_unique<typename Task::template Model<std::packaged_task<Result()>>>(std::move(task));
    bool startWorker = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        return {};
      }
      tasks_.push_back(std::move(item));
      startWorker = ReserveWorker();
    }
    if (startWorker) {
      DispatchWork();
    }
    return future;
  }

  // True on a thread that is draining this queue at this moment. An item that needs a result
  // of its own queue runs the work directly when this is true instead of waiting for it.
  bool IsWorkerThread() const {
    const pthread_t self = pthread_self();
    std::lock_guard<std::mutex> lock(threadIds_->mutex);
    return std::any_of(threadIds_->ids.begin(), threadIds_->ids.end(),
                       [self](pthread_t id) { return pthread_equal(id, self) != 0; });
  }

 private:
  // Shared with the running workers, which may still update it after the queue has gone.
  struct ThreadIds {
    std::mutex mutex;
    std::vector<pthread_t> ids;
  };

  struct Task {
    class Concept {
     public:
      virtual ~Concept() = default;
      virtual void Run() = 0;
    };

    template <typename PackagedTask>
    class Model final : public Concept {
     public:
      explicit Model(PackagedTask&& task) : task_(std::move(task)) {}
      void Run() override { task_(); }

     private:
      PackagedTask task_;
    };
  };

  // Under the mutex: counts one more worker when fewer than the maximum run and work is
  // waiting; the caller then starts it with DispatchWork.
  bool ReserveWorker() {
    if (activeWorkers_ >= maxConcurrency_ || tasks_.empty()) {
      return false;
    }
    ++activeWorkers_;
    return true;
  }

  // Hands the pool the worker reserved by ReserveWorker.
  void DispatchWork() {
    try {
      pool_.RunFunction([this, ids = threadIds_] { Work(*ids); }, "CQ:" + name_);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      --activeWorkers_;
      workerLeft_.notify_all();
      throw;
    }
  }

  void Work(ThreadIds& ids) {
    const pthread_t self = pthread_self();
    {
      std::lock_guard<std::mutex> lock(ids.mutex);
      ids.ids.push_back(self);
    }
    for (;;) {
      std::unique_ptr<typename Task::Concept> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) {
          // Checking for work and leaving happen in one critical section, so an item queued
          // meanwhile is taken by this worker or by the one its dispatch starts. The queue
          // may be gone as soon as the lock is released.
          --activeWorkers_;
          workerLeft_.notify_all();
          break;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task->Run();
    }
    std::lock_guard<std::mutex> lock(ids.mutex);
    ids.ids.erase(
        std::remove_if(ids.ids.begin(), ids.ids.end(), [self](pthread_t id) { return pthread_equal(id, self) != 0; }),
        ids.ids.end());
  }

  Pool& pool_;
  std::string name_;
  std::size_t maxConcurrency_;
  std::size_t activeWorkers_ = 0;
  std::shared_ptr<ThreadIds> threadIds_;
  std::condition_variable workerLeft_;
  bool stopping_ = false;
  std::mutex mutex_;
  std::deque<std::unique_ptr<typename Task::Concept>> tasks_;
};
