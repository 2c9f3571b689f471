// With the thread sanitizer's instrumentation gcc reports a false maybe-uninitialized inside
// Boost.Signals2's slot grouping; the warning is placed in the standard headers, so it is turned
// off before the first include.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <core/stream/block/BlockInputStream.h>

#include <core/stream/block/StreamDataBlock.h>

#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr long long kTrimAboveNanoseconds = 500'000'000;
constexpr long long kKeepNanoseconds = 100'000'000;

using BlockSignal = ZqSignal<void(std::shared_ptr<StreamDataBlock>)>;

// Newest minus oldest sample time of the queue, without overflow for far-apart timestamps.
__int128 QueueSpan(const std::deque<std::shared_ptr<StreamDataBlock>>& queue) {
  return __int128(queue.back()->GetSampleTimestamp().GetNanoSeconds()) -
         __int128(queue.front()->GetSampleTimestamp().GetNanoSeconds());
}

std::string ThreadName(const StreamIdentifier& identifier) {
  return "BIS-(" + std::to_string(identifier.groupIndex) + "," + std::to_string(identifier.streamIndex) + ")";
}

std::string ConsumerName(const BlockInputStream::StreamBlockConsumer& consumer) {
  std::ostringstream name;
  name << static_cast<const void*>(&consumer);
  return name.str();
}

}  // namespace

// Lock order: lossy-delivery mutex, direct-delivery mutex, subscriptions mutex. A thread inside a
// delivery already holds a delivery mutex, so the operations a subscriber may call take only the
// mutexes that come after the one it holds (see DeliveryLocks). Members are destroyed in reverse,
// so the remaining subscriptions go last (disconnecting from a destroyed signal is harmless).
struct BlockInputStream::State {
  std::recursive_mutex lossyMutex;
  std::atomic<std::thread::id> lossyOwner{};
  BlockSignal lossySignal;
  std::recursive_mutex directMutex;
  std::atomic<std::thread::id> directOwner{};
  BlockSignal directSignal;
  std::mutex subscriptionsMutex;
  std::map<std::string, ZqScopedConnection> subscriptions;
  std::unique_ptr<ZqThread> thread;
  std::atomic<bool> running{false};
  std::mutex queueMutex;
  std::deque<std::shared_ptr<StreamDataBlock>> queue;
  // Its mutex is taken before the queue mutex: the delivery thread looks at the queue under it
  // before it waits, so a wake-up given between its look and its wait is not lost.
  ZqWaitCondition wakeUp;
  mutable std::mutex typeMutex;
  std::string type;
  std::string threadName;  // fixed at construction

  std::shared_ptr<StreamDataBlock> TakeFront() {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queue.empty()) {
      return nullptr;
    }
    auto block = std::move(queue.front());
    queue.pop_front();
    return block;
  }
};

namespace {

// Holds a delivery mutex and marks the calling thread as its owner while it delivers.
class Delivery {
 public:
  Delivery(std::recursive_mutex& mutex, std::atomic<std::thread::id>& owner)
      : lock_(mutex), owner_(owner), previous_(owner.load()) {
    owner_ = std::this_thread::get_id();
  }
  ~Delivery() { owner_ = previous_; }

 private:
  std::lock_guard<std::recursive_mutex> lock_;
  std::atomic<std::thread::id>& owner_;
  std::thread::id previous_;
};

// Both delivery mutexes, so that no delivery runs on another thread while held; on a thread
// that is inside a direct delivery of the stream only the direct one (already held), since
// taking the lossy one there would invert the lock order.
class DeliveryLocks {
 public:
  DeliveryLocks(std::recursive_mutex& lossy, const std::atomic<std::thread::id>& directOwner,
                std::recursive_mutex& direct) {
    if (directOwner.load() != std::this_thread::get_id()) {
      lossy_ = std::unique_lock<std::recursive_mutex>(lossy);
    }
    direct_ = std::unique_lock<std::recursive_mutex>(direct);
  }

 private:
  std::unique_lock<std::recursive_mutex> lossy_;
  std::unique_lock<std::recursive_mutex> direct_;
};

}  // namespace

BlockInputStream::BlockInputStream(StreamIdentifier identifier)
    : mStreamIdentifier(identifier), mState(std::make_unique<State>()) {
  mState->threadName = ThreadName(identifier);
  mState->thread =
      std::make_unique<ZqThread>([this] { LossyCallbackThread(); }, mState->threadName, ZqThreadPoolType::Internal);
  mState->running = true;
  mState->thread->Start();
}

BlockInputStream::~BlockInputStream() {
  mState->running = false;
  mState->wakeUp.BroadcastAndDisableWaiting();
  mState->thread->Join();
}

std::shared_ptr<const CameraLens> BlockInputStream::GetCameraLens() const { return nullptr; }

std::shared_ptr<const SensorDescription> BlockInputStream::GetSensorDescription() const { return nullptr; }

std::shared_ptr<const AudioConfiguration> BlockInputStream::GetAudioConfiguration() const { return nullptr; }

void BlockInputStream::PublishBlock(std::shared_ptr<StreamDataBlock> block) {
  {
    Delivery delivery(mState->directMutex, mState->directOwner);
    mState->directSignal(block);
  }
  {
    std::lock_guard<std::mutex> lock(mState->queueMutex);
    auto& queue = mState->queue;
    queue.push_back(std::move(block));
    if (QueueSpan(queue) > kTrimAboveNanoseconds) {
      do {
        queue.pop_front();
      } while (QueueSpan(queue) > kKeepNanoseconds);
    }
  }
  mState->wakeUp.Signal();
}

void BlockInputStream::LossyCallbackThread() {
  ZqThisThread::SetNormalPriority();
  State& state = *mState;
  while (state.running) {
    std::shared_ptr<StreamDataBlock> block;
    {
      std::unique_lock<std::mutex> wakeLock(state.wakeUp.GetMutex());
      while (state.running && !(block = state.TakeFront())) {
        state.wakeUp.Wait(wakeLock);
      }
    }
    if (!block) {
      return;
    }
    Delivery delivery(state.lossyMutex, state.lossyOwner);
    try {
      state.lossySignal(block);
    } catch (const std::exception& error) {
      ZqPrintError("%s: a lossy consumer failed: %s", state.threadName.c_str(), error.what());
    } catch (...) {
      ZqPrintError("%s: a lossy consumer failed with an unknown exception", state.threadName.c_str());
    }
  }
}

void BlockInputStream::Subscribe(std::string name, Slot slot, StreamPriority priority) {
  // Connecting needs no delivery mutex: the signals are safe to connect to while they fire, and
  // a slot connected during a delivery is first called with the next block.
  std::lock_guard<std::mutex> lock(mState->subscriptionsMutex);
  if (mState->subscriptions.count(name) != 0) {
    throw std::runtime_error("already connected " + name);
  }
  if (priority == Direct) {
    mState->subscriptions.emplace(std::move(name),
                                  ZqScopedConnection::Create(mState->directSignal.connect(std::move(slot))));
  } else if (priority == Lossy) {
    mState->subscriptions.emplace(std::move(name),
                                  ZqScopedConnection::Create(mState->lossySignal.connect(std::move(slot))));
  }
}

void BlockInputStream::UnSubscribe(std::string name) {
  DeliveryLocks deliveries(mState->lossyMutex, mState->directOwner, mState->directMutex);
  std::lock_guard<std::mutex> lock(mState->subscriptionsMutex);
  mState->subscriptions.erase(name);
}

void BlockInputStream::AddConsumer(StreamBlockConsumer& consumer, StreamPriority priority) {
  StreamBlockConsumer* target = &consumer;
  Subscribe(
      ConsumerName(consumer), [target](std::shared_ptr<StreamDataBlock> block) { target->DataReady(std::move(block)); },
      priority);
}

void BlockInputStream::RemoveConsumer(StreamBlockConsumer& consumer) { UnSubscribe(ConsumerName(consumer)); }

void BlockInputStream::SetGroupIndex(unsigned long groupIndex) {
  {
    std::lock_guard<std::mutex> lock(mState->queueMutex);
    mState->queue.clear();
  }
  DeliveryLocks deliveries(mState->lossyMutex, mState->directOwner, mState->directMutex);
  std::lock_guard<std::mutex> lock(mState->subscriptionsMutex);
  if (!mState->subscriptions.empty()) {
    ZqPrintWarning(
        "Removing consumers, due to group change. Ideally they should remove themselves before this happens.");
  }
  mState->subscriptions.clear();
  mStreamIdentifier.groupIndex = groupIndex;
}

std::string BlockInputStream::GetType() const {
  std::lock_guard<std::mutex> lock(mState->typeMutex);
  if (mState->type.empty()) {
    mState->type = GetBlockInputStreamAttributes().Get("Type").GetString();
  }
  return mState->type;
}
