#include <core/features/SampleDataProcessor.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThread.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

void DataLossCounter::AddBlock(const bool dataLoss) {
  ++mBlocks;
  if (!dataLoss) {
    return;
  }
  ++mLostBlocks;
  if (mBlocks >= 1000) {
    ZqPrintWarning("%s: %d blocks with data loss in the last %d blocks", "void DataLossCounter::AddBlock(const bool)",
                   static_cast<int>(mLostBlocks), static_cast<int>(mBlocks));
    mBlocks = 0;
    mLostBlocks = 0;
  }
}

namespace {

// Holds the lock with threaded delivery only: synchronous delivery takes no lock.
template <bool Threaded>
class OptionalLock {
 public:
  explicit OptionalLock(std::recursive_mutex& mutex) : mMutex(mutex) {
    if constexpr (Threaded) mMutex.lock();
  }
  ~OptionalLock() { Unlock(); }
  OptionalLock(const OptionalLock&) = delete;
  OptionalLock& operator=(const OptionalLock&) = delete;
  void Unlock() {
    if constexpr (Threaded) {
      if (mLocked) mMutex.unlock();
    }
    mLocked = false;
  }

 private:
  std::recursive_mutex& mMutex;
  bool mLocked = true;
};

}  // namespace

template <typename T, bool Threaded>
SampleDataProcessor<T, Threaded>::SampleDataProcessor(uint64_t numberOfSamplesToAccumulate,
                                                      uint64_t numberOfSamplesToOverlap, Callback&& callback,
                                                      SampleDataProcessorOptions::Padding padding, bool inverseOrder,
                                                      SampleDataProcessorOptions::DataLossHandling dataLossHandling)
    : mPadding(padding), mInverseOrder(inverseOrder), mCallback(std::move(callback)) {
  if (dataLossHandling == SampleDataProcessorOptions::Reset) {
    mLossCounter = std::make_unique<DataLossCounter>();
  }
  Validate(numberOfSamplesToAccumulate, numberOfSamplesToOverlap);
  mFrameLength = numberOfSamplesToAccumulate;
  mOverlap = numberOfSamplesToOverlap;
  Restart();
  if constexpr (Threaded) {
    mWorking.assign(mFrameLength, T{});
    mThread = std::make_unique<ZqThread>([this] { Run(); }, "SampleDataProcessorThread", ZqThreadPoolType::Internal);
    mThread->Start();
  }
}

template <typename T, bool Threaded>
SampleDataProcessor<T, Threaded>::~SampleDataProcessor() {
  if constexpr (Threaded) {
    {
      std::lock_guard<std::mutex> lock(mSignalMutex);
      mRunning = false;
    }
    mSignal.notify_all();
    mThread->Join();
  }
}

template <typename T, bool Threaded>
void SampleDataProcessor<T, Threaded>::Validate(uint64_t n, uint64_t o) const {
  if (n == 0) {
    throw std::invalid_argument("SampleDataProcessor numberOfSamplesToAccumulate cannot be zero");
  }
  if (o >= n) {
    throw std::invalid_argument(
        "SampleDataProcessor numberOfSamplesToOverlap cannot be larger or equal than numberOfSamplesToAccumulate");
  }
  if (n - o >= 2 && mPadding != SampleDataProcessorOptions::None) {
    throw std::invalid_argument(
        "SampleDataProcessor numberOfSamplesToAccumulate - numberOfSamplesToOverlap cannot be larger than 1 when "
        "padding is enabled");
  }
}

template <typename T, bool Threaded>
void SampleDataProcessor<T, Threaded>::Restart() {
  mFill.assign(mFrameLength, T{});
  mFrame.assign(mFrameLength, T{});
  mFillCount = 0;
  mHaveNextFrameStart = false;
}

template <typename T, bool Threaded>
void SampleDataProcessor<T, Threaded>::Reconfigure(uint64_t numberOfSamplesToAccumulate,
                                                   uint64_t numberOfSamplesToOverlap) {
  Validate(numberOfSamplesToAccumulate, numberOfSamplesToOverlap);
  std::unique_lock<std::recursive_mutex> lock(mLock);
  mFrameLength = numberOfSamplesToAccumulate;
  mOverlap = numberOfSamplesToOverlap;
  Restart();
  if constexpr (Threaded) {
    // A frame completed before the change is not delivered any more.
    mProcessed = mHandedOver;
    mDelivered.notify_all();
    // Callers rely on no frame of the old size reaching the callback after the change.
    if (mWorkerThread.load() != std::this_thread::get_id()) {
      mDelivered.wait(lock, [this] { return !mInCallback; });
    }
  }
}

template <typename T, bool Threaded>
uint64_t SampleDataProcessor<T, Threaded>::GetNumberOfSamplesToAccumulate() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mFrameLength;
}

template <typename T, bool Threaded>
uint64_t SampleDataProcessor<T, Threaded>::GetNumberOfSamplesToOverlap() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mOverlap;
}

template <typename T, bool Threaded>
void SampleDataProcessor<T, Threaded>::Append(const T* samples, uint64_t take) {
  const uint64_t n = mFrameLength;
  T* buffer = mFill.data();
  if (mInverseOrder) {
    std::copy_n(samples, take, buffer + (n - mFillCount - take));
  } else {
    std::copy_n(samples, take, buffer + mFillCount);
  }
  mFillCount += take;
  if (mPadding == SampleDataProcessorOptions::None || mFillCount == n) {
    return;
  }
  // Pad at once: the held samples move to the end (normal order) or the start (inverse
  // order) of the frame, the rest is the pad region.
  const uint64_t f = mFillCount;
  const uint64_t r = n - f;
  T* data = buffer;
  T* pad = buffer;
  if (mInverseOrder) {
    std::copy(buffer + r, buffer + n, buffer);
    pad = buffer + f;
  } else {
    std::copy_backward(buffer, buffer + f, buffer + n);
    data = buffer + r;
  }
  if (mPadding == SampleDataProcessorOptions::Zeros) {
    std::fill(pad, pad + r, T{});
  } else {
    const uint64_t copies = r / f;
    const uint64_t rest = r % f;
    T* out = pad;
    if (!mInverseOrder) {
      out = std::copy_n(data, rest, out);
    }
    for (uint64_t k = 0; k < copies; ++k) {
      out = std::copy_n(data, f, out);
    }
    if (mInverseOrder) {
      std::copy_n(data, rest, out);
    }
  }
  mFillCount = n;
}

template <typename T, bool Threaded>
void SampleDataProcessor<T, Threaded>::CompleteFrame(ZqTimestamp end, long long samplePeriodNs) {
  mFill.swap(mFrame);
  const auto overlap = static_cast<std::ptrdiff_t>(mOverlap);
  if (mInverseOrder) {
    std::copy(mFrame.begin(), mFrame.begin() + overlap, mFill.end() - overlap);
  } else {
    std::copy(mFrame.end() - overlap, mFrame.end(), mFill.begin());
  }
  mFrameRange = ZqTimeRange(mNextFrameStart, end);
  mNextFrameStart = end - ZqTimeInterval(static_cast<long long>(mOverlap) * samplePeriodNs);
  mFillCount = mOverlap;
}

template <typename T, bool Threaded>
void SampleDataProcessor<T, Threaded>::AddData(const T* samples, uint64_t count, ZqTimeRange range, bool dataLoss) {
  if (mLossCounter) {
    mLossCounter->AddBlock(dataLoss);
    if (dataLoss) {
      // Only the frame being filled goes; a completed frame still waiting for the worker stays.
      OptionalLock<Threaded> lock(mLock);
      std::fill(mFill.begin(), mFill.end(), T{});
      mFillCount = 0;
      mHaveNextFrameStart = false;
      return;
    }
  }
  if (count == 0) {
    return;
  }
  // The sample period is needed only when a frame completes: most blocks complete none.
  long long samplePeriodNs = -1;
  uint64_t offset = 0;
  ZqTimestamp start = range.GetStart();
  while (offset < count) {
    OptionalLock<Threaded> lock(mLock);
    if (!mHaveNextFrameStart) {
      mNextFrameStart = start;
      mHaveNextFrameStart = true;
    }
    const uint64_t take = std::min<uint64_t>(count - offset, mFrameLength - mFillCount);
    Append(samples + offset, take);
    offset += take;
    if (mFillCount < mFrameLength) {
      return;
    }
    if (samplePeriodNs < 0) {
      samplePeriodNs = range.GetNanoSeconds() / static_cast<long long>(count);
    }
    const ZqTimestamp end = start + ZqTimeInterval(static_cast<long long>(take) * samplePeriodNs);
    CompleteFrame(end, samplePeriodNs);
    if constexpr (Threaded) {
      ++mHandedOver;
      lock.Unlock();
      {
        std::lock_guard<std::mutex> signalLock(mSignalMutex);
        mPending = true;
      }
      mSignal.notify_one();
    } else {
      lock.Unlock();
      mCallback(std::span<T>(mFrame), mFrameRange);
    }
    start = end;
  }
}

template <typename T, bool Threaded>
void SampleDataProcessor<T, Threaded>::WaitUntilDelivered() requires Threaded {
  std::unique_lock<std::recursive_mutex> lock(mLock);
  mDelivered.wait(lock, [this] { return mProcessed == mHandedOver && !mInCallback; });
}

template <typename T, bool Threaded>
void SampleDataProcessor<T, Threaded>::Run() {
  mWorkerThread = std::this_thread::get_id();
  std::unique_lock<std::mutex> signalLock(mSignalMutex);
  for (;;) {
    mSignal.wait(signalLock, [this] { return mPending || !mRunning; });
    if (!mRunning) {
      return;
    }
    mPending = false;
    signalLock.unlock();
    std::unique_lock<std::recursive_mutex> lock(mLock);
    // A frame already delivered (or dropped by Reconfigure) is not delivered again.
    if (mProcessed != mHandedOver) {
      mProcessed = mHandedOver;
      mWorking.swap(mFrame);
      // Only the size of the frame buffer matters: the next frame swaps it out again.
      mFrame.resize(mFrameLength);
      const ZqTimeRange range = mFrameRange;
      mInCallback = true;
      lock.unlock();
      try {
        mCallback(std::span<T>(mWorking), range);
      } catch (const std::exception& e) {
        ZqPrintError("SampleDataProcessorThread: %s", e.what());
      } catch (...) {
        ZqPrintError("SampleDataProcessorThread: unknown exception");
      }
      lock.lock();
      mInCallback = false;
    }
    mDelivered.notify_all();
    lock.unlock();
    signalLock.lock();
  }
}

template class SampleDataProcessor<float, false>;
template class SampleDataProcessor<float, true>;
