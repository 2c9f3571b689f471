#pragma once

#include <core/beamforming/config/FilterAndSumConfig.h>
#include <core/listening/beamformer/Subarray.h>

#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/memory/ZqPowerOf2.h>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

class FilterAndSumCalculator;
namespace ZqFft {
class ZqRealFourierTransform;
}

// The frequency-domain subarray. Each block a window of W samples is cut out of the middle of
// every channel's three-period row, weighted with a periodic Hamming window and transformed
// (the channels spread over up to four jobs on the "Processing" pool); each bin is multiplied
// by the channel's filter and summed over the channels, transformed back and joined to the
// earlier blocks by weighted overlap-add at a hop of one block. The filters come from a
// FilterAndSumCalculator designed for the current steering point.
//
// Sizes: B block length, T = 3B, F filter length (2 x phase-mode mapping entries - 2), margin
// M = (T - F) / 2, window W = T - 2M, transform N the smallest power of two not below F, K = N/2 + 1
// bins. Initialize refuses W < B and W > N.
//
// Threads: Beamform runs on the pulling thread, the transforms on pool threads while it waits
// (one transform engine per job); steering only sets an atomic flag and works on the calculator,
// whose filters reach the pulling thread at the start of a block.
class FilterAndSumBeamformer : public Subarray {
 public:
  static constexpr int kMaxJobs = 4;
  static constexpr const char* kWorkName = "FFTs FAS BF";

  FilterAndSumBeamformer(const Beamformer& beamformer, long long index, FilterAndSumConfig configuration,
                         std::shared_ptr<const ArrayConfiguration> arrayConfiguration);
  ~FilterAndSumBeamformer() override;

  // Initializes once; later calls do nothing.
  void PerformArrayConfigSetup() override;
  // Sizes, windows, buffers, transforms and calculator. Throws std::invalid_argument when the
  // window is shorter than a block or longer than the transform, and passes on the errors of
  // the window rule, the transforms and the calculator.
  void Initialize();
  // Marks the disabled-channel mask for rebuilding and designs the filters for the point.
  void PerformSteeringConfigSetup(ZqPoint3<float> point) override;
  // Writes one block (B samples); silent before Initialize. The block is converted at the
  // beamformer sample rate whatever the beamformer's interpolation factor.
  void Beamform(std::shared_ptr<const AudioProcessingBlock> input, std::shared_ptr<ZqDataBlock> output,
                int count) override;
  // The filtered sum of the windowed channel spectra of the converted rows, K bins.
  void FilterAndSumFrequencyDomain(std::shared_ptr<const ZqDataBlock> data, long long rowLength,
                                   std::complex<float>* spectrum);
  // Throws std::out_of_range outside 0 .. E - 1.
  bool IsValidChannel(int channel) const;

  // The jobs of E channels: [first, last) ranges of ceil(E / 4) channels, at most four.
  static std::vector<std::pair<int, int>> JobRanges(int channels);
  // The synthesis window that makes the analysis window at that hop sum to one.
  static std::vector<float> SynthesisWindow(const std::vector<float>& analysis, std::size_t hop);

  int GetChannelCount() const { return mChannelCount; }
  int GetBlockLength() const { return mBlockLength; }
  std::uint64_t GetSegmentLength() const { return mSegmentLength; }
  std::uint64_t GetFilterLength() const { return mFilterLength; }
  std::uint64_t GetMargin() const { return mMargin; }
  std::uint64_t GetWindowLength() const { return mWindowLength; }
  ZqPowerOf2 GetTransformSize() const { return mTransformSize; }
  int GetBinCount() const { return mBinCount; }
  bool IsInitialized() const { return mInitialized.load(); }
  // The filters in use (K x E), for inspection on the pulling thread.
  const ZqMatrix<std::complex<float>>& GetFilters() const { return mFilters; }

 private:
  void TransformChannels(const float* data, long long rowLength, int first, int last, int job);

  const FilterAndSumConfig mConfiguration;
  int mChannelCount = 0;
  int mBlockLength = 0;
  std::uint64_t mSegmentLength = 0;
  std::uint64_t mFilterLength = 0;
  std::uint64_t mMargin = 0;
  std::uint64_t mWindowLength = 0;
  ZqPowerOf2 mTransformSize{0};
  int mBinCount = 0;

  std::array<std::unique_ptr<ZqFft::ZqRealFourierTransform>, kMaxJobs> mForward;
  std::unique_ptr<ZqFft::ZqRealFourierTransform> mInverse;
  std::atomic<bool> mInitialized{false};

  ZqMatrix<std::complex<float>> mFilters;     // K x E
  std::vector<std::complex<float>> mSpectra;  // E rows of K bins
  std::vector<float> mAnalysisWindow;
  std::vector<float> mSynthesisWindow;
  std::vector<float> mTimeBuffer;
  std::vector<float> mAccumulator;
  std::atomic<bool> mMaskDirty{false};
  std::vector<bool> mDisabledMask;
  std::unique_ptr<FilterAndSumCalculator> mCalculator;
};
