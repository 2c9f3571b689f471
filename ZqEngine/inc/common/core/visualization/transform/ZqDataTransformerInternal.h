#pragma once

#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>

class ZqDataBlock;

// The priority of a scope's delivery thread.
enum class BufferReadyThreadPriority : int32_t {
  High = 0,    // real-time first-in-first-out scheduling at the maximum priority
  Normal = 1,  // ordinary scheduling at the middle of its range
  Low = 2,     // ordinary scheduling at priority 0
};

// Handlers of full buffers: the buffer (the consumer may keep it; it is never written again) and
// the time of its first new sample.
using ZqBufferReadySignature = void(std::shared_ptr<ZqDataBlock>, ZqTimestamp);
// Handlers of drops: buffers dropped, new samples per buffer (in buffer positions), and the time
// from the oldest to the newest dropped buffer.
using ZqDataDroppingSignature = void(int32_t, int32_t, ZqTimeInterval);

// How a data transformer hands its full buffers to their consumers: queued for a delivery thread
// (ZqDataTransformerNonBlockingScope) or at once on the caller's thread
// (ZqDataTransformerBlockingScope). Owned by its transformer alone.
class ZqDataTransformerInternal {
 public:
  virtual ~ZqDataTransformerInternal() = default;

  // Hands a full buffer over; the scope owns it from now on.
  virtual void PushData(ZqTimestamp bufferTime, std::shared_ptr<ZqDataBlock> buffer) = 0;
  virtual ZqConnection ConnectToBufferReadySignal(const ZqSlot<ZqBufferReadySignature>& slot) = 0;
  virtual ZqConnection SubscribeToDataDroppingMonitorSignal(const ZqSlot<ZqDataDroppingSignature>& slot) = 0;
};
