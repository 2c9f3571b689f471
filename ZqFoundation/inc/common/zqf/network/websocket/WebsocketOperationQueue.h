#pragma once

#include <zqf/thread/ZqMoveOnlyFunction.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace Websocket {

// Runs operations strictly one after another. An operation starts one asynchronous step (a
// write, a close, a send) and returns; the completion of that step calls Pop() exactly once,
// which starts the next waiting operation. Operations run while the queue's lock is held, so
// they must not call Push or Pop themselves: a step that fails to start completes through a
// posted completion. An exception from an operation reaches the caller of Push or Pop and
// leaves the queue busy. Any thread; the queue has no size limit of its own.
class WebsocketOperationQueue {
 public:
  using Operation = zqf::move_only_function<void()>;

  // Runs the operation at once when the queue is idle (it is then busy), else queues it.
  void Push(Operation operation);
  // Runs the next waiting operation, or makes the queue idle when none waits.
  void Pop();
  // The number of waiting operations, without the running one; read without the lock.
  int64_t Length() const { return mLength.load(std::memory_order_relaxed); }
  // An operation has been started and has not yet called Pop().
  bool IsBusy() const { return mBusy.load(std::memory_order_relaxed); }

 private:
  std::mutex mMutex;
  std::deque<Operation> mWaiting;
  std::atomic<int64_t> mLength{0};
  std::atomic<bool> mBusy{false};
};

}  // namespace Websocket
