#pragma once

#include <core/storage/recording/RecordingManagerTasks.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

// Runs every operation of the recording tasks one at a time on the serial work queue
// "RecordingManagerTasks" of the "Processing" pool, so the tasks need no lock, and delivers the
// tasks' notifications to the recording manager on a second serial queue
// "RecordingManagerSignals" of the same pool, in the order raised, never on the task queue.
//
// Execute may be called from any thread. Called on the task queue's own worker (from a callback
// raised inside a running operation) it runs the operation at once, nested, and returns a ready
// future; from any other thread it queues the operation and returns its future, which rethrows
// the operation's exception when the result is taken. An empty or throwing notification callback
// loses only that delivery. Destruction delivers the notifications already accepted, then runs
// every queued operation (dropping what they notify), then destroys the tasks; nobody may call
// Execute once it has begun, and a call that still reaches a stopping queue gets a future that
// is not valid(). Not copyable or movable.
class RecordingManagerTaskExecutor {
 public:
  RecordingManagerTaskExecutor(RecordingManagerSignalHandler managerSignalHandler, unsigned long long memoryLimit,
                               Recording::Options options, RecordingSignalHandler recordingSignalHandler);
  ~RecordingManagerTaskExecutor();
  RecordingManagerTaskExecutor(const RecordingManagerTaskExecutor&) = delete;
  RecordingManagerTaskExecutor& operator=(const RecordingManagerTaskExecutor&) = delete;

  // operation: a member operation of RecordingManagerTasks, with its arguments (copied into a
  // queued task, moved when temporaries).
  template <typename Operation, typename... Args>
  std::future<std::invoke_result_t<Operation, RecordingManagerTasks&, Args...>> Execute(Operation operation,
                                                                                        Args&&... args) {
    using Result = std::invoke_result_t<Operation, RecordingManagerTasks&, Args...>;
    if (mTaskQueue->IsWorkerThread()) {
      std::promise<Result> promise;
      if constexpr (std::is_void_v<Result>) {
        std::invoke(operation, *mTasks, std::forward<Args>(args)...);
        promise.set_value();
      } else {
        promise.set_value(std::invoke(operation, *mTasks, std::forward<Args>(args)...));
      }
      return promise.get_future();
    }
    return mTaskQueue->EmplaceWork(operation, std::ref(*mTasks), std::forward<Args>(args)...);
  }

 private:
  // Hands the delivery to the signal queue unless it is stopping; never waits for it.
  template <typename Delivery>
  void Forward(Delivery&& delivery) {
    std::lock_guard<std::mutex> lock(mSignalMutex);
    if (mSignalsStopped) return;
    (void)mSignalQueue->EmplaceWork(std::forward<Delivery>(delivery));
  }

  RecordingManagerSignalHandler mManagerSignalHandler;
  // Guards the signal queue's life: notifications raised while the task queue drains at
  // destruction find it stopped.
  std::mutex mSignalMutex;
  bool mSignalsStopped = false;
  std::unique_ptr<RecordingManagerTasks> mTasks;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mTaskQueue;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mSignalQueue;
};
