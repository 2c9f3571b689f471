#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// One whole spectrogram matrix lent by its producer: `size` floats at `data`, rows of `bins`
// values (newest spectrum first, each from its highest bin down to bin 0), linear power-like
// magnitudes of audio sampled at `samplerate` Hz. The record never owns the floats: the producer
// keeps them valid until onDataProcessed has been called, and the hook tolerates more than one
// call. Shared between threads by shared pointer; made and released on any thread.
class SpectrogramData {
 public:
  // Throws std::invalid_argument "SpectrogramData: bins must be at least 1" for bins below 1,
  // "SpectrogramData: the block holds fewer values than one row" for a size below bins, and
  // "SpectrogramData: no block" for a null block: a record always holds one whole row.
  static std::shared_ptr<SpectrogramData> Create(const float* block, uint64_t blockSize, int64_t dataLengthInBins,
                                                 double samplerate, std::function<void()> onDataProcessed);
  SpectrogramData(const SpectrogramData&) = delete;
  SpectrogramData& operator=(const SpectrogramData&) = delete;

  const float* data() const { return mData; }
  uint64_t size() const { return mSize; }
  int64_t bins() const { return mBins; }
  uint64_t rows() const { return mSize / static_cast<uint64_t>(mBins); }
  double samplerate() const { return mSamplerate; }
  // Calls the producer's release hook (again when called again).
  void onDataProcessed() const;
  // The gain in dB that brings the largest value to 70 dB in the view's level formula:
  // -10 log10(maximum) - 50; none when the maximum is 0 (negative values and NaN never count).
  // Reads every value on each call.
  std::optional<double> suggestedDynamicGain() const;

 private:
  SpectrogramData(const float* block, uint64_t blockSize, int64_t bins, double samplerate,
                  std::function<void()> onDataProcessed);

  const float* mData;
  uint64_t mSize;
  int64_t mBins;
  double mSamplerate;
  std::function<void()> mOnDataProcessed;
};
