#pragma once

#include <core/audio/effects/FFTAudioFeatureCalculator.h>
#include <core/classifier/ClassificationAudioFeatureCalculator.h>
#include <core/graph/node/ZqProcessingNode.h>

#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class AudioEffect;
class AudioEndpoint;
class AudioProcessingBlock;
class CompoundEffect;
class DelayEffect;
class GainAdjustEffect;
class NoiseSuppressionEffect;
class ParametricEqualizerConfig;
class ParametricEqualizerEffect;
class PeakMeasureEffect;
class PhaseInvertEffect;
class ProcessingBlock;
class TimeStretchEffect;
class ZqProcessingSource;

// The end of one listening beam: runs the beam's mono block through its effect chain (equaliser,
// [noise suppression, delay compensation], gain, phase invert, time stretch) and delivers it
// panned, muted or soloed as a left and a right block, each measured by a peak meter.
//
// Pulls run on the graph's pulling thread; the left source must be pulled before the right one
// for each frame. Setters and getters may run on any thread; each setter's signal fires on the
// setter's thread, the peak-value signal on the pulling thread (after each measurement).
class OutputEffectNode : public ZqProcessingNode {
 public:
  // The noise-suppression settings; all false and zero stands for a node without suppression.
  struct NoiseSuppressionConfig {
    bool enabled = false;
    float amount = 0.0f;  // 0 to 1
    bool highpassEnabled = false;
    float highpassCutoff = 0.0f;  // hertz
    bool operator==(const NoiseSuppressionConfig&) const = default;
  };
  enum Channel { Left = 0, Right = 1 };
  using AudioFeatureCalculator = std::variant<ClassificationAudioFeatureCalculator, FFTAudioFeatureCalculator>;

  static constexpr const char* kNodeName = "OutputEffectNode";
  static constexpr const char* kSinkId = "OutputEffectNode sink";
  static constexpr unsigned long kDelayCompensationSamples = 44800;
  static constexpr double kInitialGain = 3.981071705534973;  // +12 dB

  // The endpoint gives the equaliser's factory and presets and outlives the node; it may be null.
  // The equaliser starts from the factory preset the product names; without an endpoint or
  // preset manager, with both cut-off filters off ("No filter"). Throws the preset manager's
  // std::invalid_argument when the product's equaliser preset is not a factory preset.
  OutputEffectNode(AudioEndpoint* endpoint, double sampleRate, std::string name);
  static std::shared_ptr<OutputEffectNode> Create(AudioEndpoint* endpoint, double sampleRate, std::string name);
  ~OutputEffectNode() override;

  static std::string GetSourceIdLeft(std::string& name);
  static std::string GetSourceIdRight(std::string& name);
  std::vector<std::pair<std::string, PullFunction>> GetSourceVector(std::string name);
  static std::vector<std::pair<std::string, bool>> GetSinkVector();
  std::shared_ptr<ZqProcessingSource> GetLeftSource();
  std::shared_ptr<ZqProcessingSource> GetRightSource();

  std::shared_ptr<const ProcessingBlock> PullDataLeft(unsigned long long frame);
  std::shared_ptr<const ProcessingBlock> PullDataRight(unsigned long long frame);
  // The chain's delays in chain order, then the left meter's.
  std::vector<ProcessingDelay> GetProcessingDelays() const override;

  void AppendAudioEffect(std::shared_ptr<AudioEffect> effect);
  void PrependAudioEffect(std::shared_ptr<AudioEffect> effect);
  void RemoveAudioEffect(std::shared_ptr<AudioEffect> effect);
  std::vector<std::shared_ptr<AudioEffect>> GetAudioEffects() const;

  void SetParametricEqualizerConfig(std::shared_ptr<ParametricEqualizerConfig> config);
  std::shared_ptr<ParametricEqualizerConfig> GetParametricEqualizerConfig() const;
  // Replaces the calculator whose effect heads the chain; an empty pointer only removes.
  void SetAudioFeatureCalculator(std::shared_ptr<AudioFeatureCalculator> calculator);
  std::shared_ptr<AudioFeatureCalculator> GetAudioFeatureCalculator();
  // Switches the delay compensation; nothing without it.
  void SetDelayCompensationEnabled(bool enabled);

  float GetVolumeInDb() const;
  // With ramp the change spreads over 5000 samples; with ramp and an unchanged value nothing
  // happens.
  void SetVolumeInDb(float dB, bool ramp);
  float GetPanValue() const { return mPanValue; }
  void SetPanValue(float pan);
  bool PhaseInverted() const;
  void SetPhaseInverted(bool inverted);
  bool SoloEnabled() const { return mSoloEnabled; }
  void SetSoloEnabled(bool enabled);
  bool MuteEnabled() const { return mMuteEnabled; }
  void SetMuteEnabled(bool enabled);
  // Whether the node runs noise suppression (it needs its model and a rate of 44100 Hz).
  bool HasNoiseSuppression() const { return mNoiseSuppression != nullptr; }
  NoiseSuppressionConfig GetNoiseSuppressionConfig() const;
  void SetNoiseSuppressionConfig(NoiseSuppressionConfig config);
  double GetSpeedupFactor() const { return mSpeedupFactor; }
  // Throws the time stretch's std::invalid_argument for a factor that is not positive.
  void SetSpeedupFactor(double factor);
  // Left and right peak in dB.
  std::pair<float, float> GetPeakValues() const;

  ZqScopedConnection ConnectToVolumeChangedSignal(std::function<void(float)> slot);
  ZqScopedConnection ConnectToPanChangedSignal(std::function<void(float)> slot);
  ZqScopedConnection ConnectToPhaseInvertChangedSignal(std::function<void(bool)> slot);
  ZqScopedConnection ConnectToSoloEnabledChangedSignal(std::function<void(bool)> slot);
  ZqScopedConnection ConnectToMuteEnabledChangedSignal(std::function<void(bool)> slot);
  ZqScopedConnection ConnectToNoiseSuppressionChangedSignal(std::function<void(NoiseSuppressionConfig)> slot);
  ZqScopedConnection ConnectToSpeedupChangedSignal(std::function<void(double)> slot);
  ZqScopedConnection ConnectToPeakValueChangedSignal(std::function<void(float, float)> slot);

  // The gain of one channel: 0 for both while muted and not soloed, else 0.5 -/+ 0.5 * pan.
  // Throws std::runtime_error "Unknown enum OutputEffectNode::Channel" for another value.
  float GetPanMultiplyFactor(Channel channel);
  // Fires the peak-value signal with both meters' values.
  void PeakValuesUpdated();

 private:
  static void Scale(AudioProcessingBlock& block, float factor);

  std::shared_ptr<CompoundEffect> mEffectChain;
  std::shared_ptr<ParametricEqualizerEffect> mEqualizer;
  std::shared_ptr<NoiseSuppressionEffect> mNoiseSuppression;
  std::shared_ptr<DelayEffect> mDelayCompensation;
  std::shared_ptr<GainAdjustEffect> mGain;
  std::shared_ptr<PhaseInvertEffect> mPhaseInvert;
  std::shared_ptr<TimeStretchEffect> mTimeStretch;
  ZqSignal<void(double)> mSpeedupChangedSignal;
  ZqSignal<void(float)> mVolumeChangedSignal;
  std::shared_ptr<PeakMeasureEffect> mLeftPeakMeter;
  std::shared_ptr<PeakMeasureEffect> mRightPeakMeter;
  std::list<ZqScopedConnection> mPeakMeterConnections;
  ZqSignal<void(float, float)> mPeakValueChangedSignal;
  ZqSignal<void(bool)> mPhaseInvertChangedSignal;
  // Read by the pulling thread while other threads set them, hence atomic.
  std::atomic<float> mPanValue{0.0f};
  ZqSignal<void(float)> mPanChangedSignal;
  std::atomic<bool> mSoloEnabled{false};
  ZqSignal<void(bool)> mSoloEnabledChangedSignal;
  std::atomic<bool> mMuteEnabled{false};
  ZqSignal<void(bool)> mMuteEnabledChangedSignal;
  ZqSignal<void(NoiseSuppressionConfig)> mNoiseSuppressionChangedSignal;
  std::mutex mFeatureCalculatorMutex;
  std::shared_ptr<AudioFeatureCalculator> mAudioFeatureCalculator;
  std::shared_ptr<AudioProcessingBlock> mLeftBlock;
  std::shared_ptr<AudioProcessingBlock> mRightBlock;
  double mSampleRate;
  unsigned long long mLastLeftFrame = 0;
  std::string mOutputName;
  std::atomic<double> mSpeedupFactor{1.0};
};
