#include <shell/glue/ZQLCocoaDispatch.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>

namespace {

// Written by the main thread while it installs a queue, before any other thread could post to
// it; read by any thread.
std::mutex queueMutex;
ZQLCocoaDispatch::MainQueue* installedQueue = nullptr;
std::thread::id mainThread;
// The posts under way outside the lock; a queue is uninstalled only once they have returned.
int postsUnderWay = 0;
std::condition_variable postsEnded;

// The installed queue, counted as posted to until PostEnded.
ZQLCocoaDispatch::MainQueue* QueueToPostTo() {
  std::lock_guard<std::mutex> lock(queueMutex);
  if (installedQueue != nullptr) ++postsUnderWay;
  return installedQueue;
}

void PostEnded() {
  std::lock_guard<std::mutex> lock(queueMutex);
  if (--postsUnderWay == 0) postsEnded.notify_all();
}

}  // namespace

ZQLCocoaDispatch::ScopedMainQueue::ScopedMainQueue(MainQueue& queue) {
  std::lock_guard<std::mutex> lock(queueMutex);
  mPrevious = installedQueue;
  mPreviousThread = mainThread;
  installedQueue = &queue;
  mainThread = std::this_thread::get_id();
}

ZQLCocoaDispatch::ScopedMainQueue::~ScopedMainQueue() {
  // The queue may go right after this: a thread still inside its Post finishes first.
  std::unique_lock<std::mutex> lock(queueMutex);
  postsEnded.wait(lock, [] { return postsUnderWay == 0; });
  installedQueue = mPrevious;
  mainThread = mPreviousThread;
}

bool ZQLCocoaDispatch::isMainThread() {
  std::lock_guard<std::mutex> lock(queueMutex);
  return installedQueue == nullptr || mainThread == std::this_thread::get_id();
}

void ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded(std::function<void()> task) {
  if (isMainThread()) {
    task();
    return;
  }
  dispatchAsync(std::move(task));
}

void ZQLCocoaDispatch::dispatchAsync(std::function<void()> task) {
  // The queue is looked up under the lock but posted to outside it: Post may take locks of its
  // own that a task running on the main thread holds while it dispatches.
  MainQueue* queue = QueueToPostTo();
  if (queue == nullptr) {
    task();
    return;
  }
  try {
    queue->Post(std::move(task));
  } catch (...) {
    PostEnded();
    throw;
  }
  PostEnded();
}

void ZQLCocoaDispatch::dispatchSync(const std::function<void()>& task) {
  if (isMainThread()) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  dispatchAsync([&task, done] {
    try {
      task();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}
