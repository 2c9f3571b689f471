/*
 * Beamforms in the frequency domain: a windowed segment of each channel is transformed, multiplied
 * by a filter per bin and channel, summed over the channels, transformed back and overlap-added
 * into the output. Initialize derives the sizes, windows and engines and must have run before
 * Beamform produces anything. Steering hands new parameters to the calculator and marks the mask
 * of disabled microphones as stale; Beamform picks up both later. mAccumulator carries the
 * unfinished tail from call to call, so blocks must come in order and one at a time.
 */
#include <core/listening/beamformer/FilterAndSumBeamformer.h>

#include <core/array/ArrayConfiguration.h>
#include <core/beamforming/filterandsum/FilterAndSumCalculator.h>
#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/listening/beamformer/Beamformer.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

FilterAndSumBeamformer::FilterAndSumBeamformer(const Beamformer& beamformer, long long index,
                                               FilterAndSumConfig configuration,
                                               std::shared_ptr<const ArrayConfiguration> arrayConfiguration)
    : Subarray(beamformer, index, std::move(arrayConfiguration)), mConfiguration(std::move(configuration)) {}

FilterAndSumBeamformer::~FilterAndSumBeamformer() = default;

void FilterAndSumBeamformer::PerformArrayConfigSetup() {
  // A repeated call must not run Initialize again, as that would clear the overlap tail and reset
  // the filters to zero.
  if (!mInitialized.load()) {
    Initialize();
  }
}

// Cuts the channels into at most four runs of ceil(channels / 4), the last one possibly shorter.
// Ten channels give 0-3, 3-6, 6-9 and 9-10, end excluded; five give 0-2, 2-4 and 4-5. A range's
// position selects its engine in mForward, so there must not be more ranges than kMaxJobs.
std::vector<std::pair<int, int>> FilterAndSumBeamformer::JobRanges(int channels) {
  std::vector<std::pair<int, int>> ranges;
  const int size = static_cast<int>(std::ceil(static_cast<double>(channels) * 0.25));
  if (size <= 0) {
    return ranges;
  }
  for (int start = 0; start < channels; start += size) {
    ranges.emplace_back(start, std::min(start + size, channels));
  }
  return ranges;
}

// Divides each analysis value by the summed squares of all the shifted windows that cover the same
// sample, so that analysis times synthesis adds up to one after the overlap-add. For a window of
// four ones and a hop of 2, two windows cover each sample, the energy is 2 and each synthesis
// value is 0.5.
std::vector<float> FilterAndSumBeamformer::SynthesisWindow(const std::vector<float>& analysis, std::size_t hop) {
  const long long length = static_cast<long long>(analysis.size());
  const long long step = static_cast<long long>(hop);
  std::vector<float> synthesis(analysis.size(), 0.0f);
  if (step <= 0) {
    throw std::invalid_argument("FilterAndSumBeamformer: the overlap-add hop must be at least one sample");
  }
  for (long long n = 0; n < length; ++n) {
    double energy = 0.0;
    // Visits the multiples of the hop at which a shifted window can still overlap this one: -4 to
    // 4 for length 6 and hop 2.
    for (long long shift = -((length - 1) / step) * step; shift < length; shift += step) {
      const long long m = n - shift;
      if (m >= 0 && m < length) {
        energy += static_cast<double>(analysis[static_cast<size_t>(m)]) * analysis[static_cast<size_t>(m)];
      }
    }
    const float e = static_cast<float>(energy);
    // Where the energy is zero there is nothing to restore, and the value is set to zero instead
    // of dividing by zero.
    synthesis[static_cast<size_t>(n)] = e != 0.0f ? analysis[static_cast<size_t>(n)] / e : 0.0f;
  }
  return synthesis;
}

// The size checks and the creation of engines and calculator come before the first member is
// assigned. A rejected configuration thus leaves mInitialized false, and Beamform returns at once.
void FilterAndSumBeamformer::Initialize() {
  const auto elements = mArrayConfiguration->GetMicrophoneElements();
  const int channels = static_cast<int>(elements.size());
  const int block = mArrayConfiguration->GetBeamformerUpsamplingFactor() * mArrayConfiguration->GetSamplesPerChannel();
  // The window is the middle of a segment of three blocks, cut to the filter's length by an equal
  // margin on both sides. A block of 256 and 257 entries give segment 768, filter 512, margin 128
  // and window 512. If the segment is shorter than the filter, the margin is 0 and the window is
  // the whole segment.
  const std::uint64_t segment = 3ULL * static_cast<std::uint64_t>(std::max(block, 0));
  const std::uint64_t entries = mConfiguration.phasemodeOrderMapping.size();
  const std::uint64_t filter = entries >= 1 ? 2 * entries - 2 : 0;
  const std::uint64_t margin = segment >= filter ? (segment - filter) / 2 : 0;
  const std::uint64_t window = segment - 2 * margin;
  // Rounds the filter length up to a power of two. Taking one off before the logarithm lets an
  // exact power keep its size: 512 gives exponent 9, 514 gives 10.
  const std::size_t exponent =
      filter == 0 ? 0 : static_cast<std::size_t>(std::log2(static_cast<double>(filter - 1))) + 1;
  const ZqPowerOf2 transform(filter <= 1 ? 0 : exponent);
  // The overlap-add copies and shifts one block out of the window, and the window has to fit
  // into the transform's frame.
  if (window < static_cast<std::uint64_t>(block)) {
    throw std::invalid_argument("FilterAndSumBeamformer: the window of " + std::to_string(window) +
                                " samples is shorter than a block of " + std::to_string(block) + " samples");
  }
  if (window > transform.Value()) {
    throw std::invalid_argument("FilterAndSumBeamformer: the window of " + std::to_string(window) +
                                " samples is longer than the transform of " + std::to_string(transform.Value()) +
                                " samples");
  }
  const int bins = static_cast<int>(transform.Value() / 2 + 1);

  std::vector<float> analysis(window);
  for (std::uint64_t j = 0; j < window; ++j) {
    analysis[j] = ZqWeightings::GetWindowFunctionFactor<float>(ZqWeightings::Hamming, j, window, Periodic);
  }
  auto synthesis = SynthesisWindow(analysis, static_cast<std::size_t>(block));

  // Each job transforms through an engine of its own, so no engine is shared between threads. One
  // inverse engine is enough, as it runs once per block after the jobs are done.
  std::array<std::unique_ptr<ZqFft::ZqRealFourierTransform>, kMaxJobs> forward;
  for (auto& engine : forward) {
    engine = ZqFft::ZqRealFourierTransform::Create(transform, ZqFft::ZqRealFourierTransform::ForwardOnly);
  }
  auto inverse = ZqFft::ZqRealFourierTransform::Create(transform, ZqFft::ZqRealFourierTransform::WithInverse);
  auto calculator = std::make_unique<FilterAndSumCalculator>(
      *mBeamformer.GetArrayGroup(), 0, static_cast<float>(mBeamformer.GetSoundSpeed()), mConfiguration,
      std::vector<ArrayDescription::MicrophoneElement>(elements.begin(), elements.end()),
      static_cast<float>(mArrayConfiguration->GetBeamformerSampleRate()));

  mChannelCount = channels;
  mBlockLength = block;
  mSegmentLength = segment;
  mFilterLength = filter;
  mMargin = margin;
  mWindowLength = window;
  mTransformSize = transform;
  mBinCount = bins;
  mDisabledMask.assign(static_cast<size_t>(channels), false);
  // Zero filters make each bin sum to zero, so the output stays silent until the calculator
  // delivers its first set.
  mFilters = ZqMatrix<std::complex<float>>(bins, channels);
  for (int k = 0; k < bins; ++k) {
    for (int c = 0; c < channels; ++c) {
      mFilters.At(k, c) = {0.0f, 0.0f};
    }
  }
  mSpectra.assign(static_cast<size_t>(channels) * static_cast<size_t>(bins), {0.0f, 0.0f});
  mAnalysisWindow = std::move(analysis);
  mSynthesisWindow = std::move(synthesis);
  mTimeBuffer.assign(transform.Value(), 0.0f);
  mAccumulator.assign(window, 0.0f);
  mForward = std::move(forward);
  mInverse = std::move(inverse);
  mCalculator = std::move(calculator);
  // Stored last, because Beamform takes this flag as the sign that the members above are ready.
  mInitialized.store(true);
}

// Before Initialize has made the calculator, this only marks the mask as stale; the point itself
// is not kept.
void FilterAndSumBeamformer::PerformSteeringConfigSetup(ZqPoint3<float> point) {
  mMaskDirty.exchange(true);
  if (!mCalculator) {
    return;
  }
  FilterAndSumCalculator::FilterAndSumMutableParameters parameters;
  parameters.steeringDirection = point;
  parameters.soundSpeed = mBeamformer.GetSoundSpeed();
  parameters.timeDelays = mBeamformer.GetTimeDelays();
  mCalculator->SetMutableParameters(parameters, FilterAndSumCalculator::Direct);
}

// An index past the last channel throws std::out_of_range as well, from at(). The answer reflects
// the mask as last rebuilt by Beamform, not a change made since.
bool FilterAndSumBeamformer::IsValidChannel(int channel) const {
  if (channel < 0) {
    throw std::out_of_range("FilterAndSumBeamformer::IsValidChannel: channel " + std::to_string(channel));
  }
  return !mDisabledMask.at(static_cast<size_t>(channel));
}

// Writes mBlockLength floats whatever count says, so output must have room for one block at the
// beamformer sample rate.
void FilterAndSumBeamformer::Beamform(std::shared_ptr<const AudioProcessingBlock> input,
                                      std::shared_ptr<ZqDataBlock> output, int /*count*/) {
  if (!mInitialized.load()) {
    return;
  }
  if (mCalculator->HasNewBeamformingFilters()) {
    auto filters = mCalculator->GetBeamformingFilters();
    // The matrix may be larger than needed but not smaller, since mBinCount rows and mChannelCount
    // columns are read from it. When this throws, the previous filters stay in place.
    if (filters.GetNumberOfRows() < mBinCount || filters.GetNumberOfColumns() < mChannelCount) {
      throw std::out_of_range("ZqMatrix::Row: row >= number of rows");
    }
    mFilters = std::move(filters);
  }
  // Rows at the beamformer sample rate, for which the window, the block and the filters are
  // made; the beamformer's interpolation factor serves the time-domain kinds only.
  const int pad = mArrayConfiguration->GetBeamformerUpsamplingFactor();
  const auto converted = input->GetTransposedAndZeroPaddedFloatData(pad, false);
  const auto data = converted->GetData();
  const long long rowLength = converted->GetNumberOfTimeSamples();
  // TransformChannels starts reading mMargin samples into each row. With margin 128 and window
  // 512, a row needs at least 640 samples.
  if (!data || converted->GetNumberOfChannels() < mChannelCount ||
      rowLength < static_cast<long long>(mMargin + mWindowLength)) {
    throw std::runtime_error("FilterAndSumBeamformer: the block holds " + std::to_string(rowLength) +
                             " samples per channel, fewer than the window needs");
  }
  std::vector<std::complex<float>> spectrum(static_cast<size_t>(mBinCount), {0.0f, 0.0f});

  // The mask is rebuilt here, before the jobs are queued, so that it does not change while they
  // read it. It is indexed by element.index, not by list position; an index beyond the channel
  // count throws and leaves the flag set, so the next block tries again.
  if (mMaskDirty.load()) {
    std::vector<bool> mask(static_cast<size_t>(mChannelCount), false);
    const auto disabled = mArrayConfiguration->GetDisabledMicrophones();
    const auto elements = mArrayConfiguration->GetMicrophoneElements();
    for (const auto& element : elements) {
      if (disabled.count(element.name) != 0) {
        mask.at(static_cast<size_t>(element.index)) = true;
      }
    }
    mDisabledMask = std::move(mask);
    mMaskDirty.exchange(false);
  }

  FilterAndSumFrequencyDomain(data, rowLength, spectrum.data());
  mInverse->InverseTransform(spectrum, mTimeBuffer);
  for (std::uint64_t j = 0; j < mWindowLength; ++j) {
    mAccumulator[j] += mSynthesisWindow[j] * mTimeBuffer[j];
  }
  auto* out = static_cast<float*>(output->Data());
  const size_t block = static_cast<size_t>(mBlockLength);
  // The first block of the accumulator has now received its last contribution and goes out. The
  // rest moves forward by one block, and the freed end is cleared for the next segment. With
  // window 512 and block 256, each output sample is the sum of two segments. The rotation relies
  // on the window being at least one block long, which Initialize checks.
  std::copy_n(mAccumulator.begin(), block, out);
  std::rotate(mAccumulator.begin(), mAccumulator.begin() + static_cast<long>(block), mAccumulator.end());
  std::fill(mAccumulator.end() - static_cast<long>(block), mAccumulator.end(), 0.0f);
}

void FilterAndSumBeamformer::TransformChannels(const float* data, long long rowLength, int first, int last, int job) {
  // The samples past the window are zeroed here as padding up to the transform size; the loop
  // below writes only the first mWindowLength.
  std::vector<float> frame(mTransformSize.Value(), 0.0f);
  const size_t bins = static_cast<size_t>(mBinCount);
  auto& engine = *mForward.at(static_cast<size_t>(job));
  for (int i = first; i < last; ++i) {
    std::complex<float>* row = mSpectra.data() + static_cast<size_t>(i) * bins;
    // The row has to be cleared, not merely skipped: it may still hold the spectrum of an earlier
    // block, which would then enter the sum.
    if (mDisabledMask[static_cast<size_t>(i)]) {
      std::fill_n(row, bins, std::complex<float>(0.0f, 0.0f));
      continue;
    }
    const float* x = data + static_cast<long long>(i) * rowLength + static_cast<long long>(mMargin);
    for (std::uint64_t n = 0; n < mWindowLength; ++n) {
      frame[n] = mAnalysisWindow[n] * x[n];
    }
    engine.ForwardTransform(frame, std::span<std::complex<float>>(row, bins), ZqFft::SingleSided, 1);
  }
}

void FilterAndSumBeamformer::FilterAndSumFrequencyDomain(std::shared_ptr<const ZqDataBlock> data, long long rowLength,
                                                         std::complex<float>* spectrum) {
  const float* samples = static_cast<const float*>(data->Data());
  WorkBlockGroup group(ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing));
  const auto ranges = JobRanges(mChannelCount);
  for (size_t job = 0; job < ranges.size(); ++job) {
    const int first = ranges[job].first;
    const int last = ranges[job].second;
    // Jobs write separate rows of mSpectra, so they need no lock. They read through a raw pointer
    // into data, so the wait below must finish before this function lets go of data and before the
    // sum reads mSpectra.
    group.QueueFunction([this, samples, rowLength, first, last, job] {
      TransformChannels(samples, rowLength, first, last, static_cast<int>(job));
    });
  }
  group.CommitAndWait({}, kWorkName);

  const size_t bins = static_cast<size_t>(mBinCount);
  for (int k = 0; k < mBinCount; ++k) {
    std::complex<float> sum(0.0f, 0.0f);
    for (int c = 0; c < mChannelCount; ++c) {
      // mSpectra holds one run of bins per channel, while the filters are addressed by bin first.
      // With 257 bins, bin 10 of channel 2 lies at 2 * 257 + 10 = 524.
      sum += mSpectra[static_cast<size_t>(c) * bins + static_cast<size_t>(k)] * mFilters.At(k, c);
    }
    spectrum[k] = sum;
  }
}
