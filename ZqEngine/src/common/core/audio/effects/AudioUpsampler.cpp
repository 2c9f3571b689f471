/*
 * Raises the sample rate by a whole factor by placing factor - 1 zeros after each input sample;
 * nothing is filtered here, so the spectral images stay in the output.
 */
#include <core/audio/effects/AudioUpsampler.h>

#include <core/graph/AudioProcessingBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

AudioUpsampler::AudioUpsampler(int factor) : AudioEffect(true), mFactor(factor) {
  if (factor < 1) {
    throw std::invalid_argument("AudioUpsampler::AudioUpsampler(int): factor must be >= 1, not " +
                                std::to_string(factor));
  }
}

int AudioUpsampler::CalculateOutputSampleCount(int n) {
  return n * mFactor;
}

int AudioUpsampler::CalculateInputSampleCount(int n) {
  // Rounds down: with factor 4, 10 output samples give 2. The constructor's check keeps the
  // divisor above zero.
  return n / mFactor;
}

std::shared_ptr<ProcessingBlock> AudioUpsampler::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!block) {
    return block;
  }
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
  const std::span<float> input = FloatSamples(*audio);
  auto data = ZqHeapDataBlock::Create(input.size() * sizeof(float) * static_cast<std::size_t>(mFactor));
  auto* output = reinterpret_cast<float*>(data->Data());
  // The loop below writes one slot in every mFactor, so the gaps depend on this fill.
  std::fill(output, output + input.size() * static_cast<std::size_t>(mFactor), 0.0f);
  const auto factor = static_cast<float>(mFactor);
  for (std::size_t k = 0; k < input.size(); ++k) {
    // Scaling makes up for the level lost to the zeros: with factor 3, {1, 2} becomes {3, 0, 0, 6,
    // 0, 0}.
    output[k * static_cast<std::size_t>(mFactor)] = factor * input[k];
  }
  return std::make_shared<AudioProcessingBlock>(audio->GetTimestamp(), audio->GetStreamEvent(), std::move(data),
                                                audio->GetDataType(), audio->GetSampleRate() * mFactor, 1, 0);
}

std::shared_ptr<AudioEffect> AudioUpsampler::Clone() const {
  return std::shared_ptr<AudioUpsampler>(new AudioUpsampler(*this));
}
