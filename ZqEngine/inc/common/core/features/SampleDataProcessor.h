#pragma once

#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

class ZqThread;

struct SampleDataProcessorOptions {
  // Ignore: the data-loss flag of AddData is not looked at. Reset: blocks are counted, and a
  // lossy block drops the partial frame and its own samples.
  enum DataLossHandling : int32_t { Ignore = 0, Reset = 1 };
  // Copy and Zeros complete a frame that is not yet full at once, by repeating the samples it
  // holds or with zeros; they need frames that advance by one sample. None delivers full frames
  // only. The numbers are those of configurations.
  enum Padding : int32_t { Copy = 0, Zeros = 1, None = 2 };
};

// Counts blocks and lossy blocks. A lossy block that finds at least 1000 counted blocks logs the
// warning "void DataLossCounter::AddBlock(const bool): <lost> blocks with data loss in the last
// <counted> blocks" and restarts both counts; no warning while no block is lossy.
class DataLossCounter {
 public:
  void AddBlock(const bool dataLoss);

 private:
  uint64_t mBlocks = 0;
  uint64_t mLostBlocks = 0;
};

// Cuts a stream of samples into frames of N samples, consecutive frames sharing O samples, and
// hands each frame with its time range [time of its first sample, end of its last) to the
// callback. With inverse order each block keeps its samples in order but blocks stack newest
// first. Both frame buffers are allocated at construction and by Reconfigure; adding data never
// allocates.
//
// Synchronous delivery (Threaded false): the callback runs inside AddData, on the caller's
// thread, once the next frame is prepared; an error it raises leaves AddData. One thread at a
// time, no lock.
//
// Threaded delivery (Threaded true): AddData completes the frame and wakes the worker
// "SampleDataProcessorThread" (Internal pool), which takes the frame under the processor's lock
// and runs the callback after releasing it, on a buffer of its own that the callback may change
// in place: AddData never waits for a callback. Frames are skipped, never queued, when they
// complete faster than the callback returns: the worker always takes the newest, and a frame
// completed while the worker is idle always reaches it. Callback errors are logged on the
// worker, which goes on. AddData from one producer thread at a time; Reconfigure from any thread
// (also from the callback).
//
// The callback's span covers the N samples of the frame and is valid during the call only.
template <typename T, bool Threaded>
class SampleDataProcessor {
 public:
  using Callback = std::function<void(std::span<T>, ZqTimeRange)>;

  // Validates the sizes (see Reconfigure), fills both buffers with N zeros and, with threaded
  // delivery, starts the worker.
  SampleDataProcessor(uint64_t numberOfSamplesToAccumulate, uint64_t numberOfSamplesToOverlap, Callback&& callback,
                      SampleDataProcessorOptions::Padding padding, bool inverseOrder,
                      SampleDataProcessorOptions::DataLossHandling dataLossHandling);
  // With threaded delivery stops the worker and waits for a callback in progress; a frame not
  // yet handed to the callback is dropped.
  ~SampleDataProcessor();

  SampleDataProcessor(const SampleDataProcessor&) = delete;
  SampleDataProcessor& operator=(const SampleDataProcessor&) = delete;

  // Appends count samples spanning range; the range's duration divided by count, in whole
  // nanoseconds, is the sample period. A block may complete any number of frames. With Reset
  // handling a lossy block empties the frame being filled and is dropped; the next frame
  // starts with the next block.
  void AddData(const T* samples, uint64_t count, ZqTimeRange range, bool dataLoss);

  // New N and O: both buffers restart empty with N zeros and a frame completed but not yet
  // handed to the callback is dropped. With threaded delivery it returns once a running
  // callback (with a frame of the old size) has returned, unless called from the callback.
  // Throws std::invalid_argument and keeps the previous sizes and buffers:
  // "SampleDataProcessor numberOfSamplesToAccumulate cannot be zero",
  // "SampleDataProcessor numberOfSamplesToOverlap cannot be larger or equal than
  // numberOfSamplesToAccumulate", and, for padding Copy or Zeros with N - O of 2 or more,
  // "SampleDataProcessor numberOfSamplesToAccumulate - numberOfSamplesToOverlap cannot be larger
  // than 1 when padding is enabled".
  void Reconfigure(uint64_t numberOfSamplesToAccumulate, uint64_t numberOfSamplesToOverlap);

  // Threaded delivery: returns once every frame completed so far has reached the callback (or
  // was skipped for a later one) and the callback has returned. Not from the callback.
  void WaitUntilDelivered() requires Threaded;

  uint64_t GetNumberOfSamplesToAccumulate() const;
  uint64_t GetNumberOfSamplesToOverlap() const;

 private:
  void Validate(uint64_t n, uint64_t o) const;
  void Restart();
  // Places take samples and pads when the padding asks for it.
  void Append(const T* samples, uint64_t take);
  // Swaps the full fill buffer into the frame buffer and carries the overlap over.
  void CompleteFrame(ZqTimestamp end, long long samplePeriodNs);
  void Run();

  const SampleDataProcessorOptions::Padding mPadding;
  const bool mInverseOrder;
  std::unique_ptr<DataLossCounter> mLossCounter;
  Callback mCallback;

  // Threaded delivery: the sizes, both buffers, the frame range and the producer's framing
  // state. The callback never runs under it.
  mutable std::recursive_mutex mLock;
  uint64_t mFrameLength = 0;
  uint64_t mOverlap = 0;
  std::vector<T> mFill;
  std::vector<T> mFrame;
  ZqTimeRange mFrameRange;
  uint64_t mFillCount = 0;
  bool mHaveNextFrameStart = false;
  ZqTimestamp mNextFrameStart;

  // Threaded delivery only.
  uint64_t mHandedOver = 0;                // frames completed so far
  uint64_t mProcessed = 0;                 // the last of them the worker took (or dropped)
  bool mInCallback = false;                // the worker runs the callback on mWorking
  std::condition_variable_any mDelivered;  // with mLock, after each callback
  std::vector<T> mWorking;                 // the worker's own frame, swapped with mFrame
  std::atomic<std::thread::id> mWorkerThread;
  std::mutex mSignalMutex;
  std::condition_variable mSignal;
  bool mPending = false;
  bool mRunning = true;
  std::unique_ptr<ZqThread> mThread;
};

extern template class SampleDataProcessor<float, false>;
extern template class SampleDataProcessor<float, true>;
