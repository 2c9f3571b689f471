#include <core/audio/output/OutputEffectNode.h>

#include <core/audio/effects/AudioEffect.h>
#include <core/audio/effects/CompoundEffect.h>
#include <core/audio/effects/DelayEffect.h>
#include <core/audio/effects/GainAdjustEffect.h>
#include <core/audio/effects/NoiseSuppressionEffect.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerEffect.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>
#include <core/audio/effects/PeakMeasureEffect.h>
#include <core/audio/effects/PhaseInvertEffect.h>
#include <core/audio/effects/TimeStretchEffect.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/settings/ProcessingSettings.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace {

const std::string kSourcePrefix = "OutputEffectNode ";

std::shared_ptr<AudioEffect> EffectOf(const OutputEffectNode::AudioFeatureCalculator& calculator) {
  return std::visit([](const auto& c) -> std::shared_ptr<AudioEffect> { return c.GetAudioEffect(); }, calculator);
}

// The noise suppression wherever its model archive loads (and the rate is the model's), else
// none: the reason is logged once per process.
std::shared_ptr<NoiseSuppressionEffect> MakeNoiseSuppression(AudioEndpoint* endpoint, double sampleRate) {
  static std::atomic<bool> reported{false};
  if (sampleRate != NoiseSuppressionEffect::kSampleRateHz) {
    return nullptr;
  }
  try {
    // The effect keeps a reference to its endpoint; without one it gets a local endpoint of the
    // node's rate that lives as long as the effect.
    if (endpoint) {
      return std::make_shared<NoiseSuppressionEffect>(sampleRate, *endpoint);
    }
    auto own = std::make_shared<AudioEndpoint>(sampleRate);
    auto effect = std::make_shared<NoiseSuppressionEffect>(sampleRate, *own);
    return std::shared_ptr<NoiseSuppressionEffect>(effect.get(), [effect, own](auto*) {});
  } catch (const std::exception& error) {
    if (!reported.exchange(true)) {
      ZqPrintWarning("Noise suppression is not offered: %s", error.what());
    }
    return nullptr;
  }
}

}  // namespace

OutputEffectNode::OutputEffectNode(AudioEndpoint* endpoint, double sampleRate, std::string name)
    : ZqProcessingNode(kNodeName, GetSourceVector(name), GetSinkVector()),
      mSampleRate(sampleRate),
      mOutputName(std::move(name)) {
  mEffectChain = std::make_shared<CompoundEffect>(true);
  AudioEffectsList& chain = mEffectChain->GetAudioEffectsList();

  mEqualizer =
      std::make_shared<ParametricEqualizerEffect>(endpoint ? endpoint->GetAudioEffectFactory() : nullptr, sampleRate);
  if (const auto presets = endpoint ? endpoint->GetParametricEqualizerPresetManager() : nullptr) {
    const std::string& presetName = ProcessingSettings::Current().defaultEqualizerPreset;
    mEqualizer->GetConfig()->Copy(
        presets->GetEqualizerConfigForPreset({ParametricEqualizerPresetManager::SystemPreset, presetName}));
  } else {
    mEqualizer->GetConfig()->GetHighpassFilter()->SetEnabled(false);
    mEqualizer->GetConfig()->GetLowpassFilter()->SetEnabled(false);
  }
  chain.AppendAudioEffect(mEqualizer);

  mNoiseSuppression = MakeNoiseSuppression(endpoint, sampleRate);
  if (mNoiseSuppression) {
    chain.AppendAudioEffect(mNoiseSuppression);
    mDelayCompensation = std::make_shared<DelayEffect>(sampleRate, kDelayCompensationSamples);
    mDelayCompensation->SetEnabled(false);
    chain.AppendAudioEffect(mDelayCompensation);
  }

  mGain = std::make_shared<GainAdjustEffect>(kInitialGain, true);
  chain.AppendAudioEffect(mGain);

  mLeftPeakMeter = std::make_shared<PeakMeasureEffect>(1e-7f, true);
  mRightPeakMeter = std::make_shared<PeakMeasureEffect>(1e-7f, true);
  mPeakMeterConnections.push_back(
      mLeftPeakMeter->ConnectToPeakValueChangedSignal([this](float) { PeakValuesUpdated(); }));
  mPeakMeterConnections.push_back(
      mRightPeakMeter->ConnectToPeakValueChangedSignal([this](float) { PeakValuesUpdated(); }));

  mPhaseInvert = std::make_shared<PhaseInvertEffect>(true);
  mPhaseInvert->SetEnabled(false);
  chain.AppendAudioEffect(mPhaseInvert);

  mTimeStretch = std::make_shared<TimeStretchEffect>(1.0, true);
  chain.AppendAudioEffect(mTimeStretch);
}

std::shared_ptr<OutputEffectNode> OutputEffectNode::Create(AudioEndpoint* endpoint, double sampleRate,
                                                           std::string name) {
  return std::make_shared<OutputEffectNode>(endpoint, sampleRate, std::move(name));
}

OutputEffectNode::~OutputEffectNode() {
  AudioEffectsList& chain = mEffectChain->GetAudioEffectsList();
  chain.RemoveAudioEffect(mTimeStretch);
  chain.RemoveAudioEffect(mPhaseInvert);
  chain.RemoveAudioEffect(mGain);
  chain.RemoveAudioEffect(mEqualizer);
  if (mNoiseSuppression) {
    chain.RemoveAudioEffect(mNoiseSuppression);
  }
  if (mDelayCompensation) {
    chain.RemoveAudioEffect(mDelayCompensation);
  }
}

std::string OutputEffectNode::GetSourceIdLeft(std::string& name) { return kSourcePrefix + name + " source left"; }

std::string OutputEffectNode::GetSourceIdRight(std::string& name) { return kSourcePrefix + name + " source right"; }

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> OutputEffectNode::GetSourceVector(
    std::string name) {
  return {{GetSourceIdLeft(name), [this](unsigned long long frame) { return PullDataLeft(frame); }},
          {GetSourceIdRight(name), [this](unsigned long long frame) { return PullDataRight(frame); }}};
}

std::vector<std::pair<std::string, bool>> OutputEffectNode::GetSinkVector() { return {{kSinkId, false}}; }

std::shared_ptr<ZqProcessingSource> OutputEffectNode::GetLeftSource() {
  return GetProcessingSource(GetSourceIdLeft(mOutputName));
}

std::shared_ptr<ZqProcessingSource> OutputEffectNode::GetRightSource() {
  return GetProcessingSource(GetSourceIdRight(mOutputName));
}

void OutputEffectNode::Scale(AudioProcessingBlock& block, float factor) {
  const std::shared_ptr<ZqDataBlock> data = block.GetData();
  float* samples = static_cast<float*>(data->Data());
  const uint64_t count = data->SizeAs<float>();
  for (uint64_t i = 0; i < count; ++i) {
    samples[i] *= factor;
  }
}

std::shared_ptr<const ProcessingBlock> OutputEffectNode::PullDataLeft(unsigned long long frame) {
  const auto pulled = GetProcessingSink(kSinkId)->PullSources(frame, false);
  mLastLeftFrame = frame;
  if (pulled.size() == 1 && pulled.front().second) {
    // The pulled block may be shared with other consumers: the chain works on a copy.
    const auto input = ProcessingBlock::As<AudioProcessingBlock>(pulled.front().second);
    std::shared_ptr<ProcessingBlock> copy = dynamic_cast<const AudioProcessingBlock&>(*input).DeepCopy();
    int sampleCount = static_cast<int>(copy->GetData()->SizeAs<float>());
    mLeftBlock = ProcessingBlock::As<AudioProcessingBlock>(
        mEffectChain->GetAudioEffectsList().ProcessEffects(std::move(copy), sampleCount));
    mRightBlock = mLeftBlock->DeepCopy();
  } else {
    mLeftBlock.reset();
    mRightBlock.reset();
  }
  if (mLeftBlock) {
    Scale(*mLeftBlock, GetPanMultiplyFactor(Left));
    mLeftPeakMeter->ProcessAudioData(mLeftBlock);
  }
  return mLeftBlock;
}

std::shared_ptr<const ProcessingBlock> OutputEffectNode::PullDataRight(unsigned long long frame) {
  if (mRightBlock && frame == mLastLeftFrame) {
    Scale(*mRightBlock, GetPanMultiplyFactor(Right));
    mRightPeakMeter->ProcessAudioData(mRightBlock);
  }
  return mRightBlock;
}

std::vector<ZqProcessingNode::ProcessingDelay> OutputEffectNode::GetProcessingDelays() const {
  auto delays = mEffectChain->GetAudioEffectsList().GetProcessingDelays();
  const auto meter = mLeftPeakMeter->GetProcessingDelays();
  delays.insert(delays.end(), meter.begin(), meter.end());
  return delays;
}

void OutputEffectNode::AppendAudioEffect(std::shared_ptr<AudioEffect> effect) {
  mEffectChain->GetAudioEffectsList().AppendAudioEffect(std::move(effect));
}

void OutputEffectNode::PrependAudioEffect(std::shared_ptr<AudioEffect> effect) {
  mEffectChain->GetAudioEffectsList().PrependAudioEffect(std::move(effect));
}

void OutputEffectNode::RemoveAudioEffect(std::shared_ptr<AudioEffect> effect) {
  mEffectChain->GetAudioEffectsList().RemoveAudioEffect(std::move(effect));
}

std::vector<std::shared_ptr<AudioEffect>> OutputEffectNode::GetAudioEffects() const {
  return mEffectChain->GetAudioEffectsList().GetAudioEffects();
}

void OutputEffectNode::SetParametricEqualizerConfig(std::shared_ptr<ParametricEqualizerConfig> config) {
  mEqualizer->SetConfig(std::move(config));
}

std::shared_ptr<ParametricEqualizerConfig> OutputEffectNode::GetParametricEqualizerConfig() const {
  return mEqualizer->GetConfig();
}

void OutputEffectNode::SetAudioFeatureCalculator(std::shared_ptr<AudioFeatureCalculator> calculator) {
  std::lock_guard lock(mFeatureCalculatorMutex);
  if (mAudioFeatureCalculator) {
    RemoveAudioEffect(EffectOf(*mAudioFeatureCalculator));
  }
  mAudioFeatureCalculator = std::move(calculator);
  if (mAudioFeatureCalculator) {
    PrependAudioEffect(EffectOf(*mAudioFeatureCalculator));
  }
}

std::shared_ptr<OutputEffectNode::AudioFeatureCalculator> OutputEffectNode::GetAudioFeatureCalculator() {
  std::lock_guard lock(mFeatureCalculatorMutex);
  return mAudioFeatureCalculator;
}

void OutputEffectNode::SetDelayCompensationEnabled(bool enabled) {
  if (mDelayCompensation) {
    mDelayCompensation->SetEnabled(enabled);
  }
}

float OutputEffectNode::GetVolumeInDb() const { return static_cast<float>(20.0 * std::log10(mGain->GetGain())); }

void OutputEffectNode::SetVolumeInDb(float dB, bool ramp) {
  if (ramp && dB == GetVolumeInDb()) {
    return;
  }
  mGain->SetGain(std::pow(10.0, dB * 0.05), ramp);
  mVolumeChangedSignal(dB);
}

void OutputEffectNode::SetPanValue(float pan) {
  mPanValue = pan;
  mPanChangedSignal(pan);
}

bool OutputEffectNode::PhaseInverted() const { return mPhaseInvert->IsEnabled(); }

void OutputEffectNode::SetPhaseInverted(bool inverted) {
  mPhaseInvert->SetEnabled(inverted);
  mPhaseInvertChangedSignal(inverted);
}

void OutputEffectNode::SetSoloEnabled(bool enabled) {
  if (mSoloEnabled.exchange(enabled) != enabled) {
    mSoloEnabledChangedSignal(enabled);
  }
}

void OutputEffectNode::SetMuteEnabled(bool enabled) {
  if (mMuteEnabled.exchange(enabled) != enabled) {
    mMuteEnabledChangedSignal(enabled);
  }
}

OutputEffectNode::NoiseSuppressionConfig OutputEffectNode::GetNoiseSuppressionConfig() const {
  if (!mNoiseSuppression) {
    return {};
  }
  const NoiseSuppressionEffect::Config config = mNoiseSuppression->GetConfig();
  return {config.enabled, config.amount, config.highpassEnabled, config.highpassCutoff};
}

void OutputEffectNode::SetNoiseSuppressionConfig(NoiseSuppressionConfig config) {
  if (!mNoiseSuppression) {
    mNoiseSuppressionChangedSignal(NoiseSuppressionConfig{});
    return;
  }
  mNoiseSuppression->SetConfig({config.enabled, config.amount, config.highpassEnabled, config.highpassCutoff});
  mNoiseSuppressionChangedSignal(config);
}

void OutputEffectNode::SetSpeedupFactor(double factor) {
  if (factor == mSpeedupFactor) {
    return;
  }
  mTimeStretch->SetSpeedupFactor(factor);
  mSpeedupFactor = factor;
  mTimeStretch->SetEnabled(factor != 1.0);
  mSpeedupChangedSignal(factor);
}

std::pair<float, float> OutputEffectNode::GetPeakValues() const {
  return {mLeftPeakMeter->GetPeakValue(), mRightPeakMeter->GetPeakValue()};
}

ZqScopedConnection OutputEffectNode::ConnectToVolumeChangedSignal(std::function<void(float)> slot) {
  return ZqScopedConnection::Create(mVolumeChangedSignal.connect(std::move(slot)));
}
ZqScopedConnection OutputEffectNode::ConnectToPanChangedSignal(std::function<void(float)> slot) {
  return ZqScopedConnection::Create(mPanChangedSignal.connect(std::move(slot)));
}
ZqScopedConnection OutputEffectNode::ConnectToPhaseInvertChangedSignal(std::function<void(bool)> slot) {
  return ZqScopedConnection::Create(mPhaseInvertChangedSignal.connect(std::move(slot)));
}
ZqScopedConnection OutputEffectNode::ConnectToSoloEnabledChangedSignal(std::function<void(bool)> slot) {
  return ZqScopedConnection::Create(mSoloEnabledChangedSignal.connect(std::move(slot)));
}
ZqScopedConnection OutputEffectNode::ConnectToMuteEnabledChangedSignal(std::function<void(bool)> slot) {
  return ZqScopedConnection::Create(mMuteEnabledChangedSignal.connect(std::move(slot)));
}
ZqScopedConnection OutputEffectNode::ConnectToNoiseSuppressionChangedSignal(
    std::function<void(NoiseSuppressionConfig)> slot) {
  return ZqScopedConnection::Create(mNoiseSuppressionChangedSignal.connect(std::move(slot)));
}
ZqScopedConnection OutputEffectNode::ConnectToSpeedupChangedSignal(std::function<void(double)> slot) {
  return ZqScopedConnection::Create(mSpeedupChangedSignal.connect(std::move(slot)));
}
ZqScopedConnection OutputEffectNode::ConnectToPeakValueChangedSignal(std::function<void(float, float)> slot) {
  return ZqScopedConnection::Create(mPeakValueChangedSignal.connect(std::move(slot)));
}

float OutputEffectNode::GetPanMultiplyFactor(Channel channel) {
  if (channel != Left && channel != Right) {
    throw std::runtime_error("Unknown enum OutputEffectNode::Channel");
  }
  if (mMuteEnabled && !mSoloEnabled) {
    return 0.0f;
  }
  const float pan = mPanValue;
  return channel == Left ? 0.5f - 0.5f * pan : 0.5f + 0.5f * pan;
}

void OutputEffectNode::PeakValuesUpdated() {
  const auto [left, right] = GetPeakValues();
  mPeakValueChangedSignal(left, right);
}
