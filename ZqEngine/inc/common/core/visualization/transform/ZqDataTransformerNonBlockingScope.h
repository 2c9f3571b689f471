#pragma once

#include <core/visualization/transform/ZqDataTransformerInternal.h>

#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitCondition.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

// Queues each buffer and delivers it on a delivery thread of its own ("<name> DT", on the
// internal pool, at the given priority), so that a slow consumer never stalls the pushing
// thread. Buffer-ready handlers run there one buffer at a time, in push order, with no lock of
// the scope held; an exception of a handler is logged and delivery goes on.
//
// At most one more than the queue limit of buffers wait: when a push finds more than the limit
// waiting, the whole backlog is dropped (the newest buffer then is the only one queued) and the
// data-dropping monitor fires on the pushing thread with the number dropped, the new samples per
// buffer and the time from the oldest to the newest dropped buffer, after the queue mutex is
// released.
//
// Destruction wakes the thread and joins it: a delivery in progress and a drain already under way
// finish first; buffers still queued are released without delivery.
class ZqDataTransformerNonBlockingScope : public ZqDataTransformerInternal {
 public:
  // Starts the delivery thread. Throws std::invalid_argument
  // "ZqDataTransformerNonBlockingScope::SetThreadPriority Invalid thread priority" for a priority
  // other than 0, 1 or 2, before any thread starts.
  ZqDataTransformerNonBlockingScope(BufferReadyThreadPriority priority, uint32_t queueLimit,
                                    int32_t newSamplesPerBuffer, std::string name);
  // Errors while stopping are logged as "<signature> caught error in dtor: <text>".
  ~ZqDataTransformerNonBlockingScope() override;

  ZqDataTransformerNonBlockingScope(const ZqDataTransformerNonBlockingScope&) = delete;
  ZqDataTransformerNonBlockingScope& operator=(const ZqDataTransformerNonBlockingScope&) = delete;

  void PushData(ZqTimestamp bufferTime, std::shared_ptr<ZqDataBlock> buffer) override;
  ZqConnection ConnectToBufferReadySignal(const ZqSlot<ZqBufferReadySignature>& slot) override;
  ZqConnection SubscribeToDataDroppingMonitorSignal(const ZqSlot<ZqDataDroppingSignature>& slot) override;

 private:
  struct Entry {
    std::shared_ptr<ZqDataBlock> buffer;
    ZqTimestamp time;
  };

  void Deliver();
  void SetThreadPriority() const;

  const BufferReadyThreadPriority mPriority;
  std::atomic<bool> mRunning{true};
  // Its mutex is the queue mutex: a push and the thread's check for an empty queue then exclude
  // each other, so no wake-up is lost.
  ZqWaitCondition mWakeUp;
  std::deque<Entry> mQueue;
  const uint32_t mQueueLimit;
  ZqSignal<ZqBufferReadySignature> mBufferReady;
  ZqSignal<ZqDataDroppingSignature> mDataDropping;
  const int32_t mNewSamplesPerBuffer;
  const std::string mName;
  // Last: started once everything it uses exists.
  ZqThread mDeliveryThread;
};
