#include <core/audio/effects/FFTCalculatorEffect.h>

#include <core/array/ArrayConfiguration.h>
#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/dsp/fft/ZqSoundWeighting.h>
#include <core/dsp/fft/ZqSpectrum.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqPowerOf2.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <cmath>
#include <exception>
#include <future>
#include <stdexcept>

namespace {

// The exponent of the smallest power of two not below n (0 for n below 2).
size_t CeilingExponent(unsigned long n) {
  size_t exponent = 0;
  while (n > 1 && (1UL << exponent) < n) {
    ++exponent;
  }
  return exponent;
}

}  // namespace

FFTCalculatorEffect::FFTCalculatorEffect(ZqTimeInterval interval, double overlapFactor,
                                         SampleDataProcessorOptions::DataLossHandling dataLossHandling)
    : AudioEffect(true),
      mIntervalNs(interval.GetNanoSeconds()),
      mOverlapFactor(overlapFactor),
      mRectangularWindowStartNs(ZqTimestamp::DistantPast().GetNanoSeconds()),
      mRectangularWindowEndNs(ZqTimestamp::DistantFuture().GetNanoSeconds()),
      mQueue(ZqThreadPoolSingleton::GetInstance()
                 .GetThreadPool(ZqThreadPoolType::Internal)
                 .CreateQueue("FFTCalculator", 1)),
      mProcessor(std::make_unique<SampleDataProcessor<float, true>>(
          1, 0, [this](std::span<float> frame, ZqTimeRange range) { DataReady(frame, range); },
          SampleDataProcessorOptions::None, false, dataLossHandling)) {
  if (!(overlapFactor >= 0.0 && overlapFactor <= 1.0)) {
    throw std::runtime_error(std::string(kConstructorSignature) + ": overlap factor must be in [0.0, 1.0]");
  }
}

FFTCalculatorEffect::~FFTCalculatorEffect() {
  mClosed = true;
  mProcessor.reset();
  mQueue.reset();
}

int FFTCalculatorEffect::GetNumberOfSamples() const {
  return static_cast<int>(mSampleRate.load() * 1e-9 * static_cast<double>(mIntervalNs.load()));
}

int FFTCalculatorEffect::GetNumberOfSamplesToOverlap() const {
  return static_cast<int>(mSampleRate.load() * 1e-9 * static_cast<double>(mIntervalNs.load()) * mOverlapFactor.load());
}

void FFTCalculatorEffect::SetRectangularTimeWindow(ZqTimestamp start, ZqTimestamp end) {
  mRectangularWindowStartNs = start.GetNanoSeconds();
  mRectangularWindowEndNs = end.GetNanoSeconds();
}

unsigned FFTCalculatorEffect::GetNearestPowerOfTwo(unsigned value) {
  if (value <= 1) {
    return 1;
  }
  const unsigned long long upper = 1ULL << CeilingExponent(value);
  const unsigned long long lower = upper / 2;
  return static_cast<unsigned>(upper - value <= value - lower ? upper : lower);
}

void FFTCalculatorEffect::Init() {
  double sampleRate = 0.0;
  double overlapFactor = 0.0;
  long long intervalNs = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    sampleRate = mSampleRate.load();
    overlapFactor = mOverlapFactor.load();
    intervalNs = mIntervalNs.load();
  }
  const double product = sampleRate * 1e-9 * static_cast<double>(intervalNs);
  const auto frameLength = static_cast<unsigned long>(static_cast<int32_t>(product));
  const auto overlap = static_cast<unsigned long>(product * overlapFactor);
  // Once the framer is reconfigured, no frame of the old size reaches DataReady.
  mProcessor->Reconfigure(frameLength, overlap);
  std::lock_guard<std::mutex> lock(mMutex);
  mFft.reset();
  mHaveFft = false;
  mFft = ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(CeilingExponent(frameLength)),
                                               ZqFft::ZqRealFourierTransform::ForwardOnly);
  mHaveFft = mFft != nullptr;
}

void FFTCalculatorEffect::UpdateNumberOfSamplesToCalculate(ZqTimeInterval interval, double overlapFactor) {
  if (mSampleRate.load() == 0.0) {
    std::lock_guard<std::mutex> lock(mMutex);
    mIntervalNs = interval.GetNanoSeconds();
    mOverlapFactor = overlapFactor;
    return;
  }
  const bool wasEnabled = IsEnabled();
  SetEnabled(false);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mIntervalNs = interval.GetNanoSeconds();
    mOverlapFactor = overlapFactor;
    mFft.reset();
    mHaveFft = false;
  }
  Init();
  SetEnabled(wasEnabled);
}

std::shared_ptr<ProcessingBlock> FFTCalculatorEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!block) {
    return block;
  }
  // Not under the effect's mutex: the worker holds it while it computes a frame.
  if (!mHaveFft.load()) {
    const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
    const double sampleRate = audio->GetSampleRate();
    mSamplePeriodNs = ArrayConfiguration::GetSamplePeriodForArraySampleRate(sampleRate).GetNanoSeconds();
    mSampleRate = sampleRate;
    Init();
  }
  if (!IsEnabled()) {
    return block;
  }
  const std::span<float> samples = FloatSamples(*block);
  const ZqTimestamp start = block->GetTimestamp();
  const ZqTimestamp end = start + ZqTimeInterval(static_cast<long long>(samples.size()) * mSamplePeriodNs.load());
  if (start.GetNanoSeconds() < mRectangularWindowStartNs.load() ||
      end.GetNanoSeconds() > mRectangularWindowEndNs.load()) {
    return block;
  }
  // 7 marks a block with lost data.
  const bool dataLoss = block->GetStreamEvent().code == 7;
  if (dataLoss && mLeavesOutLostData.load()) {
    return block;
  }
  mProcessor->AddData(samples.data(), samples.size(), ZqTimeRange(start, end), dataLoss);
  return block;
}

void FFTCalculatorEffect::DataReady(const std::span<float>& frame, ZqTimeRange range) {
  OutputData output;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mFft) {
      ZqPrintWarning("FFTCalculatorEffect: Data ready but FFT is null");
      return;
    }
    output.timestamp = range.GetEnd();
    output.sampleRate = mSampleRate.load();
    output.interval = ZqTimeInterval(mIntervalNs.load());
    const size_t n = frame.size();
    if (mWindow.size() != n) {
      mWindow.resize(n);
      double sum = 0.0;
      for (size_t i = 0; i < n; ++i) {
        mWindow[i] = ZqWeightings::GetWindowFunctionFactor<double>(ZqWeightings::Hann, i, n, Symmetric);
        sum += mWindow[i];
      }
      const double mean = sum / static_cast<double>(n);
      mWindowMeanSquare = mean * mean;
      mCorrectionFactor = ZqFft::GetBeamValueCorrectionFactor(ZqPowerOf2(CeilingExponent(n)), n, ZqWeightings::Hann);
    }
    const double correction = mCorrectionFactor;
    output.valueCorrection = [correction](double value) { return value * correction; };
    for (size_t i = 0; i < n; ++i) {
      frame[i] = static_cast<float>(static_cast<double>(frame[i]) * mWindow[i]);
    }
    output.spectrum = ZqFft::NormalizedPowerSpectralDensity(*mFft, frame, static_cast<int64_t>(n),
                                                            static_cast<float>(mWindowMeanSquare));
  }
  if (mClosed.load()) {
    return;
  }
  try {
    // The future is dropped: the worker never waits for the subscribers.
    mQueue->EmplaceWork([this, data = std::move(output)] {
      if (!mClosed.load()) {
        mOutputDataSignal(data);
      }
    });
  } catch (const std::exception& e) {
    ZqPrintWarning("FFTCalculatorEffect: frame dropped: %s", e.what());
  }
}

void FFTCalculatorEffect::WaitUntilPublished() {
  mProcessor->WaitUntilDelivered();
  // The queue is serial: an empty task runs after every emission posted before it.
  std::future<void> done = mQueue->EmplaceWork([] {});
  if (done.valid()) {
    done.wait();
  }
}

std::shared_ptr<AudioEffect> FFTCalculatorEffect::Clone() const {
  return std::make_shared<FFTCalculatorEffect>(ZqTimeInterval(mIntervalNs.load()), mOverlapFactor.load(),
                                               SampleDataProcessorOptions::Ignore);
}
