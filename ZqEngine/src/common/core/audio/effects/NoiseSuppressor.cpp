/*
 * Runs a Core ML noise model and turns its overlapping output windows into a continuous signal.
 * Each result of the runner is resampled from the model's rate to the caller's, fitted to one
 * window and handed to the crossfade buffer. The runner's parameters and the buffer use the same
 * window and overlap constants, so these have to change together.
 */
#include <core/audio/effects/NoiseSuppressor.h>

#include <core/dsp/resample/ZqResampler.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr size_t kWindow = 45056;
constexpr size_t kOverlap = 11008;
constexpr double kModelRateHz = 16000.0;

CoreMLModelRunner::Config RunnerConfig(EncryptedCoreMLModel model, double sampleRateHz) {
  ZqValueList shape;
  shape.Add(ZqValue(static_cast<int>(kWindow)));
  ZqKeyValueList parameters;
  parameters.Add({"outputShape", ZqValue(shape)});
  parameters.Add({"overlap", ZqValue(static_cast<int>(kOverlap))});
  return CoreMLModelRunner::Config{std::move(model), 256, 102, sampleRateHz, {{"Accumulate", parameters}}};
}

}  // namespace

namespace NoiseSuppression {

void CrossfadeBuffer::Add(std::span<const float> samples) {
  if (samples.size() != mBuffer.size()) {
    throw std::invalid_argument("Input size must be equal to buffer size");
  }
  // The first window has no predecessor to blend with and is taken whole.
  if (mFirst) {
    std::copy(samples.begin(), samples.end(), mBuffer.begin());
    mFirst = false;
    return;
  }
  const size_t tail = mBuffer.size() - mOverlap;
  // Blends the old window's tail into the new window's head. With these constants the tail starts
  // at 45056 - 11008 = 34048, beyond the head being written, so no old sample is overwritten
  // before it is read. At i = 5504 the weight is 0.5.
  for (size_t i = 0; i < mOverlap; ++i) {
    const float weight = std::clamp(static_cast<float>(i) / static_cast<float>(mOverlap), 0.0f, 1.0f);
    const float old = mBuffer[tail + i];
    mBuffer[i] = old + weight * (samples[i] - old);
  }
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(mOverlap), samples.end(),
            mBuffer.begin() + static_cast<std::ptrdiff_t>(mOverlap));
}

}  // namespace NoiseSuppression

NoiseSuppressor::NoiseSuppressor(EncryptedCoreMLModel model, double sampleRateHz)
    : mRunner(RunnerConfig(std::move(model), sampleRateHz)), mCrossfade(kWindow, kOverlap) {
  mConnection =
      ZqScopedConnection::Create(mRunner.resultSignal.connect([this, sampleRateHz](std::span<const float> output) {
        resultReady = true;
        // A converter of its own for each output, flushed at its end: the converted samples are
        // aligned with the window they came from.
        ZqResampler resampler(kModelRateHz, sampleRateHz, ZqResampler::SincBestQuality);
        std::vector<float> converted = resampler.Resample(output);
        const std::vector<float> tail = resampler.Flush();
        converted.insert(converted.end(), tail.begin(), tail.end());
        // Add throws on any other size: a short result is padded with zeros, a longer one cut by
        // the span below.
        converted.resize(std::max(converted.size(), kWindow), 0.0f);
        mCrossfade.Add(std::span<const float>(converted.data(), kWindow));
      }));
}
