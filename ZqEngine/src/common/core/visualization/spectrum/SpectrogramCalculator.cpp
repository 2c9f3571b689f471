#include <core/visualization/spectrum/SpectrogramCalculator.h>

#include <zqf/memory/ZqHeapDataBlock.h>

void SpectrogramCalculator::Ring::SetCapacity(size_t capacity) {
  mStorage.assign(capacity, 0.0f);
  mHead = 0;
  mSize = 0;
}

void SpectrogramCalculator::Ring::PushFront(float value) {
  const size_t capacity = mStorage.size();
  if (capacity == 0) {
    return;
  }
  mHead = (mHead + capacity - 1) % capacity;
  mStorage[mHead] = value;
  if (mSize < capacity) {
    ++mSize;
  }
}

void SpectrogramCalculator::Ring::CopyTo(float* out) const {
  const size_t capacity = mStorage.size();
  for (size_t i = 0; i < mSize; ++i) {
    out[i] = mStorage[(mHead + i) % capacity];
  }
}

SpectrogramCalculator::SpectrogramCalculator(double historyDuration, std::weak_ptr<FFTCalculatorEffect> effect)
    : mHistoryDuration(historyDuration), mEffect(std::move(effect)) {}

void SpectrogramCalculator::AddFFTData(const FFTCalculatorEffect::OutputData& data) {
  mSampleRate = data.sampleRate;
  const std::shared_ptr<FFTCalculatorEffect> effect = mEffect.lock();
  if (!effect) {
    return;
  }
  const double overlap = effect->GetOverlapFactor();
  if (mPaused.load()) {
    return;
  }
  std::shared_ptr<ZqDataBlock> snapshot;
  {
    std::unique_lock<std::mutex> lock(mMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      return;
    }
    const auto bins = static_cast<long long>(data.spectrum.size());
    mBins.store(bins);
    // Evaluated in this order, so that 20 s of 125 ms frames at 0.6 give 399 rows, as the
    // window of the views expects.
    const double hopSeconds = (1e-9 - overlap * 1e-9) * static_cast<double>(data.interval.GetNanoSeconds());
    const auto rows = static_cast<unsigned long>(mHistoryDuration / hopSeconds);
    const size_t count = rows * static_cast<size_t>(bins);
    // Only count values are ever kept, so the ring needs no more room than that.
    if (mHistory.Capacity() != count) {
      mHistory.SetCapacity(count);
      for (size_t i = 0; i < count; ++i) {
        mHistory.PushFront(0.0f);
      }
    }
    for (const float value : data.spectrum) {
      mHistory.PushFront(value);
    }
    while (mHistory.Size() > count) {
      mHistory.PopBack();
    }
    snapshot = TakeSnapshot();
  }
  if (snapshot) {
    mSpectrogramUpdatedSignal(snapshot, mBins.load(), mSampleRate.load());
  }
}

std::shared_ptr<ZqDataBlock> SpectrogramCalculator::TakeSnapshot() {
  const size_t bytes = mHistory.Size() * sizeof(float);
  for (Snapshot& slot : mSnapshots) {
    if (slot.lent->load(std::memory_order_acquire)) {
      continue;
    }
    if (!slot.block || slot.block->Size() != bytes) {
      slot.block = ZqHeapDataBlock::Create(bytes);
    }
    if (bytes > 0) {
      mHistory.CopyTo(static_cast<float*>(slot.block->Data()));
    }
    slot.lent->store(true, std::memory_order_relaxed);
    // The handed-out pointer keeps the block alive and frees the slot when its last holder goes.
    std::shared_ptr<ZqDataBlock> block = slot.block;
    std::shared_ptr<std::atomic<bool>> lent = slot.lent;
    ZqDataBlock* raw = block.get();
    return std::shared_ptr<ZqDataBlock>(raw, [block = std::move(block), lent = std::move(lent)](ZqDataBlock*) {
      lent->store(false, std::memory_order_release);
    });
  }
  return nullptr;
}

std::shared_ptr<ZqDataBlock> SpectrogramCalculator::GetCurrentSpectrogram() {
  std::unique_lock<std::mutex> lock(mMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    return nullptr;
  }
  std::shared_ptr<ZqHeapDataBlock> block = ZqHeapDataBlock::Create(mHistory.Size() * sizeof(float));
  if (mHistory.Size() > 0) {
    mHistory.CopyTo(static_cast<float*>(block->Data()));
  }
  return block;
}

void SpectrogramCalculator::Reset() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mHistory.Clear();
  }
  if (mSampleRate.load() > 0.0) {
    mSpectrogramUpdatedSignal(GetCurrentSpectrogram(), mBins.load(), mSampleRate.load());
  }
}

ZqScopedConnection SpectrogramCalculator::ConnectToSpectrogramUpdatedSignal(
    std::function<void(std::shared_ptr<ZqDataBlock>, long long, double)> slot) {
  return ZqScopedConnection::Create(mSpectrogramUpdatedSignal.connect(std::move(slot)));
}
