/*
 * Estimates an array's sound level from the mean power spectrum of a random selection of its
 * microphones. SetupSoundLevel subscribes to the first group's audio stream, DataReady passes the
 * blocks to a transformer, and BufferReady turns each window of samples into one weighted power,
 * which Convert makes into the value sent to the slots. The configuration mutex guards settings
 * and work buffers, the transformer mutex the transformer and its connection; where both are held,
 * the configuration mutex is taken first.
 */
#include <core/visualization/spectrum/SoundLevelEstimator.h>

#include <core/array/ArrayConfiguration.h>
#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/dsp/fft/ZqSoundWeighting.h>
#include <core/dsp/fft/ZqSpectrum.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/visualization/transform/ZqDataTransformer.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

constexpr double kWindowSeconds = 0.035;
// Bins below this frequency are cleared before the power is summed, so low rumble does not count
// towards the level.
constexpr double kLowestFrequencyHz = 100.0;
constexpr size_t kMostElements = 20;
constexpr int kMissesInARow = 10;
// 10^(26/20) in single precision: the pascal value of full scale.
constexpr float kFullScalePascal = 19.952621f;

// The exponent of the smallest power of two not below n (0 for n below 2).
size_t CeilingExponent(uint64_t n) {
  // For 1680 samples the loop stops at 11, as 1024 is too short and 2048 is enough; an exact power
  // such as 1024 gives 10.
  size_t exponent = 0;
  while (n > 1 && (uint64_t{1} << exponent) < n) {
    ++exponent;
  }
  return exponent;
}

// The linear weighting of a single-sided spectrum. Every estimator of a rate needs the same
// few vectors, and an offline pass makes a new estimator each time: they are computed once
// per process (and kept to its end: estimators may be set up while statics are destroyed).
std::vector<float> WeightingVector(ZqWeightings::SoundWeighting weighting, double sampleRateHz, uint64_t spectrumSize) {
  static auto& mutex = *new std::mutex();
  static auto& computed = *new std::map<std::tuple<int, double, uint64_t>, std::vector<float>>();
  // The rate and the spectrum size are part of the key because the factor of a bin depends on the
  // frequency it stands for.
  const auto key = std::make_tuple(static_cast<int>(weighting), sampleRateHz, spectrumSize);
  std::lock_guard<std::mutex> lock(mutex);
  auto found = computed.find(key);
  if (found == computed.end()) {
    found =
        computed
            .emplace(key, ZqFft::GetSoundWeighting(weighting, false, sampleRateHz, spectrumSize, ZqFft::SingleSided))
            .first;
  }
  // Returned by value: the copy is made while the lock is still held, and the caller may keep or
  // change it freely.
  return found->second;
}

// The Hann window of n samples with the square of its mean and the level correction of an FFT
// of that length; kept for the process like the weightings.
struct HannWindow {
  std::vector<double> factors;
  double squaredMean = 0.0;
  double correction = 1.0;
};
const HannWindow& WindowOf(uint64_t n, ZqPowerOf2 fftLength) {
  static auto& mutex = *new std::mutex();
  static auto& computed = *new std::map<std::pair<uint64_t, uint64_t>, HannWindow>();
  std::lock_guard<std::mutex> lock(mutex);
  // The reference may outlive the lock: a map's entries stay where they are when others are added,
  // and an entry is not written again once its factors have n values.
  HannWindow& window = computed[std::make_pair(n, fftLength.Value())];
  // A new entry has no factors and is filled here. For n of 0 the sizes already agree, so the
  // division by n is skipped and the defaults stay.
  if (window.factors.size() != n) {
    window.factors.resize(n);
    double sum = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
      window.factors[i] = ZqWeightings::GetWindowFunctionFactor<double>(ZqWeightings::Hann, i, n, Symmetric);
      sum += window.factors[i];
    }
    const double mean = sum / static_cast<double>(n);
    window.squaredMean = mean * mean;
    window.correction = ZqFft::GetBeamValueCorrectionFactor(fftLength, n, ZqWeightings::Hann);
  }
  return window;
}

}  // namespace

SoundLevelEstimator::SoundLevelEstimator(bool blocking) : mBlocking(blocking) {}

SoundLevelEstimator::~SoundLevelEstimator() {
  std::lock_guard<std::mutex> lock(mTransformerMutex);
  // The transformer's callback holds a bare pointer to this object, so it is disconnected before
  // the members go.
  mBufferReadyConnection = ZqScopedConnection();
  mTransformer.reset();
}

void SoundLevelEstimator::SetSoundWeighting(const ZqWeightings::SoundWeighting& weighting) {
  std::lock_guard<std::recursive_mutex> lock(mConfigurationMutex);
  mSoundWeighting = weighting;
  UpdatePlotmodeAndSoundWeightingVector();
}

void SoundLevelEstimator::SetSoundPowerAveraging(const ZqWeightings::SoundPowerAverage& mode) {
  std::lock_guard<std::recursive_mutex> lock(mConfigurationMutex);
  mMode = mode;
  // Without a rate there are no window lengths yet. The mode is kept, and InitiateSampleRate calls
  // this method again to apply it. The negated test turns away NaN too.
  if (!(mSampleRate > 0.0)) {
    return;
  }
  const auto fftLength = mFftLengths.find(mode);
  if (fftLength == mFftLengths.end()) {
    ZqPrintError("%s: invalid sound power average: %d",
                 "void SoundLevelEstimator::SetSoundPowerAveraging(const ZqWeightings::SoundPowerAverage &)",
                 static_cast<int>(mode));
    // The mode may come from a stored scene: stop reporting until a valid one is set.
    std::lock_guard<std::mutex> transformerLock(mTransformerMutex);
    mBufferReadyConnection = ZqScopedConnection();
    mTransformer.reset();
    return;
  }
  // BufferReady uses these buffers under the configuration mutex, which is held here, so it does
  // not see them half resized.
  if (fftLength->second.Value() != mFftLength.Value()) {
    mFftLength = fftLength->second;
    mSpectrumBuffer.assign(mFftLength.Value(), 0.0f);
    mAveragedSpectrum.assign(mFftLength.Value(), 0.0f);
    mTransformScratch.assign(mFftLength.Value(), {});
  }
  mWindowLength = mWindowLengths.at(mode);
  mFft = ZqFft::ZqRealFourierTransform::Create(mFftLength, ZqFft::ZqRealFourierTransform::ForwardOnly);
  mOverlap =
      mode == ZqWeightings::Slow ? mWindowLengths.at(ZqWeightings::Slow) - mWindowLengths.at(ZqWeightings::Fast) : 0;
  if (mArrayConfiguration) {
    std::lock_guard<std::mutex> transformerLock(mTransformerMutex);
    // The old transformer is disconnected before it is replaced. Window length and overlap are
    // fixed when a transformer is made, so a change of mode needs a new one.
    mBufferReadyConnection = ZqScopedConnection();
    mTransformer = std::make_shared<ZqDataTransformer>(
        static_cast<int64_t>(mWindowLength), static_cast<int64_t>(mOverlap), mSampleRate, mChannelsPerStream, "dB_SPL",
        BufferReadyThreadPriority::Normal, ZqDataTransformer::Transposed,
        mBlocking ? ZqDataTransformer::Blocking : ZqDataTransformer::NonBlocking, 0,
        ZqDataTransformer::BufferAllocator(), 3);
    mBufferReadyConnection = ZqScopedConnection(mTransformer->ConnectToBufferReadySignal(
        [this](std::shared_ptr<ZqDataBlock> window, ZqTimestamp time) { BufferReady(std::move(window), time); }));
  }
  UpdatePlotmodeAndSoundWeightingVector();
}

ZqScopedConnection SoundLevelEstimator::ConnectValueUpdateSignal(std::function<void(float)> slot) {
  // Slots run in the order they were connected.
  return ZqScopedConnection::Create(mValueUpdateSignal.connect(std::move(slot), boost::signals2::at_back));
}

void SoundLevelEstimator::SetupSoundLevel(std::shared_ptr<const StreamGroupSource> source,
                                          std::shared_ptr<const ArrayGroup> arrayGroup) {
  std::lock_guard<std::recursive_mutex> lock(mConfigurationMutex);
  mArrayGroup = std::move(arrayGroup);
  const auto groups = source->GetSortedArrayInputStreamGroups();
  // Without a group there is nothing to subscribe to, and the estimator keeps its earlier state
  // apart from the array group.
  if (groups.empty()) {
    return;
  }
  const std::shared_ptr<ArrayInputStreamGroup>& group = groups.front();
  mArrayConfiguration = group->GetArrayConfiguration();
  const std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType("ArrayAudio");
  if (!mArrayConfiguration || !stream) {
    return;
  }
  mChannelsPerStream.clear();
  // The channels must be known before InitiateSampleRate, which builds the transformer from them.
  mChannelsPerStream.emplace(stream->GetStreamIdentifier(), mArrayConfiguration->GetNumberOfChannels());
  // The selection itself waits for the next window in BufferReady.
  mElementsNeedSelecting = true;
  InitiateSampleRate(mArrayConfiguration->GetArraySampleRate());
  // Full scale is 120 dB SPL for every microphone part the descriptions know.
  mFullScaleLevel = 120.0;
  // Subscribing comes last, so that the first block finds the transformer and the weightings in
  // place. A blocking estimator takes its blocks directly, the other kind may lose some.
  stream->AddConsumer(*this, mBlocking ? BlockInputStream::Direct : BlockInputStream::Lossy);
  mSubscribedStreams.push_back(stream);
}

void SoundLevelEstimator::TeardownSoundLevel() {
  std::list<std::shared_ptr<BlockInputStream>> streams;
  {
    std::lock_guard<std::recursive_mutex> lock(mConfigurationMutex);
    // The list is taken out under the lock, but the consumers are removed without it: DataReady
    // needs this mutex, so a delivery still under way can finish.
    streams.swap(mSubscribedStreams);
  }
  for (const auto& stream : streams) {
    stream->RemoveConsumer(*this);
  }
  std::lock_guard<std::recursive_mutex> lock(mConfigurationMutex);
  mChannelsPerStream.clear();
  std::lock_guard<std::mutex> transformerLock(mTransformerMutex);
  mBufferReadyConnection = ZqScopedConnection();
  mTransformer.reset();
}

void SoundLevelEstimator::InitiateSampleRate(double sampleRateHz) {
  mSampleRate = sampleRateHz;
  for (int mode = ZqWeightings::Impulse; mode <= ZqWeightings::Sum; ++mode) {
    // Every mode gets the same window. At 48 kHz it has 1680 samples, which take an FFT of 2048
    // and a single-sided spectrum of 1025 bins.
    const auto windowLength = static_cast<uint64_t>(sampleRateHz * kWindowSeconds);
    mWindowLengths[mode] = windowLength;
    const ZqPowerOf2 fftLength(CeilingExponent(windowLength));
    mFftLengths.insert_or_assign(mode, fftLength);
    auto& vectors = mWeightingVectors[mode];
    vectors.clear();
    const uint64_t spectrumSize = fftLength.Value() / 2 + 1;
    for (int weighting = ZqWeightings::AWeighting; weighting <= ZqWeightings::NoWeightingPa; ++weighting) {
      vectors[weighting] =
          WeightingVector(static_cast<ZqWeightings::SoundWeighting>(weighting), sampleRateHz, spectrumSize);
    }
  }
  // Goes last because it reads the tables filled above; it also picks the weighting vector for the
  // current mode.
  SetSoundPowerAveraging(static_cast<ZqWeightings::SoundPowerAverage>(mMode.load()));
}

void SoundLevelEstimator::UpdatePlotmodeAndSoundWeightingVector() {
  // Before the first sample rate there are no vectors to pick from; the stored settings are
  // applied once a rate is known.
  if (mWeightingVectors.empty()) {
    return;
  }
  if (mMode.load() == -1) {
    throw std::invalid_argument("SoundPowerAverage type is invalid. Missing init?");
  }
  // Once the vectors exist a missing weighting throws, also out of SetupSoundLevel when a valid
  // mode is set, so the weighting has to be set before the setup.
  if (mSoundWeighting.load() == -1) {
    throw std::invalid_argument("SoundWeighting type is invalid. Missing init?");
  }
  mWeightingVector = mWeightingVectors.at(mMode.load()).at(mSoundWeighting.load());
}

void SoundLevelEstimator::SelectElementsToAverage() {
  mSelectedElements.clear();
  if (!mArrayConfiguration) {
    return;
  }
  const int n = mArrayConfiguration->GetNumberOfChannels() * static_cast<int>(mChannelsPerStream.size());
  // Half the channels, at most 20: 16 channels give 8 elements, 64 give 20, and a single channel
  // gives none.
  const size_t target = std::min(static_cast<size_t>(std::max(n, 0) / 2), kMostElements);
  if (target == 0) {
    return;
  }
  const auto& elements = mArrayConfiguration->GetMicrophoneElements();
  const auto disabled = mArrayConfiguration->GetDisabledMicrophones();
  // The fixed seed makes the draws repeat, so the same configuration selects the same elements
  // again.
  std::minstd_rand generator(1);
  std::uniform_int_distribution<int> draw(0, n - 1);
  int misses = 0;
  while (mSelectedElements.size() < target) {
    const int candidate = draw(generator);
    const bool unusable = static_cast<size_t>(candidate) >= elements.size() ||
                          disabled.count(elements[static_cast<size_t>(candidate)].name) > 0;
    if (unusable || mSelectedElements.count(candidate) > 0) {
      // Ten misses in a row are let pass and the eleventh ends the search, so the loop ends even
      // when too few elements are usable. What was found until then stays selected.
      if (misses >= kMissesInARow) {
        ZqPrintWarning(
            "Sound level estimator failed to find sufficient number of healthy microphones. Sound-level-estimate "
            "(omni) will not be correct.");
        return;
      }
      ++misses;
      continue;
    }
    mSelectedElements.insert(candidate);
    misses = 0;
  }
}

void SoundLevelEstimator::DataReady(std::shared_ptr<StreamDataBlock> block) {
  std::shared_ptr<ArrayDataBlock> arrayBlock;
  {
    std::lock_guard<std::recursive_mutex> lock(mConfigurationMutex);
    arrayBlock = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block);
    if (arrayBlock && arrayBlock->GetArrayConfigurationElementsUpdated()) {
      // Only marked here; BufferReady draws the new selection before it uses the next window.
      mElementsNeedSelecting = true;
    }
  }
  // Taken after the configuration mutex is released, not inside it, so a block being added does
  // not hold up the setters through that lock.
  std::lock_guard<std::mutex> lock(mTransformerMutex);
  if (mTransformer && arrayBlock && mMode.load() != -1 && mMode.load() != ZqWeightings::Sum) {
    mTransformer->AddBlock(arrayBlock);
  }
}

void SoundLevelEstimator::BufferReady(std::shared_ptr<ZqDataBlock> window, ZqTimestamp) {
  if (mMode.load() == ZqWeightings::Sum) {
    return;
  }
  // Does not wait for the lock: if this runs inside AddBlock, the transformer mutex is already
  // held, and waiting here while a setter holds the configuration mutex and wants the other could
  // deadlock. On a miss the last level is sent again.
  std::unique_lock<std::recursive_mutex> lock(mConfigurationMutex, std::try_to_lock);
  if (lock.owns_lock() && mFft && mArrayConfiguration) {
    if (mElementsNeedSelecting) {
      SelectElementsToAverage();
      mElementsNeedSelecting = false;
    }
    const uint64_t fftLength = mFftLength.Value();
    const uint64_t spectrumSize = fftLength / 2 + 1;
    std::fill(mAveragedSpectrum.begin(), mAveragedSpectrum.end(), 0.0f);
    const uint64_t n = mWindowLength;
    // The window is copied from the shared table only when its length changes.
    if (mWindow.size() != n) {
      const HannWindow& window = WindowOf(n, mFftLength);
      mWindow = window.factors;
      mSquaredWindowMean = window.squaredMean;
      mCorrectionFactor = window.correction;
    }
    const float* samples = static_cast<const float*>(window->Data());
    // The number of whole channels in the block; the lower bound of 1 avoids a division by zero
    // for an empty window.
    const uint64_t channels = window->Size() / sizeof(float) / std::max<uint64_t>(n, 1);
    // Only the first n values are overwritten below, so the rest pads the frame with zeros: 368 of
    // them for 1680 samples in an FFT of 2048.
    mFrame.assign(fftLength, 0.0f);
    const auto count = static_cast<float>(mSelectedElements.size());
    for (const int element : mSelectedElements) {
      if (static_cast<uint64_t>(element) >= channels) {
        continue;
      }
      // The samples of a channel lie together, so with 1680 samples per window element 3 starts at
      // sample 5040.
      const float* channel = samples + static_cast<uint64_t>(element) * n;
      for (uint64_t i = 0; i < n; ++i) {
        mFrame[i] = static_cast<float>(static_cast<double>(channel[i]) * mWindow[i]);
      }
      ZqFft::NormalizedPowerSpectralDensity(*mFft, mFrame, mTransformScratch,
                                            std::span<float>(mSpectrumBuffer.data(), spectrumSize),
                                            static_cast<int64_t>(n), static_cast<float>(mSquaredWindowMean));
      for (uint64_t bin = 0; bin < spectrumSize; ++bin) {
        // Powers are averaged, not amplitudes, so phase differences between the microphones do not
        // cancel. With nothing selected the sum stays 0 and the level becomes silence.
        mAveragedSpectrum[bin] += mSpectrumBuffer[bin] * (1.0f / count);
      }
    }
    const double resolution = ZqFft::GetFrequencyResolution(spectrumSize, mSampleRate, ZqFft::SingleSided);
    mAveragedSpectrum[0] = 0.0f;
    double frequency = resolution;
    // Bin 0, the constant part, is cleared above. With bins 23.4375 Hz apart this clears bins 1 to
    // 4, up to 93.75 Hz, and keeps bin 5 at about 117 Hz.
    for (uint64_t bin = 1; bin < spectrumSize && frequency < kLowestFrequencyHz; ++bin, frequency += resolution) {
      mAveragedSpectrum[bin] = 0.0f;
    }
    double power = 0.0;
    for (uint64_t bin = 0; bin < spectrumSize && bin < mWeightingVector.size(); ++bin) {
      power += static_cast<double>(mWeightingVector[bin]) * static_cast<double>(mAveragedSpectrum[bin]);
    }
    mUnadjustedLevel = static_cast<float>(power * mCorrectionFactor);
  }
  // The configuration mutex, if it was taken, is still held while the slots run, so a slow slot
  // holds up the setters. It is recursive, so a slot may call GetSelectedElements from this
  // thread.
  mValueUpdateSignal(Convert(mUnadjustedLevel.load()));
}

float SoundLevelEstimator::Convert(float power) const {
  // Zero has no finite logarithm, so it and NaN are reported as silence.
  if (power == 0.0f || std::isnan(power)) {
    return kSilence;
  }
  if (mSoundWeighting.load() == ZqWeightings::NoWeightingPa) {
    return std::sqrt(power) * kFullScalePascal;
  }
  // With full scale at 120 dB a power of 1 gives 120 and 0.01 gives 100; the pascal branch gives
  // about 19.95 and 2.0 for the same powers.
  return static_cast<float>(10.0 * static_cast<double>(std::log10(power)) + mFullScaleLevel.load());
}

float SoundLevelEstimator::GetSoundLevel() const { return Convert(mUnadjustedLevel.load()); }

void SoundLevelEstimator::SetCustomSoundLevel(float power) {
  // Takes a linear power, not decibels, and it holds until BufferReady computes the next level.
  mUnadjustedLevel = power;
  mValueUpdateSignal(Convert(power));
}

std::set<int> SoundLevelEstimator::GetSelectedElements() const {
  std::lock_guard<std::recursive_mutex> lock(mConfigurationMutex);
  // A copy made under the lock; it is empty until the first window has led to a selection.
  return mSelectedElements;
}
