#pragma once

#include <core/dsp/kernels/ZqInt16CopyKernels.h>
#include <core/stream/block/StreamIdentifier.h>
#include <core/visualization/transform/ZqBlockAligner.h>
#include <core/visualization/transform/ZqDataTransformerInternal.h>

#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class ZqDataBlock;

// Turns the array audio blocks of one source (one stream per array) into float buffers of a
// fixed number of samples per channel: aligns the blocks of all arrays by time (ZqBlockAligner),
// converts their 16-bit samples times 2^-15, spreads each sample by the zero-pad factor f (each
// followed by f - 1 zeros) and hands every full buffer, with the time of its first new sample, to
// the buffer-ready handlers through its scope. Consecutive buffers overlap by a fixed number of
// samples.
//
// Buffers hold L = samplesToAccumulate * f floats per channel for T channels (the sum of the
// channel map). Transposed layout: T rows of L floats, rows in stream identifier order, then
// channel order. Interleaved layout (f must be 1): L frames of T floats. Every buffer after the
// first begins with the last overlap * f floats of each row (frames, interleaved) of the one
// before. A handed-over buffer is never written again.
//
// Errors while converting or handing over are logged ("<signature>, <text>") and never leave
// AddBlock: a failed conversion leaves the position as it was, a failed hand-over keeps the full
// buffer, which is handed over again with the next aligned set. A buffer-ready handler that
// throws has had its buffer: the scope logs the error and the buffer is not handed over again. A block of an aligned
// set with fewer frames than the first block of the set is refused that way, as is a set whose first stream has no
// channels. Blocks longer than the room left fill as many buffers as they need.
//
// Threads: AddBlock and ResetData may be called from any thread (one per array on the live road);
// one mutex serialises them. Hand-overs run under it; with the blocking scope the buffer-ready
// handlers, and with the non-blocking scope the data-dropping handlers, therefore run under the
// mutex and must not call back into this transformer. Lock order: this mutex, then the scope's.
// Destruction stops the scope (joining its delivery thread) before anything else goes.
class ZqDataTransformer : public ZqInt16CopyKernels {
 public:
  enum DataLayout : int32_t { Interleaved = 0, Transposed = 1 };
  // NonBlocking delivers on the scope's own thread; any other value on the adding thread.
  enum BufferReadyContext : int32_t { NonBlocking = 0, Blocking = 1 };
  // Returns a block of at least the given number of bytes, used as it comes.
  using BufferAllocator = std::function<std::shared_ptr<ZqDataBlock>(size_t)>;
  // An allocator that takes back the buffers nobody holds any more and hands them out again (at
  // most `kept` of them waiting; one of another size is freed), instead of allocating each one
  // afresh: a large transformer's buffers are its largest allocations, and each fresh one costs
  // its pages again. Recycled bytes are not cleared, which a transformer may use as every cell of
  // its buffers is written before the hand-over. Thread-safe; buffers may outlive it.
  static BufferAllocator RecyclingAllocator(size_t kept);

  // zeroPad is the zero-pad factor minus one. Throws
  // - std::runtime_error "<signature>: zeropadFactor > 1 is not supported for non-transposed data
  //   mode." for the interleaved layout with zeroPad > 0;
  // - std::invalid_argument "<signature> Does not support lesser new samples in buffer than 256 "
  //   when one processing block of the product at 44100 Hz (256 samples by default), taken at
  //   sampleRateHz, holds more samples than samplesToAccumulate - overlap (needs the process's
  //   engine);
  // - std::invalid_argument "<signature>: overlap must be at least 0 and less than the samples to
  //   accumulate" and "<signature>: negative channel count for stream <group>, <stream>";
  // - the non-blocking scope's std::invalid_argument for a priority other than 0, 1 or 2.
  // <signature> is kConstructorSignature.
  ZqDataTransformer(int64_t samplesToAccumulate, int64_t overlap, double sampleRateHz,
                    const std::map<StreamIdentifier, int64_t>& channelMap, const std::string& name,
                    BufferReadyThreadPriority priority, DataLayout layout, BufferReadyContext context, uint64_t zeroPad,
                    BufferAllocator allocator, uint32_t queueLimit);
  ~ZqDataTransformer();

  ZqDataTransformer(const ZqDataTransformer&) = delete;
  ZqDataTransformer& operator=(const ZqDataTransformer&) = delete;

  static constexpr const char* kConstructorSignature =
      "ZqDataTransformer::ZqDataTransformer(int64_t, int64_t, double, const std::map<StreamIdentifier, int64_t> &, "
      "const std::string &, BufferReadyThreadPriority, ZqDataTransformer::DataLayout, "
      "ZqDataTransformer::BufferReadyContext, uint64_t, ZqDataTransformer::BufferAllocator, uint32_t)";

  // True when this block completed a buffer that was handed over. The first block added fixes
  // the first buffer's time, whatever the aligner makes of it.
  bool AddBlock(const ArrayDataBlockPtr& block);
  // Drops the partly filled buffer: the next one starts empty, without overlap, and is handed
  // over after samplesToAccumulate further samples with the time of the last hand-over.
  void ResetData();

  ZqConnection ConnectToBufferReadySignal(const ZqSlot<ZqBufferReadySignature>& slot);
  // Never fires with the blocking scope, which returns a connection to nothing.
  ZqConnection SubscribeToDataDroppingMonitorSignal(const ZqSlot<ZqDataDroppingSignature>& slot);

 private:
  // A new buffer, carrying the overlap of previous when given; sets the position. Under the mutex.
  std::shared_ptr<ZqDataBlock> NewDataBlock(const std::shared_ptr<ZqDataBlock>& previous);
  // Converts an aligned set; true when a buffer was handed over. Under the mutex.
  bool BlocksAligned(const std::map<StreamIdentifier, ArrayDataBlockPtr>& alignedSet);
  // Hands the full current buffer over with the time framesUsed frames into the set's first
  // block as the next buffer's time.
  void HandOver(const ArrayDataBlockPtr& firstBlock, uint64_t framesUsed);

  std::mutex mMutex;
  std::shared_ptr<ZqBlockAligner> mAligner;
  int64_t mBufferLength;
  int64_t mOverlapLength;
  double mSampleRate;
  std::map<StreamIdentifier, int64_t> mChannelMap;
  std::string mName;
  BufferAllocator mAllocator;
  int64_t mTotalChannels = 0;
  std::shared_ptr<ZqDataBlock> mCurrentBuffer;
  int64_t mPosition = 0;
  uint64_t mZeroPadFactor;
  ZqTimestamp mBufferTime;
  DataLayout mLayout;
  std::unique_ptr<ZqDataTransformerInternal> mScope;
  int64_t mSamplesToAccumulate;
  int64_t mOverlap;
};
