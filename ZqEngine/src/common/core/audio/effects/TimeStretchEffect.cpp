#include <core/audio/effects/TimeStretchEffect.h>

#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cmath>
#include <stdexcept>
#include <string>

TimeStretchEffect::TimeStretchEffect(double speedupFactor, bool enabled) : AudioEffect(enabled), mSpeedupFactor(1.0) {
  SetSpeedupFactor(speedupFactor);
}

int TimeStretchEffect::CalculateOutputSampleCount(int n) { return static_cast<int>(n / mSpeedupFactor.load()); }

int TimeStretchEffect::CalculateInputSampleCount(int n) {
  return static_cast<int>(std::ceil(n * mSpeedupFactor.load()));
}

std::shared_ptr<ProcessingBlock> TimeStretchEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  const double factor = mSpeedupFactor;
  if (!IsEnabled() || !block || factor == 1.0) {
    return block;
  }
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
  const std::span<const float> in = FloatSamples(*audio);
  const int outCount = CalculateOutputSampleCount(static_cast<int>(in.size()));
  auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(outCount) * sizeof(float));
  float* out = static_cast<float*>(data->Data());
  for (int j = 0; j < outCount; ++j) {
    const double position = j * factor;
    const size_t left = static_cast<size_t>(position);
    if (left + 1 >= in.size()) {
      out[j] = in.back();
      continue;
    }
    const double fraction = position - static_cast<double>(left);
    out[j] = static_cast<float>(in[left] + fraction * (in[left + 1] - in[left]));
  }
  return std::make_shared<AudioProcessingBlock>(audio->GetTimestamp(), audio->GetStreamEvent(), data,
                                                audio->GetDataType(), audio->GetSampleRate(),
                                                audio->GetNumberOfChannels(), outCount);
}

std::shared_ptr<AudioEffect> TimeStretchEffect::Clone() const {
  return std::make_shared<TimeStretchEffect>(mSpeedupFactor.load(), IsEnabled());
}

void TimeStretchEffect::SetSpeedupFactor(double factor) {
  if (!(factor > 0.0) || !std::isfinite(factor)) {
    throw std::invalid_argument(std::string(kSetFactorSignature) + ": factor must be > 0");
  }
  mSpeedupFactor = factor;
}
