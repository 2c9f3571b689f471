#include <core/visualization/transform/ZqDataTransformerNonBlockingScope.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>

#include <exception>
#include <mutex>
#include <stdexcept>

namespace {

constexpr const char* kInvalidPriority = "ZqDataTransformerNonBlockingScope::SetThreadPriority Invalid thread priority";

bool ValidPriority(BufferReadyThreadPriority priority) {
  return priority == BufferReadyThreadPriority::High || priority == BufferReadyThreadPriority::Normal ||
         priority == BufferReadyThreadPriority::Low;
}

BufferReadyThreadPriority CheckedPriority(BufferReadyThreadPriority priority) {
  // Refused here rather than on the delivery thread, where the error would only end delivery.
  if (!ValidPriority(priority)) {
    throw std::invalid_argument(kInvalidPriority);
  }
  return priority;
}

}  // namespace

ZqDataTransformerNonBlockingScope::ZqDataTransformerNonBlockingScope(BufferReadyThreadPriority priority,
                                                                     uint32_t queueLimit, int32_t newSamplesPerBuffer,
                                                                     std::string name)
    : mPriority(CheckedPriority(priority)),
      mQueueLimit(queueLimit),
      mNewSamplesPerBuffer(newSamplesPerBuffer),
      mName(std::move(name)),
      mDeliveryThread([this] { Deliver(); }, mName + " DT", ZqThreadPoolType::Internal) {
  mDeliveryThread.Start();
}

ZqDataTransformerNonBlockingScope::~ZqDataTransformerNonBlockingScope() {
  try {
    mRunning = false;
    mWakeUp.BroadcastAndDisableWaiting();
    mDeliveryThread.Join();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error in dtor: %s", __PRETTY_FUNCTION__, e.what());
  }
}

void ZqDataTransformerNonBlockingScope::PushData(ZqTimestamp bufferTime, std::shared_ptr<ZqDataBlock> buffer) {
  int32_t dropped = 0;
  ZqTimeInterval span;
  {
    std::unique_lock<std::mutex> lock(mWakeUp.GetMutex());
    // A consumer more than the limit behind gets the newest buffer next: the backlog goes.
    if (!mQueue.empty() && mQueue.size() > mQueueLimit) {
      ZqTimestamp previous = mQueue.front().time;
      while (!mQueue.empty()) {
        span += mQueue.front().time - previous;
        previous = mQueue.front().time;
        mQueue.pop_front();
        ++dropped;
      }
    }
    mQueue.push_back(Entry{std::move(buffer), bufferTime});
    mWakeUp.Signal(lock);
  }
  // Outside the queue's lock: a listener may take its time or push data itself.
  if (dropped > 0) {
    mDataDropping(dropped, mNewSamplesPerBuffer, span);
  }
}

ZqConnection ZqDataTransformerNonBlockingScope::ConnectToBufferReadySignal(const ZqSlot<ZqBufferReadySignature>& slot) {
  return mBufferReady.connect(slot);
}

ZqConnection ZqDataTransformerNonBlockingScope::SubscribeToDataDroppingMonitorSignal(
    const ZqSlot<ZqDataDroppingSignature>& slot) {
  return mDataDropping.connect(slot);
}

void ZqDataTransformerNonBlockingScope::SetThreadPriority() const {
  switch (mPriority) {
    case BufferReadyThreadPriority::High:
      return ZqThisThread::SetHighPriority();
    case BufferReadyThreadPriority::Normal:
      return ZqThisThread::SetNormalPriority();
    case BufferReadyThreadPriority::Low:
      return ZqThisThread::SetLowPriority();
  }
  throw std::runtime_error(kInvalidPriority);
}

void ZqDataTransformerNonBlockingScope::Deliver() {
  try {
    SetThreadPriority();
  } catch (const std::exception& e) {
    ZqPrintError("%s", e.what());
    return;
  }
  std::unique_lock<std::mutex> lock(mWakeUp.GetMutex());
  while (true) {
    while (mQueue.empty() && mRunning) {
      mWakeUp.Wait(lock);
    }
    if (!mRunning) {
      return;
    }
    // A drain runs until the queue is empty, also when destruction begins meanwhile.
    while (!mQueue.empty()) {
      Entry entry = std::move(mQueue.front());
      mQueue.pop_front();
      lock.unlock();
      try {
        mBufferReady(entry.buffer, entry.time);
      } catch (const std::exception& e) {
        ZqPrintError("%s: buffer-ready handler of \"%s\" failed: %s", __PRETTY_FUNCTION__, mName.c_str(), e.what());
      }
      entry = Entry{};
      lock.lock();
    }
  }
}
