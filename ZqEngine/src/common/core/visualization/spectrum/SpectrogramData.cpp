/*
 * Wraps a block of spectrogram values with its bin count and sample rate, and derives a gain from
 * the loudest value. Create checks the arguments before anything is built. The block is
 * referenced, not copied, so its owner must keep it alive while this object reads it.
 */
#include <core/visualization/spectrum/SpectrogramData.h>
#include <core/visualization/spectrum/SpectrogramSettings.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>

std::shared_ptr<SpectrogramData> SpectrogramData::Create(const float* block, uint64_t blockSize,
                                                         int64_t dataLengthInBins, double samplerate,
                                                         std::function<void()> onDataProcessed) {
  // This check comes first because the cast below would turn a negative count into a huge unsigned
  // one.
  if (dataLengthInBins < 1) {
    throw std::invalid_argument("SpectrogramData: bins must be at least 1");
  }
  if (blockSize < static_cast<uint64_t>(dataLengthInBins)) {
    throw std::invalid_argument("SpectrogramData: the block holds fewer values than one row");
  }
  if (block == nullptr) {
    throw std::invalid_argument("SpectrogramData: no block");
  }
  return std::shared_ptr<SpectrogramData>(
      new SpectrogramData(block, blockSize, dataLengthInBins, samplerate, std::move(onDataProcessed)));
}

SpectrogramData::SpectrogramData(const float* block, uint64_t blockSize, int64_t bins, double samplerate,
                                 std::function<void()> onDataProcessed)
    : mData(block),
      mSize(blockSize),
      mBins(bins),
      mSamplerate(samplerate),
      mOnDataProcessed(std::move(onDataProcessed)) {}

void SpectrogramData::onDataProcessed() const {
  if (mOnDataProcessed) mOnDataProcessed();
}

// The factor is 10 / ln 10, so the result is -10 * log10(maximum) - 50: a maximum of 1 gives -50,
// and 0.00001 gives 0. Negative values and NaN never become the maximum, and without a positive
// value there is no result, as log(0) has none.
std::optional<double> SpectrogramData::suggestedDynamicGain() const {
  float maximum = 0.0f;
  for (uint64_t i = 0; i < mSize; ++i) {
    if (maximum <= mData[i]) maximum = mData[i];
  }
  if (maximum == 0.0f) {
    return std::nullopt;
  }
  return -4.34294481903251 * std::log(static_cast<double>(maximum)) - 50.0;
}

std::optional<SoundWeighting> SoundWeightingFromRawValue(int64_t rawValue) {
  if (rawValue < -1 || rawValue > 2) {
    return std::nullopt;
  }
  return static_cast<SoundWeighting>(rawValue);
}

FrequencyPosition::FrequencyPosition(float frequency, double offsetPoints)
    : frequencyHz(frequency), offset(offsetPoints) {
  // One generator per thread needs no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  id = {generator(), generator()};
}
