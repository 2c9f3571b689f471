/*
 * Keeps a time-limited history of spectrum values in a ring, newest first, and sends listeners a
 * copy as spectra arrive. AddFFTData sizes and fills the ring under mMutex, TakeSnapshot copies it
 * into a reusable window, and the signal goes out after the lock is released. AddFFTData and
 * GetCurrentSpectrogram give up when the mutex is taken, whereas Reset waits for it.
 */
#include <core/visualization/spectrum/SpectrogramCalculator.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>

void SpectrogramCalculator::Ring::SetCapacity(size_t capacity) {
  mStorage.assign(capacity, 0.0f);
  mHead = 0;
  mSize = 0;
}

// The head moves backwards and wraps, so a push into a full ring overwrites the oldest value. With
// capacity 4, four pushes fill slots 3, 2, 1 and 0, and the fifth replaces the first value in slot
// 3.
void SpectrogramCalculator::Ring::PushFront(float value) {
  const size_t capacity = mStorage.size();
  if (capacity == 0) {
    return;
  }
  mHead = mHead == 0 ? capacity - 1 : mHead - 1;
  mStorage[mHead] = value;
  if (mSize < capacity) {
    ++mSize;
  }
}

void SpectrogramCalculator::Ring::CopyTo(float* out, size_t count) const {
  count = std::min(count, mSize);
  // Two runs: from the head to the storage's end, then from its start.
  const size_t first = std::min(count, mStorage.size() - mHead);
  std::copy_n(mStorage.data() + mHead, first, out);
  std::copy_n(mStorage.data(), count - first, out + first);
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
      // The zeros pushed below are not counted in mValuesAdded, so the raised generation is what
      // makes the windows refill completely.
      ++mGeneration;
      mHistory.SetCapacity(count);
      for (size_t i = 0; i < count; ++i) {
        mHistory.PushFront(0.0f);
      }
    }
    // Pushing in ascending order leaves the last bin in front, so a copied row runs from the
    // highest bin index to the lowest.
    for (const float value : data.spectrum) {
      mHistory.PushFront(value);
    }
    mValuesAdded += data.spectrum.size();
    while (mHistory.Size() > count) {
      mHistory.PopBack();
    }
    snapshot = TakeSnapshot();
  }
  if (snapshot) {
    mSpectrogramUpdatedSignal(snapshot, mBins.load(), mSampleRate.load());
  }
}

// The caller must hold mMutex. A window is filled from its end towards its start, so a later call
// can copy just the new values in front of the old ones. With a capacity of 1000 the room is 1500
// and a full copy starts at offset 500; five additions of 100 then fit before the next full copy,
// if the same slot is reused each time.
std::shared_ptr<ZqDataBlock> SpectrogramCalculator::TakeSnapshot() {
  const size_t values = mHistory.Size();
  const size_t room = mHistory.Capacity() + mHistory.Capacity() / 2;
  for (Snapshot& slot : mSnapshots) {
    // Pairs with the release store in the deleter: the last holder's reads are over before the
    // window is written again.
    if (slot.lent->load(std::memory_order_acquire)) {
      continue;
    }
    if (!slot.block || slot.block->storage.size() != room) {
      slot.block = std::make_shared<Window>();
      slot.block->storage.resize(room);
      slot.generation = 0;
    }
    Window& window = *slot.block;
    // The history is the values added since the last filling, then the window's first ones.
    const unsigned long long added = mValuesAdded - slot.filledAt;
    if (slot.generation == mGeneration && added <= window.offset && added <= values && values - added <= window.count) {
      window.offset -= added;
      mHistory.CopyTo(window.storage.data() + window.offset, added);
    } else {
      window.offset = room - values;
      mHistory.CopyTo(window.storage.data() + window.offset);
    }
    window.count = values;
    slot.filledAt = mValuesAdded;
    slot.generation = mGeneration;
    slot.lent->store(true, std::memory_order_relaxed);
    // The handed-out pointer keeps the block alive and frees the slot when its last holder goes.
    std::shared_ptr<ZqDataBlock> block = slot.block;
    std::shared_ptr<std::atomic<bool>> lent = slot.lent;
    ZqDataBlock* raw = block.get();
    return std::shared_ptr<ZqDataBlock>(raw, [block = std::move(block), lent = std::move(lent)](ZqDataBlock*) {
      lent->store(false, std::memory_order_release);
    });
  }
  // With every slot lent no signal goes out, but the values stay in the ring and a later snapshot
  // picks them up.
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
    // The lock must end before GetCurrentSpectrogram, which locks the same mutex itself.
    std::lock_guard<std::mutex> lock(mMutex);
    mHistory.Clear();
    ++mGeneration;
  }
  if (mSampleRate.load() > 0.0) {
    mSpectrogramUpdatedSignal(GetCurrentSpectrogram(), mBins.load(), mSampleRate.load());
  }
}

ZqScopedConnection SpectrogramCalculator::ConnectToSpectrogramUpdatedSignal(
    std::function<void(std::shared_ptr<ZqDataBlock>, long long, double)> slot) {
  return ZqScopedConnection::Create(mSpectrogramUpdatedSignal.connect(std::move(slot)));
}
