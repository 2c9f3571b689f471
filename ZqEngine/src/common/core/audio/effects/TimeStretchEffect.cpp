/*
 * Changes the length of audio by a speed-up factor but hands on silence: the output is zero bytes,
 * not stretched samples. SetSpeedupFactor checks the factor before storing it, and the sample
 * counts and both processing methods are derived from it.
 */
#include <core/audio/effects/TimeStretchEffect.h>

#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The silence a block of `bytes` bytes becomes: floor(bytes / factor) zero bytes.
std::shared_ptr<ZqHeapDataBlock> Silence(uint64_t bytes, double factor) {
  auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(static_cast<double>(bytes) / factor));
  data->Zero();
  return data;
}

}  // namespace

TimeStretchEffect::TimeStretchEffect(double speedupFactor, bool enabled) : AudioEffect(enabled), mSpeedupFactor(1.0) {
  SetSpeedupFactor(speedupFactor);
}

// Truncates, as CalculateInputSampleCount does, so the two are not exact inverses: at factor 1.5,
// 1000 samples give 666, and 666 give back 999.
int TimeStretchEffect::CalculateOutputSampleCount(int n) { return static_cast<int>(n / mSpeedupFactor.load()); }

int TimeStretchEffect::CalculateInputSampleCount(int n) { return static_cast<int>(n * mSpeedupFactor.load()); }

std::shared_ptr<ProcessingBlock> TimeStretchEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  // Read once, so that the test for 1.0 and the new length use the same value even if the factor
  // is set meanwhile.
  const double factor = mSpeedupFactor;
  if (!block || factor == 1.0) {
    return block;
  }
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
  const uint64_t bytes = audio->GetData() ? audio->GetData()->Size() : 0;
  return std::make_shared<AudioProcessingBlock>(audio->GetTimestamp(), audio->GetStreamEvent(), Silence(bytes, factor),
                                                AudioProcessingBlock::kAudioDataTypeFloat, audio->GetSampleRate(), 1,
                                                0);
}

std::shared_ptr<ZqDataBlock> TimeStretchEffect::ProcessDataBlock(std::shared_ptr<const ZqDataBlock> block) const {
  if (!block) {
    return nullptr;
  }
  return Silence(block->Size(), mSpeedupFactor);
}

std::shared_ptr<AudioEffect> TimeStretchEffect::Clone() const {
  return std::make_shared<TimeStretchEffect>(mSpeedupFactor.load(), true);
}

void TimeStretchEffect::SetSpeedupFactor(double factor) {
  // The negated form refuses NaN too, since any comparison with NaN is false; isfinite refuses
  // infinity.
  if (!(factor > 0.0) || !std::isfinite(factor)) {
    throw std::invalid_argument(std::string(kSetFactorSignature) + ": factor must be > 0");
  }
  mSpeedupFactor = factor;
}
