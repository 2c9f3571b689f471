#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <functional>
#include <memory>

// A peak meter with a decaying hold. Each block makes the held peak the larger of 0.92 times the
// previous one and the block's largest absolute sample, at least kFloor; then the peak-value
// signal fires on the processing thread with the new peak in dB. Blocks pass on unchanged; a
// disabled meter measures nothing.
class PeakMeasureEffect : public AudioEffect {
 public:
  static constexpr float kFloor = 1e-6f;
  static constexpr float kDecay = 0.92f;

  explicit PeakMeasureEffect(float initialPeak = 1e-7f, bool enabled = true);

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::shared_ptr<AudioEffect> Clone() const override;

  // 20 * log10 of the held peak. Any thread.
  float GetPeakValue() const;
  ZqScopedConnection ConnectToPeakValueChangedSignal(std::function<void(float)> slot);

 private:
  std::atomic<float> mPeak;
  ZqSignal<void(float)> mPeakValueChangedSignal;
};
