#include <core/audio/effects/AudioResampler.h>

#include <core/dsp/resample/ZqResampler.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqContainerDataBlock.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// Samples held back when the stream starts, beyond the converter's delay: its output per call
// varies by a sample or so around the ratio, and these keep every later block full.
constexpr size_t kStartMargin = 4;

// Prime factors in ascending order, with repetition.
std::vector<long long> PrimeFactors(long long x) {
  std::vector<long long> factors;
  while (x % 2 == 0 && x > 0) {
    factors.push_back(2);
    x /= 2;
  }
  for (long long i = 3; i * i <= x; i += 2) {
    while (x % i == 0) {
      factors.push_back(i);
      x /= i;
    }
  }
  if (x > 2) {
    factors.push_back(x);
  }
  return factors;
}

}  // namespace

AudioResampler::AudioResampler(double inputSampleRateHz, double outputSampleRateHz)
    : AudioEffect(true),
      mInputSampleRateHz(inputSampleRateHz),
      mOutputSampleRateHz(outputSampleRateHz),
      mResampler(std::make_unique<ZqResampler>(inputSampleRateHz, outputSampleRateHz, ZqResampler::SincFastest)) {}

AudioResampler::~AudioResampler() = default;

int AudioResampler::CalculateOutputSampleCount(int n) {
  return static_cast<int>(mResampler->GetOutputSampleCount(static_cast<size_t>(std::max(0, n))));
}

int AudioResampler::CalculateInputSampleCount(int n) {
  return static_cast<int>(mResampler->GetInputSampleCount(static_cast<size_t>(std::max(0, n))));
}

std::vector<float> AudioResampler::Resample(const float* samples, size_t count) {
  const std::vector<float> converted = mResampler->Resample(std::span<const float>(samples, count));
  mProduced.insert(mProduced.end(), converted.begin(), converted.end());

  mInputTotal += count;
  const uint64_t target = static_cast<uint64_t>(
      std::floor(static_cast<long double>(mInputTotal) * mOutputSampleRateHz / mInputSampleRateHz));
  const size_t due = static_cast<size_t>(target - std::min(target, mOutputTotal));

  std::vector<float> out;
  if (!mStreamStarted) {
    if (mProduced.empty()) {
      // The converter is still filling its delay line: the stream starts with silence.
      out.assign(due, 0.0f);
      mOutputTotal += due;
      return out;
    }
    // The first converted samples: the silence in front of them covers what is due now, with
    // a few samples to spare.
    const size_t lead = (due > mProduced.size() ? due - mProduced.size() : 0) + kStartMargin;
    mProduced.insert(mProduced.begin(), lead, 0.0f);
    mStreamStarted = true;
  }
  // Once started, a block never holds a sample the converter did not produce: should it fall
  // short, the block is shorter and the next one makes up for it.
  const size_t taken = std::min(due, mProduced.size());
  out.assign(mProduced.begin(), mProduced.begin() + static_cast<std::ptrdiff_t>(taken));
  mProduced.erase(mProduced.begin(), mProduced.begin() + static_cast<std::ptrdiff_t>(taken));
  mOutputTotal += taken;
  return out;
}

std::shared_ptr<ProcessingBlock> AudioResampler::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!block) {
    return block;
  }
  const std::span<float> samples = FloatSamples(*block);
  auto data = std::make_shared<ZqContainerDataBlock<std::vector<float>>>(Resample(samples.data(), samples.size()));
  return std::make_shared<AudioProcessingBlock>(block->GetTimestamp(), block->GetStreamEvent(), std::move(data),
                                                AudioProcessingBlock::kAudioDataTypeFloat, mOutputSampleRateHz, 1, 0);
}

std::shared_ptr<ZqDataBlock> AudioResampler::ProcessDataBlock(std::shared_ptr<const ZqDataBlock> block) {
  if (!block) {
    return nullptr;
  }
  const auto* samples = static_cast<const float*>(block->Data());
  return std::make_shared<ZqContainerDataBlock<std::vector<float>>>(
      Resample(samples, static_cast<size_t>(block->Size() / sizeof(float))));
}

std::shared_ptr<AudioEffect> AudioResampler::Clone() const {
  return std::make_shared<AudioResampler>(mInputSampleRateHz, mOutputSampleRateHz);
}

std::pair<int, int> AudioResampler::CalculateSmallestFactorBetweenSamplerates(double a, double b) {
  if (a != std::trunc(a) || b != std::trunc(b)) {
    throw ZqException(ZqErrorKind::Unsupported, "Not created for not whole numbers yet");
  }
  if (!(a >= 1.0 && a <= INT_MAX && b >= 1.0 && b <= INT_MAX)) {
    throw ZqException(
        ZqErrorKind::InvalidInput,
        "static std::pair<int, int> AudioResampler::CalculateSmallestFactorBetweenSamplerates(double, double) Sample "
        "rates must be whole numbers from 1 to 2147483647");
  }
  const std::vector<long long> first = PrimeFactors(static_cast<long long>(a));
  const std::vector<long long> second = PrimeFactors(static_cast<long long>(b));
  std::vector<long long> common;
  std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(common));
  long long divisor = 1;
  for (const long long factor : common) {
    divisor *= factor;
  }
  // Whole-number division: a x (1 / divisor) in floating point can fall just below the quotient.
  return {static_cast<int>(static_cast<long long>(a) / divisor), static_cast<int>(static_cast<long long>(b) / divisor)};
}
