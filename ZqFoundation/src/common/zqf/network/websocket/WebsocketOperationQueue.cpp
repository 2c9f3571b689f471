#include "zqf/network/websocket/WebsocketOperationQueue.h"

#include <utility>

namespace Websocket {

void WebsocketOperationQueue::Push(Operation operation) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mBusy.load(std::memory_order_relaxed)) {
    mWaiting.push_back(std::move(operation));
    mLength.store(static_cast<int64_t>(mWaiting.size()), std::memory_order_relaxed);
    return;
  }
  mBusy.store(true, std::memory_order_relaxed);
  operation();
}

void WebsocketOperationQueue::Pop() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mWaiting.empty()) {
    mBusy.store(false, std::memory_order_relaxed);
    return;
  }
  mLength.store(static_cast<int64_t>(mWaiting.size() - 1), std::memory_order_relaxed);
  // Run in place: nothing else touches the waiting list while the lock is held. An operation
  // that throws is dropped all the same.
  struct DropFront {
    std::deque<Operation>& waiting;
    ~DropFront() { waiting.pop_front(); }
  } drop{mWaiting};
  mWaiting.front()();
}

}  // namespace Websocket
