#include <core/features/SampleDataProcessor.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThread.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

void DataLossCounter::AddBlock(bool dataLoss) {
  ++mBlocks;
  if (!dataLoss) {
    return;
  }
  ++mLostBlocks;
  if (mBlocks >= 1000) {
    ZqPrintWarning("%s: %d blocks with data loss in the last %d blocks", "void DataLossCounter::AddBlock(const bool)",
                   mLostBlocks, mBlocks);
    mBlocks = 0;
    mLostBlocks = 0;
  }
}

SampleDataProcessor::SampleDataProcessor(unsigned long numberOfSamplesToAccumulate,
                                         unsigned long numberOfSamplesToOverlap, Callback&& callback,
                                         SampleDataProcessorOptions::Padding padding, bool /*fill*/,
                                         SampleDataProcessorOptions::DataLossHandling dataLossHandling)
    : mPadding(padding), mCallback(std::move(callback)) {
  if (dataLossHandling == SampleDataProcessorOptions::Reset) {
    mLossCounter = std::make_unique<DataLossCounter>();
  }
  Resize(numberOfSamplesToAccumulate, numberOfSamplesToOverlap);
  mThread = std::make_unique<ZqThread>([this] { Run(); }, "SampleDataProcessorThread", ZqThreadPoolType::Internal);
  mThread->Start();
}

SampleDataProcessor::~SampleDataProcessor() {
  {
    std::lock_guard<std::mutex> lock(mSignalMutex);
    mRunning = false;
  }
  mSignal.notify_all();
  mThread->Join();
}

void SampleDataProcessor::Validate(unsigned long n, unsigned long o) const {
  if (n == 0) {
    throw std::invalid_argument("SampleDataProcessor numberOfSamplesToAccumulate cannot be zero");
  }
  if (o >= n) {
    throw std::invalid_argument(
        "SampleDataProcessor numberOfSamplesToOverlap cannot be larger or equal than numberOfSamplesToAccumulate");
  }
  if (n - o > 1 && mPadding != SampleDataProcessorOptions::NoPadding) {
    throw std::invalid_argument(
        "SampleDataProcessor numberOfSamplesToAccumulate - numberOfSamplesToOverlap cannot be larger than 1 when "
        "padding is enabled");
  }
}

void SampleDataProcessor::Resize(unsigned long numberOfSamplesToAccumulate, unsigned long numberOfSamplesToOverlap) {
  Validate(numberOfSamplesToAccumulate, numberOfSamplesToOverlap);
  std::unique_lock<std::recursive_mutex> lock(mLock);
  mFrameLength = numberOfSamplesToAccumulate;
  mOverlap = numberOfSamplesToOverlap;
  Restart();
  // A frame handed over before the change is not delivered any more.
  mProcessed = mHandedOver;
  mDelivered.notify_all();
  // Callers rely on no frame of the old size reaching the callback after the change.
  if (mWorkerThread.load() != std::this_thread::get_id()) {
    mDelivered.wait(lock, [this] { return !mInCallback; });
  }
}

void SampleDataProcessor::WaitUntilDelivered() {
  std::unique_lock<std::recursive_mutex> lock(mLock);
  mDelivered.wait(lock, [this] { return mProcessed == mHandedOver && !mInCallback; });
}

void SampleDataProcessor::Restart() {
  mAccumulation.assign(mFrameLength, 0.0f);
  mHandOff.assign(mFrameLength, 0.0f);
  mFill = 0;
  mHaveFirstSampleTime = false;
}

unsigned long SampleDataProcessor::GetNumberOfSamplesToAccumulate() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mFrameLength;
}

unsigned long SampleDataProcessor::GetNumberOfSamplesToOverlap() const {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mOverlap;
}

void SampleDataProcessor::AddData(const float* samples, size_t count, ZqTimeRange range, bool dataLoss) {
  if (mLossCounter) {
    mLossCounter->AddBlock(dataLoss);
    if (dataLoss) {
      std::lock_guard<std::recursive_mutex> lock(mLock);
      Restart();
      return;
    }
  }
  if (count == 0) {
    return;
  }
  const long long samplePeriodNs = range.GetNanoSeconds() / static_cast<long long>(count);
  size_t offset = 0;
  ZqTimestamp start = range.GetStart();
  while (offset < count) {
    std::unique_lock<std::recursive_mutex> lock(mLock);
    if (!mHaveFirstSampleTime) {
      mFirstSampleTime = start;
      mHaveFirstSampleTime = true;
    }
    const size_t appended = std::min<size_t>(count - offset, mFrameLength - mFill);
    std::copy_n(samples + offset, appended, mAccumulation.begin() + static_cast<std::ptrdiff_t>(mFill));
    mFill += appended;
    offset += appended;
    const ZqTimestamp end = start + ZqTimeInterval(static_cast<long long>(appended) * samplePeriodNs);
    if (mFill < mFrameLength) {
      return;
    }
    mAccumulation.swap(mHandOff);
    std::copy(mHandOff.end() - static_cast<std::ptrdiff_t>(mOverlap), mHandOff.end(), mAccumulation.begin());
    mHandOffRange = ZqTimeRange(mFirstSampleTime, end);
    mFirstSampleTime = end - ZqTimeInterval(static_cast<long long>(mOverlap) * samplePeriodNs);
    mFill = mOverlap;
    ++mHandedOver;
    lock.unlock();
    {
      std::lock_guard<std::mutex> signalLock(mSignalMutex);
      mPending = true;
    }
    mSignal.notify_one();
    start = end;
  }
}

void SampleDataProcessor::Run() {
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
    // A frame already delivered (or dropped by Resize) is not delivered again.
    if (mProcessed != mHandedOver) {
      mProcessed = mHandedOver;
      mWorking.swap(mHandOff);
      // Only the size of the hand-off buffer matters: the next hand-over swaps it out again.
      mHandOff.resize(mFrameLength);
      const ZqTimeRange range = mHandOffRange;
      mInCallback = true;
      lock.unlock();
      try {
        mCallback(std::span<float>(mWorking), range);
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
