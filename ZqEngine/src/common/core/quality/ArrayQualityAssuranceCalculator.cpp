/*
 * Gathers blocks of microphone-array audio into fixed-length buffers and grades each microphone,
 * mostly by comparing it with the rest of the array. Blocks enter through DataReady or TakeBlock
 * and go to a transformer, which calls PerformMicrophoneClassification when a buffer is full. That
 * pass runs the selected tests in a fixed order on shared working results, so later tests depend
 * on the verdicts and variances of earlier ones. It then copies the results to a published set
 * under a lock and fires the finished signal. Start may be called once and opens the intake; Stop
 * closes it and waits for a running pass.
 */
#include <core/quality/ArrayQualityAssuranceCalculator.h>

#include "core/quality/internal/QualityKernels.h"

#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/dsp/spectral/ZqConvolution.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/visualization/transform/ZqDataTransformer.h>

#include <zqf/geometry/ZqStatistics.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

using enum MicrophoneClassification;
using ZqMath::ZqStatistics;

namespace {

// A variance below this counts as no signal. It lies about 156 dB under a variance of 1.
constexpr double kDeadVarianceLimit = 2.220446049250313e-16;
constexpr double kHighFrequencyBandStartHz = 6000.0;

// 10 log10(max(r, smallest normal float)) in float.
float Decibels(double ratio) {
  // The floor keeps the logarithm finite: a ratio of 0 gives about -379 dB, not minus infinity. A
  // NaN ratio stays NaN, because std::max returns its first argument when the comparison is false,
  // and it then fails every threshold test of the callers.
  const float r = static_cast<float>(ratio);
  return 10.0f * std::log10(std::max(r, 1.1754944e-38f));
}

// The smallest power of two (as its exponent) that is at least value.
size_t PowerOf2ExponentAtLeast(size_t value) {
  // 0 and 1 both give exponent 0; 3000 gives 12, as 2048 is too small and 4096 is enough.
  size_t exponent = 0;
  while ((size_t{1} << exponent) < value) ++exponent;
  return exponent;
}

// The median of the finite values only; nothing when there is none.
std::optional<double> FiniteMedian(const std::vector<float>& values) {
  // NaN has no place in an ordering, so one bad channel could spoil the median for the whole
  // array; infinities are left out with it.
  std::vector<float> finite;
  finite.reserve(values.size());
  for (const float value : values) {
    if (std::isfinite(value)) finite.push_back(value);
  }
  if (finite.empty()) return std::nullopt;
  return ZqStatistics::median(std::move(finite));
}

double MeanOf(const float* samples, size_t count) { return ZqStatistics::mean(const_cast<float*>(samples), count, 1); }

std::vector<float> MeanRemoved(const float* samples, size_t count, double sampleMean) {
  // The mean is narrowed to float first, so the subtraction runs wholly in single precision.
  const auto mean = static_cast<float>(sampleMean);
  std::vector<float> result(samples, samples + count);
  for (float& value : result) value -= mean;
  return result;
}

}  // namespace

// Defined here and held through a pointer, so the signal type stays out of the class definition.
struct ArrayQualityAssuranceCalculator::FinishedSignal {
  ZqSignal<void()> signal;
};

// What a pass works in: the kernels, and arrays made with the transforms, so that a pass allocates
// none of its own.
struct ArrayQualityAssuranceCalculator::Workspace {
  using Floats = std::unique_ptr<float[], ZqQualityKernels::AlignedFree>;
  using Bins = std::unique_ptr<ZqComplexFloat[], ZqQualityKernels::AlignedFree>;
  // Selected once, when the constructor makes the workspace, and used by every pass after that.
  const ZqQualityKernels::Kernels& kernels = ZqQualityKernels::SelectKernels();
  // The noise transform's input when a channel holds fewer samples than its length (zeros after
  // them), and its spectrum.
  Floats noiseInput;
  // Holds half the transform length plus one bins, from zero frequency to Nyquist.
  Bins noiseSpectrum;
  // A channel's samples, mean removed, then zeros to the correlation length; the channel's
  // spectrum times the reference's; their inverse transform.
  Floats correlationInput;
  // Used twice in each correlation: the channel's spectrum is written here, then the product with
  // the reference replaces it in place.
  Bins correlationSpectrum;
  Floats correlation;
  // The fixed permutation of the N samples, and a channel's N samples, mean removed, for it to
  // read them at random from a nearer cache than the buffer's.
  std::vector<uint32_t> shuffle;
  std::vector<float> centred;
  // The values whose median a test takes.
  std::vector<float> values;
};

// Turns on the five tests that need no known input signal.
ArrayQualityAssuranceCalculatorSelectedTests ArrayQualityAssuranceCalculatorSelectedTests::FullVersion() {
  ArrayQualityAssuranceCalculatorSelectedTests tests;
  tests.mClassifyDeadMics = tests.mClassifyHighAndLowMics = tests.mClassifyNoisyMicsFFT = true;
  tests.mClassifyLowCorrelationMics = tests.mClassifyGhostMics = true;
  return tests;
}

// Both tests work from mean and variance alone, so neither runs a Fourier transform.
ArrayQualityAssuranceCalculatorSelectedTests ArrayQualityAssuranceCalculatorSelectedTests::SimplifiedVersion() {
  ArrayQualityAssuranceCalculatorSelectedTests tests;
  tests.mClassifyDeadMics = tests.mClassifyHighAndLowMics = true;
  return tests;
}

// Despite the name, the dead and level tests are on too: the noise tests read their verdicts to
// decide which channels to leave out. Compared with the full set, the ghost test is missing.
ArrayQualityAssuranceCalculatorSelectedTests ArrayQualityAssuranceCalculatorSelectedTests::NoisyOnlyVersion() {
  ArrayQualityAssuranceCalculatorSelectedTests tests;
  tests.mClassifyDeadMics = tests.mClassifyHighAndLowMics = tests.mClassifyNoisyMicsFFT = true;
  tests.mClassifyLowCorrelationMics = true;
  return tests;
}

// For a recording of a known signal: channels are correlated with that signal, and the test
// against the array's own average is not turned on. The pass runs the extra test whenever
// mInputSignal holds a value.
ArrayQualityAssuranceCalculatorSelectedTests ArrayQualityAssuranceCalculatorSelectedTests::WithInputSignal(
    const std::vector<float>& signal) {
  ArrayQualityAssuranceCalculatorSelectedTests tests;
  tests.mClassifyDeadMics = tests.mClassifyHighAndLowMics = tests.mClassifyNoisyMicsFFT = true;
  tests.mClassifyGhostMics = true;
  tests.mInputSignal = signal;
  return tests;
}

// Channels lie one after another, not interleaved: with 24000 samples per element, microphone 2
// starts at float 48000.
const float* ArrayQualityAssuranceCalculator::ArrayData::MicrophoneData(int m) const {
  assert(m < mNumberOfElements);
  return data + static_cast<size_t>(m) * static_cast<size_t>(samplesPerElement);
}

ArrayQualityAssuranceCalculator::ArrayQualityAssuranceCalculator(
    const ArrayQualityAssuranceCalculatorSelectedTests& selectedTests, int32_t microphoneCount,
    std::map<StreamIdentifier, int64_t> channelMap, ZqTimeInterval sampleLength, double sampleRate,
    ZqTimeInterval interval, bool blockingContext)
    : mFinishedSignal(std::make_unique<FinishedSignal>()), mSelectedTests(selectedTests), mBlocking(blockingContext) {
  if (microphoneCount < 1) {
    throw std::invalid_argument("ArrayQualityAssuranceCalculator: microphone count must be at least 1, not " +
                                std::to_string(microphoneCount));
  }
  int64_t channels = 0;
  // The results are indexed by microphone across all streams, so the streams' channel counts must
  // add up to the microphone count exactly.
  for (const auto& [stream, count] : channelMap) channels += count;
  if (channels != microphoneCount) {
    throw std::invalid_argument("ArrayQualityAssuranceCalculator: microphone count " + std::to_string(microphoneCount) +
                                " differs from the channel map's " + std::to_string(channels) + " channels");
  }
  mWorkingResults.assign(static_cast<size_t>(microphoneCount), MicrophoneQualityInfo());
  mWorkspace = std::make_unique<Workspace>();
  // Room for one value per microphone, so the tests that collect values for a median never grow
  // the vector during a pass.
  mWorkspace->values.reserve(static_cast<size_t>(microphoneCount));
  // Gives readers one default entry per microphone before the first pass has finished.
  mPublishedResults = mWorkingResults;
  mSampleRate = sampleRate;
  // Truncated to whole samples: 0.5 s at 48000 Hz gives 24000.
  mSamplesPerMicrophone = static_cast<int32_t>(sampleRate * sampleLength.GetSeconds());
  mSampleLengthInSeconds = static_cast<float>(sampleLength.GetSeconds());
  mIntervalInSamples = static_cast<int32_t>(interval.GetSeconds() * sampleRate);
  // Starts one past the interval, not at the 0 that a filled buffer sets, so the first buffer has
  // no earlier one to wait for.
  mSamplesSinceBuffer = mIntervalInSamples + 1;

  // Transposed output puts each channel's samples side by side, the layout that
  // ArrayData::MicrophoneData reads.
  mTransformer = std::make_unique<ZqDataTransformer>(
      mSamplesPerMicrophone, 0, sampleRate, channelMap, "Array QA", BufferReadyThreadPriority::Low,
      ZqDataTransformer::Transposed, blockingContext ? ZqDataTransformer::Blocking : ZqDataTransformer::NonBlocking, 0,
      ZqDataTransformer::BufferAllocator(), 3);
  // Connected last, when the fields that a pass reads are set. The slot captures this, so the
  // connection must not outlive the object.
  mBufferReadyConnection = mTransformer->ConnectToBufferReadySignal(
      ZqSlot<ZqBufferReadySignature>([this](std::shared_ptr<ZqDataBlock> buffer, ZqTimestamp time) {
        PerformMicrophoneClassification(std::move(buffer), time);
      }));
}

// Planned with the first pass, on the thread that runs the passes, which the thread delivering the
// array's blocks must not wait for. The plans are estimated: measuring those of the long
// correlation transform costs seconds of processor time, as much as dozens of passes (one every
// few seconds), and the estimated ones run these lengths about as fast.
void ArrayQualityAssuranceCalculator::PlanTransforms() {
  // Later passes return here, as does a call after CalculateKurtosisValue has already planned.
  if (mNoiseFft && mCorrelationFft) return;
  using ZqFft::ZqRealFourierTransform;
  using ZqQualityKernels::AllocateAligned;
  // With n = 24000 the noise transform gets 4096 points (3000 rounded up) and the correlation
  // transform 65536 (48000 rounded up). The second needs at least 2n, since a full linear
  // correlation has 2n - 1 values and a shorter transform would wrap its ends onto each other.
  const auto n = static_cast<size_t>(mSamplesPerMicrophone);
  auto noiseFft =
      ZqRealFourierTransform::Create(ZqPowerOf2(PowerOf2ExponentAtLeast(std::max<size_t>(n / 8, 32))),
                                     ZqRealFourierTransform::ForwardOnly, ZqRealFourierTransform::Estimated);
  auto correlationFft =
      ZqRealFourierTransform::Create(ZqPowerOf2(PowerOf2ExponentAtLeast(std::max<size_t>(2 * n, 32))),
                                     ZqRealFourierTransform::WithInverse, ZqRealFourierTransform::Estimated);
  Workspace& workspace = *mWorkspace;
  const size_t noiseLength = noiseFft->GetLength().Value();
  const size_t correlationLength = correlationFft->GetLength().Value();
  workspace.noiseInput = AllocateAligned<float>(noiseLength);
  workspace.noiseSpectrum = AllocateAligned<ZqComplexFloat>(noiseLength / 2 + 1);
  workspace.correlationInput = AllocateAligned<float>(correlationLength);
  workspace.correlationSpectrum = AllocateAligned<ZqComplexFloat>(correlationLength / 2 + 1);
  workspace.correlation = AllocateAligned<float>(correlationLength);
  // The generator has a fixed seed, so the same n gives the same permutation and passes stay
  // comparable with one another.
  const std::vector<size_t> map = MakeRandomIndexMap(n);
  workspace.shuffle.assign(map.begin(), map.end());
  workspace.centred.assign(n, 0.0f);
  // The members are set last: if a plan or an allocation above throws, they stay empty and the
  // next call plans again instead of returning early with half a workspace.
  mNoiseFft = std::move(noiseFft);
  mCorrelationFft = std::move(correlationFft);
}

// Clearing the flag first makes a running pass give up at its next check. The callback is then
// disconnected before the transformer goes, and both happen while the members that a pass uses
// still exist.
ArrayQualityAssuranceCalculator::~ArrayQualityAssuranceCalculator() {
  mRunning = false;
  mBufferReadyConnection = ZqScopedConnection();
  mTransformer.reset();
}

void ArrayQualityAssuranceCalculator::Start() {
  // mStarted is not cleared by Stop, so a stopped calculator cannot be started again.
  if (mStarted.exchange(true)) {
    throw std::runtime_error("Start can only be called once");
  }
  mRunning.exchange(true);
}

// Blocks the caller until the running pass ends, and throws after 10 seconds. A handler that runs
// inside the pass must not call this, because mInProgress stays set until the handlers return.
void ArrayQualityAssuranceCalculator::Stop() {
  mRunning.exchange(false);
  // The 10 s are measured on the monotonic clock, looked at every 10 ms of waiting.
  constexpr int64_t kStopLimitNanoseconds = 10'000'000'000;
  const int64_t began = ZqMonotonicClock::NowNanoseconds();
  std::unique_lock<std::mutex> lock(mStateMutex);
  while (mInProgress && ZqMonotonicClock::NowNanoseconds() - began <= kStopLimitNanoseconds) {
    mStateChanged.wait_for(lock, std::chrono::milliseconds(10), [this] { return !mInProgress; });
  }
  if (mInProgress) {
    throw std::runtime_error(
        "Waited over 10 seconds for the processing thread to stop. This is an error and the "
        "ArrayQualityAssuranceCalculator should not use that long time to stop.");
  }
}

// The result owns nothing; the caller must hold the block while using it. It is null for a null
// block.
const ArrayDataBlock* ArrayQualityAssuranceCalculator::AsArrayBlock(const std::shared_ptr<StreamDataBlock>& block) {
  if (!block) return nullptr;
  // An exact type match is the common case and avoids the general cast. A class derived from
  // ArrayDataBlock fails this comparison and takes the cast below.
  if (typeid(*block) == typeid(ArrayDataBlock)) [[likely]] {
    return static_cast<const ArrayDataBlock*>(block.get());
  }
  return StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block).get();
}

void ArrayQualityAssuranceCalculator::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (!mRunning) return;
  if (const ArrayDataBlock* array = AsArrayBlock(block)) TakeBlock(block, *array);
}

void ArrayQualityAssuranceCalculator::TakeBlock(const std::shared_ptr<StreamDataBlock>& block,
                                                const ArrayDataBlock& array) {
  if (!mRunning) return;
  if (Collecting()) {
    // Taken from one block per finished pass: the pass sets the flag again once it has copied the
    // time to mResultTimestamp.
    if (mTimestampPending) {
      mBufferTimestamp = block->GetSampleTimestamp();
      mTimestampPending = false;
    }
    // array is the block itself (AsArrayBlock).
    if (mTransformer->AddBlock(std::static_pointer_cast<ArrayDataBlock>(block))) {
      // The blocking context ran the pass inside AddBlock.
      if (!mBlocking) ++mPassesOwed;
      // The interval is measured from here. The block that filled the buffer is not counted
      // itself, as the return skips Count.
      mSamplesSinceBuffer = 0;
      mTransformer->ResetData();
      return;
    }
  }
  // Reached between buffers and also while a buffer is still filling.
  Count(array.GetSampleDataSize());
}

// Tells the caller whether the block is dealt with. False means that nothing was counted and the
// block itself is wanted: it must go to TakeBlock, which does its own counting. While stopped, the
// block is dropped uncounted and the answer is true.
bool ArrayQualityAssuranceCalculator::CountBlock(const ArrayDataBlock& array) {
  if (!mRunning) return true;
  if (Collecting()) return false;
  Count(array.GetSampleDataSize());
  return true;
}

// Handlers are called after the results are published and with mResultsMutex released, so they can
// call the getters and see the pass that has just ended.
ZqScopedConnection ArrayQualityAssuranceCalculator::ConnectToClassificationFinishedSignal(
    std::function<void()> handler) {
  return ZqScopedConnection::Create(mFinishedSignal->signal.connect(std::move(handler)));
}

// Returns a copy made under the lock, so a caller never sees the results of two passes mixed.
std::vector<MicrophoneQualityInfo> ArrayQualityAssuranceCalculator::GetArrayQualityInfo() const {
  std::lock_guard<std::mutex> lock(mResultsMutex);
  return mPublishedResults;
}

std::vector<MicrophoneClassification> ArrayQualityAssuranceCalculator::GetMicrophoneClassification() const {
  std::lock_guard<std::mutex> lock(mResultsMutex);
  std::vector<MicrophoneClassification> classifications;
  classifications.reserve(mPublishedResults.size());
  for (const MicrophoneQualityInfo& info : mPublishedResults) classifications.push_back(info.finalClassification);
  return classifications;
}

// Changes the working results, not the published ones, so the getters do not show it until a pass
// publishes again. The index is not checked and must be below the microphone count.
void ArrayQualityAssuranceCalculator::ClearNoisyHistory(int microphone) {
  mWorkingResults[static_cast<size_t>(microphone)].hasNoisyHistory = false;
}

// Groups without an ArrayAudio stream are passed over.
void ArrayQualityAssuranceCalculator::InitRawDataConsumerConnection(
    std::vector<std::shared_ptr<InputStreamGroup>>& groups) {
  for (const std::shared_ptr<InputStreamGroup>& group : groups) {
    if (const std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType("ArrayAudio")) {
      stream->AddConsumer(*this, BlockInputStream::Lossy);
    }
  }
}

// Looks the streams up again by type, as none are remembered from the connecting call, so it needs
// the same groups.
void ArrayQualityAssuranceCalculator::RemoveRawDataConsumerConnection(
    std::vector<std::shared_ptr<InputStreamGroup>>& groups) {
  for (const std::shared_ptr<InputStreamGroup>& group : groups) {
    if (const std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType("ArrayAudio")) {
      stream->RemoveConsumer(*this);
    }
  }
}

// The final classification is the latest verdict, the initial one the first that was not OK. A
// channel 12 dB above the median gets HIGH, then EXTREME_HIGH: initial HIGH, final EXTREME_HIGH.
void ArrayQualityAssuranceCalculator::SetVerdict(int microphone, MicrophoneClassification classification) {
  MicrophoneQualityInfo& info = mWorkingResults[static_cast<size_t>(microphone)];
  info.finalClassification = classification;
  if (info.initialClassification == OK) info.initialClassification = classification;
}

// The value changes under the mutex so that Stop cannot miss it between its test and its wait.
// Notifying after the release lets the woken thread take the mutex at once.
void ArrayQualityAssuranceCalculator::SetInProgress(bool value) {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mInProgress = value;
  }
  mStateChanged.notify_all();
}

// Unwinds a pass from inside a test; PerformMicrophoneClassification catches the exception. The
// tests that loop over the channels' samples call it once per channel, which bounds how long Stop
// waits.
void ArrayQualityAssuranceCalculator::CheckTerminateFlag() const {
  if (!mRunning) throw ShouldTerminateException();
}

void ArrayQualityAssuranceCalculator::PerformMicrophoneClassification(std::shared_ptr<ZqDataBlock> buffer,
                                                                      ZqTimestamp /*time*/) {
  if (!mRunning) {
    // A skipped buffer still counts as an ended pass, since TakeBlock has added one for it in the
    // non-blocking case.
    PassEnded();
    return;
  }
  SetInProgress(true);
  try {
    // A null buffer counts as 0 floats and so fails the size check, which keeps the tests from
    // reading past the end.
    const size_t floats = buffer ? buffer->Size() / sizeof(float) : 0;
    const size_t needed = static_cast<size_t>(MicCount()) * static_cast<size_t>(mSamplesPerMicrophone);
    if (floats < needed) {
      throw std::runtime_error("ArrayQualityAssuranceCalculator: buffer of " + std::to_string(floats) +
                               " floats, expected " + std::to_string(needed));
    }
    PlanTransforms();
    ArrayData data;
    data.data = static_cast<const float*>(buffer->Data());
    data.size = floats;
    data.mNumberOfElements = MicCount();
    data.samplesPerElement = mSamplesPerMicrophone;
    for (MicrophoneQualityInfo& info : mWorkingResults) info.reset();
    // The moments are cached by buffer address. A later buffer may lie at the same address, so
    // without this its channels would get the old means and variances.
    mBufferMoments.clear();
    // The order matters: dead channels must be known before the level median, level verdicts
    // before the noise test, and noise verdicts before the correlation tests.
    if (mSelectedTests.mClassifyDeadMics) ClassifyDeadMics(data);
    if (mSelectedTests.mClassifyHighAndLowMics) ClassifyHighAndLowMics(data);
    if (mSelectedTests.mClassifyNoisyMicsFFT) ClassifyNoisyMicsFFT(data);
    if (mSelectedTests.mClassifyLowCorrelationMics) ClassifyLowCorrelationMics(data);
    // Compares the variances that ClassifyHighAndLowMics stored, so it relies on that test having
    // run.
    if (mSelectedTests.mClassifyGhostMics) ClassifyGhostMics();
    if (mSelectedTests.mInputSignal) ClassifyWithInputSignal(data);
    {
      std::lock_guard<std::mutex> lock(mResultsMutex);
      mPublishedResults = mWorkingResults;
    }
    mResultTimestamp = mBufferTimestamp;
    mTimestampPending = true;
    // Asked again because Stop may have been called since the last check; the results are then
    // published without a signal.
    if (mRunning) mFinishedSignal->signal();
  } catch (const ShouldTerminateException&) {
    // Aborted: nothing published, nothing fired.
  } catch (...) {
    // The state is restored before the exception goes on; otherwise Stop would wait out its full
    // limit for a pass that no longer runs.
    SetInProgress(false);
    PassEnded();
    throw;
  }
  SetInProgress(false);
  PassEnded();
}

// Computes a channel's moments on first request and keeps them for the other tests of the pass.
// The variance divides by n, not n - 1: samples 1, 2, 3, 4 give mean 2.5 and variance 5 / 4 =
// 1.25.
std::pair<double, double> ArrayQualityAssuranceCalculator::MeanAndVariance(const ArrayData& data, int m) {
  if (mMomentsOf != data.data || mBufferMoments.size() != static_cast<size_t>(data.mNumberOfElements)) {
    mMomentsOf = data.data;
    mBufferMoments.assign(static_cast<size_t>(data.mNumberOfElements), std::nullopt);
  }
  std::optional<std::pair<double, double>>& moments = mBufferMoments[static_cast<size_t>(m)];
  if (!moments) {
    const auto n = static_cast<size_t>(data.samplesPerElement);
    const float* samples = data.MicrophoneData(m);
    const ZqQualityKernels::Kernels& kernels = mWorkspace->kernels;
    const double count = static_cast<double>(n);
    const double mean = kernels.sum(samples, n, 1.0f) / count;
    moments = std::make_pair(mean, kernels.squaredDeviations(samples, n, 1.0f, mean) / count);
  }
  return *moments;
}

void ArrayQualityAssuranceCalculator::ClassifyDeadMics(const ArrayData& data) {
  for (int m = 0; m < data.mNumberOfElements; ++m) {
    const double variance = MeanAndVariance(data, m).second;
    // Written as a negated comparison so that a NaN variance, from NaN samples for instance, also
    // counts as dead.
    if (!(variance >= kDeadVarianceLimit)) SetVerdict(m, DEAD);
    CheckTerminateFlag();
  }
}

// Works in two rounds, since the median must be known before a channel can be judged. Dead
// channels are not OK and so do not pull the median down.
void ArrayQualityAssuranceCalculator::ClassifyHighAndLowMics(const ArrayData& data) {
  std::vector<float>& variances = mWorkspace->values;
  variances.clear();
  for (int m = 0; m < data.mNumberOfElements; ++m) {
    MicrophoneQualityInfo& info = mWorkingResults[static_cast<size_t>(m)];
    if (info.Is(OK)) {
      info.variance = MeanAndVariance(data, m).second;
      variances.push_back(static_cast<float>(info.variance));
    }
    CheckTerminateFlag();
  }
  const std::optional<double> median = FiniteMedian(variances);
  // Without a usable median there is nothing to compare with, and a zero one would make the
  // reciprocal below infinite.
  if (!median || *median == 0.0) return;
  for (int m = 0; m < data.mNumberOfElements; ++m) {
    MicrophoneQualityInfo& info = mWorkingResults[static_cast<size_t>(m)];
    if (info.Is(OK)) {
      const float d = Decibels(info.variance * (1.0 / *median));
      info.varianceDeviation = d;
      // The wider limit comes second so that it replaces the milder verdict. Against a median of
      // 0.0001, a variance of 0.0005 is 7.0 dB up and HIGH; 0.0012 is 10.8 dB up and EXTREME_HIGH.
      if (d > 6.0f) SetVerdict(m, HIGH);
      if (d > 10.0f) SetVerdict(m, EXTREME_HIGH);
      if (d < -6.0f) SetVerdict(m, LOW);
      if (d < -10.0f) SetVerdict(m, EXTREME_LOW);
    }
    CheckTerminateFlag();
  }
}

// Compares each channel's mean power from 6 kHz up with the array's median. Only the ratio counts,
// so a constant scale factor of the transform cancels out.
void ArrayQualityAssuranceCalculator::ClassifyNoisyMicsFFT(const ArrayData& data) {
  const size_t length = mNoiseFft->GetLength().Value();
  const size_t half = length / 2;
  const auto first =
      static_cast<size_t>(std::floor(static_cast<double>(length) * kHighFrequencyBandStartHz / mSampleRate));
  // The band ends at the Nyquist frequency: at 12 kHz and below it holds no bin above 6 kHz.
  if (first >= half) return;
  // Only the start of each channel is examined: 4096 of 24000 samples, for example. Reading fewer
  // samples than the transform length happens only when a channel has under 32.
  const size_t readable = std::min(length, static_cast<size_t>(data.samplesPerElement));
  // A channel shorter than the transform is read with zeros after it.
  float* padded = readable < length ? mWorkspace->noiseInput.get() : nullptr;
  const std::span<ZqComplexFloat> spectrum(mWorkspace->noiseSpectrum.get(), half + 1);
  std::vector<float>& bands = mWorkspace->values;
  bands.clear();
  for (int m = 0; m < data.mNumberOfElements; ++m) {
    MicrophoneQualityInfo& info = mWorkingResults[static_cast<size_t>(m)];
    // Dead and extremely loud channels would distort the median. The second loop repeats this
    // condition, so it judges just the channels measured here.
    if (!info.Is(DEAD) && !info.Is(EXTREME_HIGH)) {
      const float* samples = data.MicrophoneData(m);
      if (padded) {
        std::copy(samples, samples + readable, padded);
        samples = padded;
      }
      mNoiseFft->ForwardTransform(std::span<const float>(samples, length), spectrum, ZqFft::SingleSided, 1);
      // |X[k]|^2 rounded to float, summed in float from the band's first bin up.
      float sum = 0.0f;
      for (size_t k = first; k <= half; ++k) {
        const float re = spectrum[k].real();
        const float im = spectrum[k].imag();
        sum += re * re + im * im;
      }
      // The mean over the band's bins, both ends included: at 48 kHz and 4096 points these are
      // bins 512 to 2048, so the divisor is 1537.
      info.highFrequencyBandVariance = sum / static_cast<float>(half + 1 - first);
      bands.push_back(static_cast<float>(info.highFrequencyBandVariance));
    }
    CheckTerminateFlag();
  }
  const std::optional<double> median = FiniteMedian(bands);
  if (!median || *median == 0.0) return;
  for (int m = 0; m < data.mNumberOfElements; ++m) {
    MicrophoneQualityInfo& info = mWorkingResults[static_cast<size_t>(m)];
    if (!info.Is(DEAD) && !info.Is(EXTREME_HIGH)) {
      const float d = Decibels(info.highFrequencyBandVariance * (1.0 / *median));
      info.highFrequencyBandVarianceDeviation = d;
      // Only an excess gives a verdict; a channel with a quiet upper band is left as it is. A band
      // power four times the median is 6.02 dB up, just enough for NOISY.
      if (d > 6.0f) SetVerdict(m, NOISY);
      if (d > 10.0f) SetVerdict(m, EXTREME_NOISY);
    }
    CheckTerminateFlag();
  }
}

// Averages the OK channels sample by sample with no delays, so sound that reaches all of them at
// once adds up while unrelated noise partly cancels.
std::vector<float> ArrayQualityAssuranceCalculator::CalcBroadsideBeamformerOutput(const ArrayData& data) const {
  const auto n = static_cast<size_t>(data.samplesPerElement);
  std::vector<float> beam(n, 0.0f);
  int used = 0;
  for (int m = 0; m < data.mNumberOfElements; ++m) {
    if (!mWorkingResults[static_cast<size_t>(m)].Is(OK)) continue;
    const float* samples = data.MicrophoneData(m);
    for (size_t i = 0; i < n; ++i) beam[i] += samples[i];
    ++used;
  }
  // With no OK channel the beam stays all zeros instead of being divided by 0.
  if (used > 0) {
    for (float& value : beam) value /= static_cast<float>(used);
  }
  // A constant offset would add a broad triangle to the correlation and hide its peak.
  const float mean = static_cast<float>(ZqStatistics::mean(beam));
  for (float& value : beam) value -= mean;
  return beam;
}

// The spectra are single-sided: the inverse transform reads bins 0 to L2/2 only, so the upper half
// of a full spectrum would change nothing.
double ArrayQualityAssuranceCalculator::CalculateKurtosisValue(const std::vector<float>& y,
                                                               const std::vector<std::complex<float>>& R) {
  // A call may come before the first pass, when the transforms and the workspace arrays do not
  // exist yet.
  PlanTransforms();
  const size_t length = mCorrelationFft->GetLength().Value();
  float* input = mWorkspace->correlationInput.get();
  // Input beyond the transform length is cut off, and shorter input is followed by zeros. This
  // overwrites the array that a pass correlates from, so the two must not overlap.
  const size_t count = std::min(y.size(), length);
  std::copy(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(count), input);
  std::fill(input + count, input + length, 0.0f);
  return CorrelationInputKurtosis(R);
}

// The kurtosis of the full linear correlation of the input with the reference whose spectrum is
// R: the first 2N - 1 values of the convolution through the FFT.
double ArrayQualityAssuranceCalculator::CorrelationInputKurtosis(const std::vector<std::complex<float>>& R) {
  Workspace& workspace = *mWorkspace;
  const size_t length = mCorrelationFft->GetLength().Value();
  const std::span<ZqComplexFloat> spectrum(workspace.correlationSpectrum.get(), length / 2 + 1);
  // The caller has filled correlationInput. It is read as const here, so the zeros after the N
  // samples survive from channel to channel and need writing just once per test.
  mCorrelationFft->ForwardTransform(std::span<const float>(workspace.correlationInput.get(), length), spectrum,
                                    ZqFft::SingleSided, 1);
  const std::span<float> correlation(workspace.correlation.get(), length);
  ZqDsp::ConvolveFFT(R, spectrum, *mCorrelationFft, spectrum, correlation);
  const auto n = static_cast<size_t>(mSamplesPerMicrophone);
  // The references are spectra of time-reversed signals, which makes this convolution a
  // correlation. For n = 24000 it keeps 47999 of the 65536 values.
  const std::span<const float> full =
      ZqDsp::ExtractFilteringResultFFT(std::span<const float>(correlation), n, n, ZqDsp::Full);
  // One sharp peak among many small values gives a high kurtosis; a channel unrelated to the
  // reference has no such peak and scores low.
  return ZqQualityKernels::Kurtosis(workspace.kernels, full.data(), full.size(), 1.0f);
}

// A Fisher-Yates shuffle from the front: each position swaps with itself or a later one, so the
// result is always a permutation.
std::vector<size_t> ArrayQualityAssuranceCalculator::MakeRandomIndexMap(size_t n) {
  std::vector<size_t> map(n);
  std::iota(map.begin(), map.end(), size_t{0});
  if (n < 2) return map;
  // Minimal-standard generator, seed 1: outputs 1 ... 2147483646. A uniform j in [0, d] is
  // (x - 1) mod (d + 1), drawing again while x - 1 falls in the incomplete last run of d + 1.
  uint64_t x = 1;
  constexpr uint64_t kModulus = 2147483647;
  constexpr uint64_t kOutputs = kModulus - 1;
  for (size_t i = 0; i + 1 < n; ++i) {
    const uint64_t range = n - 1 - i + 1;
    // The largest multiple of range within the outputs. For range 4 it is 2147483644, and the two
    // draws beyond it are rejected because they would favour remainders 0 and 1.
    const uint64_t limit = kOutputs - kOutputs % range;
    uint64_t draw = 0;
    do {
      // The product stays below 2^47, so it cannot overflow. The modulus is prime, so x never
      // becomes 0 and x - 1 cannot wrap.
      x = (x * 48271) % kModulus;
      draw = x - 1;
    } while (draw >= limit);
    const auto j = static_cast<size_t>(draw % range);
    // For n = 4 the first x is 48271, so the draw is 48270 and j = 2: 0 1 2 3 becomes 2 1 0 3. The
    // next draw, 182605793, gives j = 2 for range 3, hence 2 3 0 1.
    if (j != 0) std::swap(map[i], map[i + j]);
  }
  return map;
}

// Entry i comes from position map[i]: values a, b, c with map 2, 0, 1 give c, a, b. The map needs
// an entry for each value, all within range.
std::vector<float> ArrayQualityAssuranceCalculator::Shuffle(const std::vector<float>& values,
                                                            const std::vector<size_t>& map) {
  std::vector<float> result(values.size());
  for (size_t i = 0; i < values.size(); ++i) result[i] = values[map[i]];
  return result;
}

// Checks that each channel shares its signal with the array's average, first with the samples
// shuffled and, if that fails, in their natural order.
void ArrayQualityAssuranceCalculator::ClassifyLowCorrelationMics(const ArrayData& data) {
  const auto n = static_cast<size_t>(data.samplesPerElement);
  const std::vector<float> beam = CalcBroadsideBeamformerOutput(data);
  std::vector<float> shuffledBeam(n);
  // Beam and channels go through the same permutation, so matching samples still meet at lag zero.
  // Similarity at other lags, as in a periodic sound, is scattered, which leaves one clear peak.
  for (size_t i = 0; i < n; ++i) shuffledBeam[i] = beam[mWorkspace->shuffle[i]];
  const ZqFft::FrequencySpectrum shuffledReference =
      mCorrelationFft->ForwardTransform(ZqDsp::Reverse(shuffledBeam), ZqFft::SingleSided, 1);
  const ZqFft::FrequencySpectrum reference =
      mCorrelationFft->ForwardTransform(ZqDsp::Reverse(beam), ZqFft::SingleSided, 1);
  // The correlation input holds zeros after the N samples that each test writes.
  float* input = mWorkspace->correlationInput.get();
  std::fill(input + n, input + mCorrelationFft->GetLength().Value(), 0.0f);
  const uint32_t* shuffle = mWorkspace->shuffle.data();
  float* centred = mWorkspace->centred.data();
  for (int m = 0; m < data.mNumberOfElements; ++m) {
    MicrophoneQualityInfo& info = mWorkingResults[static_cast<size_t>(m)];
    if (!info.Is(EXTREME_HIGH) && !info.Is(EXTREME_NOISY) && !info.Is(NOISY) && !info.Is(DEAD)) {
      const float* samples = data.MicrophoneData(m);
      const auto mean = static_cast<float>(MeanAndVariance(data, m).first);
      // A loud channel has to show a clearer peak: a kurtosis of 8 passes for an OK channel and
      // fails for a HIGH one.
      const double limit = info.Is(HIGH) ? 12.0 : 3.0;
      // The shuffled samples, mean removed.
      for (size_t i = 0; i < n; ++i) centred[i] = samples[i] - mean;
      for (size_t i = 0; i < n; ++i) input[i] = centred[shuffle[i]];
      const double shuffled = CorrelationInputKurtosis(shuffledReference);
      info.kurtosisOfCorrelationValues = shuffled;
      if (shuffled >= limit) {
        info.hasNoisyHistory = false;
      } else {
        // Provisional until the natural order has been tried. A NaN kurtosis also lands here,
        // since it fails the comparison above.
        SetVerdict(m, NOISY);
        info.hasNoisyHistory = true;
        std::copy(centred, centred + n, input);
        const double ordered = CorrelationInputKurtosis(reference);
        if (ordered >= limit) {
          // Set directly, not through SetVerdict, so the initial classification keeps its trace.
          // An OK channel scoring 2.5 shuffled and 4 in order ends with final OK, initial NOISY
          // and a stored kurtosis of 4.
          info.finalClassification = OK;
          info.hasNoisyHistory = false;
        }
        info.kurtosisOfCorrelationValues = ordered;
      }
    }
    CheckTerminateFlag();
  }
}

// Marks pairs of channels whose levels coincide, as separate microphones hardly ever measure
// exactly the same variance.
void ArrayQualityAssuranceCalculator::ClassifyGhostMics() {
  const size_t count = mWorkingResults.size();
  std::vector<float> levels(count, 0.0f);
  for (size_t m = 0; m < count; ++m) {
    if (!mWorkingResults[m].Is(DEAD)) levels[m] = Decibels(mWorkingResults[m].variance);
  }
  // Reads the current verdicts at each call, so a channel marked as the second of a pair is not
  // taken up again as a first.
  const auto skipped = [this](size_t m) { return mWorkingResults[m].Is(DEAD) || mWorkingResults[m].Is(GHOST); };
  for (size_t k = 0; k + 1 < count; ++k) {
    if (skipped(k)) continue;
    for (size_t j = k + 1; j < count; ++j) {
      if (skipped(j)) continue;
      // The levels are floats, spaced about 4e-6 apart near -40 dB, so away from 0 dB this asks
      // for equal values. A NaN level matches nothing.
      if (std::fabs(static_cast<double>(levels[k] - levels[j])) < 1e-8) {
        SetVerdict(static_cast<int>(k), GHOST);
        SetVerdict(static_cast<int>(j), GHOST);
        break;
      }
    }
  }
  CheckTerminateFlag();
}

// Correlates each channel with the known signal in natural order only, without the shuffled try of
// ClassifyLowCorrelationMics. mInputSignal must hold a value, which the pass checks before
// calling.
void ArrayQualityAssuranceCalculator::ClassifyWithInputSignal(const ArrayData& data) {
  const std::vector<float>& signal = mSelectedTests.mInputSignal.value();
  const size_t length = mCorrelationFft->GetLength().Value();
  std::vector<float> reversed =
      ZqDsp::Reverse(MeanRemoved(signal.data(), signal.size(), MeanOf(signal.data(), signal.size())));
  // The signal is already reversed, so cutting the tail drops its earliest samples and keeps its
  // end.
  if (reversed.size() > length) reversed.resize(length);
  const ZqFft::FrequencySpectrum reference = mCorrelationFft->ForwardTransform(reversed, ZqFft::SingleSided, 1);
  const auto n = static_cast<size_t>(data.samplesPerElement);
  float* input = mWorkspace->correlationInput.get();
  std::fill(input + n, input + length, 0.0f);
  for (int m = 0; m < data.mNumberOfElements; ++m) {
    MicrophoneQualityInfo& info = mWorkingResults[static_cast<size_t>(m)];
    if (!info.Is(EXTREME_HIGH) && !info.Is(EXTREME_NOISY) && !info.Is(NOISY) && !info.Is(DEAD)) {
      const float* samples = data.MicrophoneData(m);
      const auto mean = static_cast<float>(MeanAndVariance(data, m).first);
      for (size_t i = 0; i < n; ++i) input[i] = samples[i] - mean;
      const double k = CorrelationInputKurtosis(reference);
      // Negated comparisons make a NaN kurtosis fail. A value of 11 passes for an OK channel but
      // not for a HIGH one, which needs 12.
      const bool fails = !(k >= 10.0) || (info.Is(HIGH) && !(k >= 12.0));
      if (fails) SetVerdict(m, NOISY);
      info.hasNoisyHistory = fails;
      info.kurtosisOfCorrelationValues = k;
    }
    CheckTerminateFlag();
  }
}
