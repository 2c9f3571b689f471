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
  // Ignore: the data-loss flag of AddData is not looked at. Reset: a lossy call drops the
  // partial frame, and losses are counted and reported every 1000 calls or more.
  enum DataLossHandling : int32_t { Ignore = 0, Reset = 1 };
  // Modes 0 and 1 allow hops of at most one sample; NoPadding allows any hop. Frames are never
  // padded: a frame is handed over only when it is full.
  enum Padding : int32_t { PadZeros = 0, PadRepeat = 1, NoPadding = 2 };
};

// Counts blocks and lossy blocks. A lossy block that finds at least 1000 counted blocks logs the
// warning "void DataLossCounter::AddBlock(const bool): <lost> blocks with data loss in the last
// <counted> blocks" and restarts both counts.
class DataLossCounter {
 public:
  void AddBlock(bool dataLoss);

 private:
  int mBlocks = 0;
  int mLostBlocks = 0;
};

// Cuts a stream of float samples into frames of N samples, consecutive frames sharing O samples,
// and hands each full frame with its time range to the callback on the worker thread
// "SampleDataProcessorThread" (on the Internal pool). The worker takes the frame under the
// processor's lock and runs the callback after releasing it, on a buffer of its own that the
// callback may change in place: AddData never waits for a callback.
//
// When frames complete faster than the callback returns, frames are skipped, never queued: the
// worker always receives the most recent one, and a completed frame is never lost while the
// worker is idle.
//
// Threads: AddData from one producer thread at a time; Resize and the accessors from any thread.
// Callback exceptions are logged on the worker and the worker goes on.
class SampleDataProcessor {
 public:
  using Callback = std::function<void(std::span<float>, ZqTimeRange)>;

  // Validates the sizes (see Resize), fills both frame buffers with N zeros and starts the worker.
  SampleDataProcessor(unsigned long numberOfSamplesToAccumulate, unsigned long numberOfSamplesToOverlap,
                      Callback&& callback, SampleDataProcessorOptions::Padding padding, bool fill,
                      SampleDataProcessorOptions::DataLossHandling dataLossHandling);
  // Stops and joins the worker; a frame not yet handed to the callback is dropped.
  ~SampleDataProcessor();

  SampleDataProcessor(const SampleDataProcessor&) = delete;
  SampleDataProcessor& operator=(const SampleDataProcessor&) = delete;

  // Appends count samples spanning range (the range's duration divided by count, in whole
  // nanoseconds, is the sample period). With Reset, a lossy call empties the frame and drops
  // its samples; the next frame starts with the next call.
  void AddData(const float* samples, size_t count, ZqTimeRange range, bool dataLoss);

  // Sets N and O under the lock; both buffers restart empty with N zeros, and a frame handed over
  // but not yet taken is dropped. Returns once a running callback (with a frame of the old size)
  // has returned, unless called from the callback. Throws
  // std::invalid_argument, leaving the previous frame in place:
  // "SampleDataProcessor numberOfSamplesToAccumulate cannot be zero",
  // "SampleDataProcessor numberOfSamplesToOverlap cannot be larger or equal than
  // numberOfSamplesToAccumulate", and, for the padding modes 0 and 1 with a hop of 2 or more,
  // "SampleDataProcessor numberOfSamplesToAccumulate - numberOfSamplesToOverlap cannot be larger
  // than 1 when padding is enabled".
  void Resize(unsigned long numberOfSamplesToAccumulate, unsigned long numberOfSamplesToOverlap);

  // Returns once every frame handed over so far has reached the callback (or was skipped for a
  // later one) and the callback has returned. Not from the callback itself.
  void WaitUntilDelivered();

  unsigned long GetNumberOfSamplesToAccumulate() const;
  unsigned long GetNumberOfSamplesToOverlap() const;
  // Guards the sizes and the frame being filled; the callback does not run under it.
  std::recursive_mutex& GetLock() { return mLock; }

 private:
  void Validate(unsigned long n, unsigned long o) const;
  void Run();
  void Restart();  // under mLock

  const SampleDataProcessorOptions::Padding mPadding;
  std::unique_ptr<DataLossCounter> mLossCounter;
  Callback mCallback;

  mutable std::recursive_mutex mLock;  // frame sizes, both buffers, the hand-off range
  unsigned long mFrameLength = 0;
  unsigned long mOverlap = 0;
  std::vector<float> mAccumulation;
  std::vector<float> mHandOff;
  ZqTimeRange mHandOffRange;
  uint64_t mHandedOver = 0;                // frames handed over so far
  uint64_t mProcessed = 0;                 // the last of them the worker took
  bool mInCallback = false;                // the worker runs the callback on mWorking
  std::condition_variable_any mDelivered;  // with mLock, after each callback

  // The worker's own frame, swapped with the hand-off buffer under the lock.
  std::vector<float> mWorking;
  std::atomic<std::thread::id> mWorkerThread;

  // Producer state.
  unsigned long mFill = 0;
  bool mHaveFirstSampleTime = false;
  ZqTimestamp mFirstSampleTime;

  std::mutex mSignalMutex;
  std::condition_variable mSignal;
  bool mPending = false;
  bool mRunning = true;
  std::unique_ptr<ZqThread> mThread;
};
