/*
 * Evens out loudness with a look-ahead gain control working on log10 levels. Samples pass through
 * a 20 ms delay line while their undelayed levels feed an 18 ms sliding maximum, which drives a
 * fast and a slow envelope; the higher envelope sets the gain for the delayed sample.
 * UpdateParameters turns times and decibels into per-sample coefficients, and the constructor and
 * key-value forms all go through it. Settings, coefficients and signal state share one mutex,
 * which is held for a whole block.
 */
#include <core/audio/effects/AutomaticGainControl.h>

#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/value/ZqKeyValuePair.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// The fast times and output gain that the key-value forms apply, whatever the mode was.
constexpr double kListFastAttackSeconds = 0.02;
constexpr double kListFastReleaseSeconds = 5.0;
constexpr float kListOutputGain = 0.8f;

// Lies below -8, the lowest level a sample can give, so the first sample after a reset becomes the
// window maximum. The envelopes restart at -1, an amplitude of 0.1.
constexpr float kClearedLevel = -16.0f;
constexpr float kClearedEnvelope = -1.0f;
constexpr float kRescanFloor = -8.0f;  // log10 of the 1e-8 offset: no level is lower

// k * v in single precision, the sum in double.
float Smooth(float k, float v, float envelope) {
  // k is the weight of the new value: 1 jumps straight to v, 0 leaves the envelope where it was.
  const float kv = k * v;
  return static_cast<float>(static_cast<double>(kv) + (1.0 - static_cast<double>(k)) * envelope);
}

}  // namespace

AutomaticGainControl::AutomaticGainControl(double sampleRateHz, Mode mode) : AudioEffect(true) {
  switch (mode) {
    case Mode::Limiter:
      UpdateParameters(false, -1.0f, -20.0f, 1000, sampleRateHz, 0.02, 5.0, 0.8f);
      break;
    case Mode::Leveller:
      UpdateParameters(false, -120.0f, -5.0f, 1000, sampleRateHz, 2.0, 50.0, 0.7f);
      break;
    default:
      throw std::invalid_argument("AutomaticGainControl: unknown mode " + std::to_string(static_cast<int>(mode)));
  }
}

void AutomaticGainControl::UpdateParameters(bool hangEnabled, float thresholdDb, float slopeFactor, int decayMs,
                                            double sampleRateHz, double fastAttackSeconds, double fastReleaseSeconds,
                                            float outputGain) {
  // A rate of zero or below would leave the delay line and window without a length to wrap at;
  // a negative time or decay would give coefficients outside 0..1, on which the envelopes diverge.
  if (!std::isfinite(sampleRateHz) || !(sampleRateHz > 0.0)) {
    throw std::invalid_argument("AutomaticGainControl::UpdateParameters: sample rate must be > 0");
  }
  if (!(fastAttackSeconds >= 0.0) || !(fastReleaseSeconds >= 0.0) || decayMs < 0) {
    throw std::invalid_argument("AutomaticGainControl::UpdateParameters: times and decay must be >= 0");
  }
  // The checks above come before the lock and the first assignment, so rejected arguments leave
  // the running settings as they were.
  std::lock_guard lock(mMutex);
  mHangEnabled = hangEnabled;
  mThresholdDb = thresholdDb;
  mSlopeFactor = slopeFactor;
  mDecayMs = decayMs;
  mOutputGain = outputGain;
  // Delay and window lengths depend on the rate alone. The positions wrap on an exact match with
  // those lengths, so they must go back to zero whenever the lengths may change. With an unchanged
  // rate the signal state is kept, and settings can change mid-stream without a gap.
  if (sampleRateHz != mSampleRateHz) {
    mSampleRateHz = sampleRateHz;
    mDelayLine.fill(0.0f);
    mLevelWindow.fill(kClearedLevel);
    mDelayPosition = 0;
    mWindowPosition = 0;
    mHangCounter = 0;
    mWindowMaximum = kClearedLevel;
    mSlowEnvelope = kClearedEnvelope;
    mFastEnvelope = kClearedEnvelope;
  }
  const double rate = mSampleRateHz;
  // Decibels over 20 give the log10 scale of the envelopes: -120 dB becomes -6. A slope factor of
  // -5 becomes -0.05.
  mThresholdLog = static_cast<float>(static_cast<double>(thresholdDb) * 0.05);
  mSlope = static_cast<float>(static_cast<double>(slopeFactor) * 0.01);
  mGainBelowThreshold = static_cast<float>(
      outputGain * std::pow(10.0, (static_cast<double>(mSlope) - 0.1) * static_cast<double>(mThresholdLog)));
  // One-pole coefficient for a time constant in seconds. A time of zero makes the exponent minus
  // infinity and the coefficient 1, so the envelope follows at once.
  mFastAttack = static_cast<float>(1.0 - std::exp(-1.0 / (fastAttackSeconds * rate)));
  mFastRelease = static_cast<float>(1.0 - std::exp(-1.0 / (fastReleaseSeconds * rate)));
  // Milliseconds times rate, so the divisions below carry the factor 1000.
  const double decaySamples = static_cast<double>(static_cast<float>(decayMs)) * rate;
  // The attack time constant is 0.3 of the decay: 300 ms for a decay of 1000 ms.
  mSlowAttack = static_cast<float>(1.0 - std::exp(-3333.3333333333335 / decaySamples));
  // The decay time in samples: 1000 ms at 48 kHz gives 48000.
  mHangLength = static_cast<int>(decaySamples / 1000.0);
  // With hang enabled the decay time sets how long the envelope is held, and the release after it
  // has a fixed 50 ms time constant. Otherwise the decay is itself the release time constant.
  mSlowRelease =
      static_cast<float>(hangEnabled ? 1.0 - std::exp(-20.0 / rate) : 1.0 - std::exp(-1000.0 / decaySamples));
  // 20 ms and 18 ms as rate * 20 / 1000 and rate * 18 / 1000, exact for whole rates: rate * 0.018
  // would give 863.99999... and so 863 samples at 48 kHz.
  mDelayLength = std::min(static_cast<int>(rate * 20.0 / 1000.0), kMaxDelayLength);
  // The window holds kLineCapacity levels; a rate above about 113.8 kHz keeps the last 2048.
  mWindowLength = std::clamp(static_cast<int>(rate * 18.0 / 1000.0), 1, kLineCapacity);
}

std::shared_ptr<ProcessingBlock> AutomaticGainControl::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!IsEnabled() || !block) {
    return block;
  }
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
  std::lock_guard lock(mMutex);
  for (float& sample : FloatSamples(*audio)) {
    const float input = sample;
    float delayed = input;  // below 50 Hz the delay is zero samples
    if (mDelayLength > 0) {
      // The slot holds the input from mDelayLength samples ago; it must be read before the new
      // input overwrites it.
      delayed = mDelayLine[mDelayPosition];
      mDelayLine[mDelayPosition] = input;
      if (++mDelayPosition == mDelayLength) {
        mDelayPosition = 0;
      }
    }

    // The offset keeps digital silence at -8 instead of minus infinity, from which the envelopes
    // would not recover.
    const float level = static_cast<float>(std::log10(std::fabs(static_cast<double>(input)) + 1e-8));
    const float oldLevel = mLevelWindow[mWindowPosition];
    mLevelWindow[mWindowPosition] = level;
    if (++mWindowPosition == mWindowLength) {
      mWindowPosition = 0;
    }
    if (level > mWindowMaximum) {
      // The exact comparison below works because the maximum is a copy of a stored level. The new
      // level is already in the window by then, so the rescan takes it into account, and the full
      // scan is needed only when the outgoing level equals the maximum.
      mWindowMaximum = level;
    } else if (oldLevel == mWindowMaximum) {
      // The maximum left the window: rescan it.
      float maximum = kRescanFloor;
      for (int k = 0; k < mWindowLength; ++k) {
        maximum = std::max(maximum, mLevelWindow[k]);
      }
      mWindowMaximum = maximum;
    }
    const float v = mWindowMaximum;

    // A peak reaches the envelopes mDelayLength samples before it leaves the delay line, which
    // gives the gain time to fall ahead of it.
    mFastEnvelope = Smooth(v > mFastEnvelope ? mFastAttack : mFastRelease, v, mFastEnvelope);
    if (!mHangEnabled) {
      mSlowEnvelope = Smooth(v > mSlowEnvelope ? mSlowAttack : mSlowRelease, v, mSlowEnvelope);
    } else if (v > mSlowEnvelope) {
      mSlowEnvelope = Smooth(mSlowAttack, v, mSlowEnvelope);
      // Each rise restarts the hang. The envelope then stays frozen for mHangLength samples at or
      // below it before the release begins.
      mHangCounter = 0;
    } else if (mHangCounter < mHangLength) {
      ++mHangCounter;
    } else {
      mSlowEnvelope = Smooth(mSlowRelease, v, mSlowEnvelope);
    }

    const float envelope = std::max(mFastEnvelope, mSlowEnvelope);
    // Above the threshold a steady level L leaves at about mOutputGain * 10^(mSlope * L). In
    // Leveller mode an amplitude of 0.1 has L = -1, so the gain is 0.7 * 10^1.05, about 7.85, and
    // the output about 0.785.
    const float gain = envelope > mThresholdLog
                           ? static_cast<float>(mOutputGain * std::pow(10.0, (static_cast<double>(mSlope) - 1.0) *
                                                                                 static_cast<double>(envelope)))
                           : mGainBelowThreshold;
    sample = gain * delayed;
  }
  ZqProcessingNode::ProcessingDelay delay;
  delay.sampleCount = mDelayLength;
  delay.samplePeriod = ZqProcessingNode::ProcessingDelay::CalculateSampleDelay(mSampleRateHz);
  // The samples going out entered mDelayLength samples earlier, so the timestamp moves back by the
  // same time to stay aligned with the audio.
  return std::make_shared<AudioProcessingBlock>(audio->GetTimestamp() - delay.GetDelay(), audio->GetStreamEvent(),
                                                audio->GetData(), audio->GetDataType(), audio->GetSampleRate(),
                                                audio->GetNumberOfChannels(), audio->GetSamplesPerStreamBlock());
}

AutomaticGainControl::Settings AutomaticGainControl::CurrentSettings() const {
  // One lock for all four values, so they come from the same update.
  std::lock_guard lock(mMutex);
  return {mHangEnabled, mThresholdDb, mSlopeFactor, mDecayMs};
}

void AutomaticGainControl::Apply(const Settings& settings) {
  UpdateParameters(settings.hangEnabled, settings.thresholdDb, settings.slopeFactor, settings.decayMs, GetSampleRate(),
                   kListFastAttackSeconds, kListFastReleaseSeconds, kListOutputGain);
}

ZqKeyValueList AutomaticGainControl::AsList() const {
  const Settings settings = CurrentSettings();
  ZqKeyValueList list = AudioEffect::AsList();
  list.AddOrOverwrite(ZqKeyValuePair(kHangEnabledKey, ZqValue(settings.hangEnabled)));
  list.AddOrOverwrite(ZqKeyValuePair(kThresholdKey, ZqValue(settings.thresholdDb)));
  list.AddOrOverwrite(ZqKeyValuePair(kSlopeFactorKey, ZqValue(settings.slopeFactor)));
  list.AddOrOverwrite(ZqKeyValuePair(kDecayKey, ZqValue(settings.decayMs)));
  return list;
}

void AutomaticGainControl::UpdateWithList(ZqKeyValueList list) {
  Settings settings;
  // All four settings are read from the list; none falls back to its current value.
  settings.hangEnabled = list.Get(kHangEnabledKey).Get<bool>();
  settings.thresholdDb = static_cast<float>(list.Get(kThresholdKey).Get<double>());
  settings.slopeFactor = static_cast<float>(list.Get(kSlopeFactorKey).Get<double>());
  settings.decayMs = list.Get(kDecayKey).Get<int>();
  Apply(settings);
}

void AutomaticGainControl::SetValueForKey(std::string key, ZqValue value) {
  // Starts from the current settings and replaces one, since Apply recomputes every coefficient.
  // The rate stays the same, so delay line and envelopes carry on.
  Settings settings = CurrentSettings();
  if (key == kHangEnabledKey) {
    settings.hangEnabled = value.Get<bool>();
  } else if (key == kThresholdKey) {
    settings.thresholdDb = value.Get<float>();
  } else if (key == kSlopeFactorKey) {
    settings.slopeFactor = value.Get<float>();
  } else if (key == kDecayKey) {
    settings.decayMs = value.Get<int>();
  } else {
    AudioEffect::SetValueForKey(std::move(key), std::move(value));
    return;
  }
  Apply(settings);
}

ZqValue AutomaticGainControl::GetValueForKey(std::string key) const {
  const Settings settings = CurrentSettings();
  if (key == kHangEnabledKey) {
    return ZqValue(settings.hangEnabled);
  }
  if (key == kThresholdKey) {
    return ZqValue(settings.thresholdDb);
  }
  if (key == kSlopeFactorKey) {
    return ZqValue(settings.slopeFactor);
  }
  if (key == kDecayKey) {
    return ZqValue(settings.decayMs);
  }
  return AudioEffect::GetValueForKey(std::move(key));
}

ZqProcessingNode::ProcessingDelay AutomaticGainControl::GetProcessingDelay() const {
  std::lock_guard lock(mMutex);
  ZqProcessingNode::ProcessingDelay delay;
  delay.sampleCount = mDelayLength;
  delay.samplePeriod = ZqProcessingNode::ProcessingDelay::CalculateSampleDelay(mSampleRateHz);
  delay.description = kDelayDescription;
  delay.valid = mSampleRateHz > 0.0;
  return delay;
}

std::vector<ZqProcessingNode::ProcessingDelay> AutomaticGainControl::GetProcessingDelays() {
  // A disabled effect passes blocks through undelayed, so it reports no delay.
  if (!IsEnabled()) {
    return {};
  }
  return {GetProcessingDelay()};
}

std::shared_ptr<AudioEffect> AutomaticGainControl::Clone() const {
  // The mode here is just a starting point: UpdateWithList replaces every parameter it set. Delay
  // line and envelopes are not carried over.
  auto clone = std::make_shared<AutomaticGainControl>(GetSampleRate(), Mode::Leveller);
  clone->UpdateWithList(AsList());
  return clone;
}

double AutomaticGainControl::GetSampleRate() const {
  std::lock_guard lock(mMutex);
  return mSampleRateHz;
}

int AutomaticGainControl::GetDelayLength() const {
  std::lock_guard lock(mMutex);
  return mDelayLength;
}

int AutomaticGainControl::GetWindowLength() const {
  std::lock_guard lock(mMutex);
  return mWindowLength;
}

int AutomaticGainControl::GetHangLength() const {
  std::lock_guard lock(mMutex);
  return mHangLength;
}
