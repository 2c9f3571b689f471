#pragma once

#include <core/audio/effects/FFTCalculatorEffect.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A scrolling history of the spectra of one FFTCalculatorEffect, handed to the subscribers after
// every spectrum as one block of floats: rows of `bins` values, newest row first, each row with
// its bins in descending order (element r * bins + j is bin bins - 1 - j of the spectrum r hops
// old). The history holds historyDuration / hop rows (hop = frame length x (1 - overlap)) and
// restarts from zeros whenever the rows or the bins change.
//
// Each update is handed out in one of two snapshot blocks of the calculator's own: a block stays
// unchanged, and alive even after the calculator is gone, until its last holder lets go of it;
// an update that finds both blocks still held hands out nothing. So a consumer that keeps one
// block until the next arrives costs no allocation per update. A block is a window onto storage
// half as long again as the history: filled again, the window moves back by the values added
// since and only those are written, the older ones being in place already.
//
// Threads: AddFFTData runs on the effect's queue and emits there; it and GetCurrentSpectrogram
// only try the lock and drop their work when it is busy. Reset, SetPaused and
// GetCurrentSpectrogram may be called from any thread.
class SpectrogramCalculator {
 public:
  SpectrogramCalculator(double historyDuration, std::weak_ptr<FFTCalculatorEffect> effect);

  // Adds one spectrum; dropped while paused, when the lock is busy or the effect is gone (the
  // sample rate follows the data in every case).
  void AddFFTData(const FFTCalculatorEffect::OutputData& data);
  // A copy of the history (empty block when empty), or an empty pointer when the lock is busy.
  std::shared_ptr<ZqDataBlock> GetCurrentSpectrogram();
  // Empties the history and, once a sample rate is known, emits it.
  void Reset();
  void SetPaused(bool paused) { mPaused = paused; }
  bool IsPaused() const { return mPaused.load(); }
  ZqScopedConnection ConnectToSpectrogramUpdatedSignal(
      std::function<void(std::shared_ptr<ZqDataBlock>, long long, double)> slot);

 private:
  // Floats inserted at the front and removed at the back, in fixed storage.
  class Ring {
   public:
    size_t Capacity() const { return mStorage.size(); }
    size_t Size() const { return mSize; }
    void SetCapacity(size_t capacity);
    void Clear() { mSize = 0; }
    void PushFront(float value);  // overwrites the back when full
    void PopBack() { --mSize; }
    void CopyTo(float* out) const { CopyTo(out, mSize); }  // front first
    void CopyTo(float* out, size_t count) const;           // the first count, front first

   private:
    std::vector<float> mStorage;
    size_t mHead = 0;
    size_t mSize = 0;
  };

  std::atomic<double> mSampleRate{0.0};
  const double mHistoryDuration;
  std::atomic<long long> mBins{0};
  std::weak_ptr<FFTCalculatorEffect> mEffect;
  std::atomic<bool> mPaused{false};
  // The values from `offset` on, `count` of them, of storage of its own.
  class Window : public ZqDataBlock {
   public:
    void* Data() override { return storage.data() + offset; }
    const void* Data() const override { return storage.data() + offset; }
    uint64_t Size() const override { return count * sizeof(float); }
    std::vector<float> storage;
    size_t offset = 0;
    size_t count = 0;
  };
  // One of the two blocks the updates are handed out in; `lent` is set while a holder keeps it.
  // `filledAt` counts the values added before its last filling, in history `generation`.
  struct Snapshot {
    std::shared_ptr<Window> block;
    std::shared_ptr<std::atomic<bool>> lent = std::make_shared<std::atomic<bool>>(false);
    unsigned long long filledAt = 0;
    unsigned long long generation = 0;
  };
  // Lock held: the history copied into a free snapshot block, or null when both are held.
  std::shared_ptr<ZqDataBlock> TakeSnapshot();

  std::mutex mMutex;
  Ring mHistory;
  // Values added to the history, and its restarts (a new capacity, a reset); lock held.
  unsigned long long mValuesAdded = 0;
  unsigned long long mGeneration = 1;
  Snapshot mSnapshots[2];
  ZqSignal<void(std::shared_ptr<ZqDataBlock>, long long, double)> mSpectrogramUpdatedSignal;
};
