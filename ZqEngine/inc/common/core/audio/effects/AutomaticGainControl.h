#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A look-ahead level control on mono float blocks, in place. The audio is delayed by 20 ms
// (at most 2047 samples); the level t = log10(|x| + 1e-8) of each input sample enters a window
// of the last 18 ms (at least 1, at most 2048 samples) whose maximum v drives two one-pole
// envelopes in log10 amplitude units:
//   fast = k * v + (1 - k) * fast, k = fast attack coefficient while v > fast, else release;
//   slow = the same with the slow coefficients (with hang: after a fall the slow envelope is
//          held for the hang length before it releases),
// where a time constant tau gives the coefficient 1 - exp(-1 / (tau * sampleRateHz)) and the
// decay D ms gives slow attack 1 - exp(-3.333 / (D * 0.001 * sampleRateHz)) and slow release
// 1 - exp(-1 / (D * 0.001 * sampleRateHz)). With L = max(fast, slow), T = thresholdDb * 0.05 and
// s = slopeFactor * 0.01, each delayed sample is multiplied by
//   outputGain * 10^((s - 1) * L)   when L > T,
//   outputGain * 10^((s - 0.1) * T) otherwise.
// Each processed block's timestamp moves back by the delay. A disabled control returns blocks
// untouched and keeps its state. Parameter changes and processing may run on different
// threads; one mutex keeps a change out of the middle of a block.
class AutomaticGainControl : public AudioEffect {
 public:
  // Limiter: threshold -1 dB, slope factor -20, fast times 0.02 s and 5 s, output gain 0.8.
  // Leveller: threshold -120 dB, slope factor -5, fast times 2 s and 50 s, output gain 0.7.
  // Both without hang and with a decay of 1000 ms.
  enum class Mode : int { Limiter = 0, Leveller = 1 };

  static constexpr const char* kHangEnabledKey = "AGCHangEnabled";
  static constexpr const char* kThresholdKey = "AGCThreshold";
  static constexpr const char* kSlopeFactorKey = "AGCSlopeFactor";
  static constexpr const char* kDecayKey = "AGCDecay";
  static constexpr const char* kDelayDescription = "Auto gain";
  static constexpr int kLineCapacity = 2048;
  static constexpr int kMaxDelayLength = kLineCapacity - 1;

  // Enabled. Throws std::invalid_argument for a mode other than the two above and for a sample
  // rate that is not finite and greater than zero.
  AutomaticGainControl(double sampleRateHz, Mode mode);

  // Sets every parameter (threshold in dB, slope factor in percent, decay in ms, times in s,
  // output gain linear). A new sample rate clears the signal state (delay line, window,
  // envelopes, hang counter); other changes keep it. Throws std::invalid_argument, changing
  // nothing, for a sample rate that is not finite and greater than zero, a negative or NaN time
  // or a negative decay.
  void UpdateParameters(bool hangEnabled, float thresholdDb, float slopeFactor, int decayMs, double sampleRateHz,
                        double fastAttackSeconds, double fastReleaseSeconds, float outputGain);

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;

  // "enabled", "AGCHangEnabled", "AGCThreshold", "AGCSlopeFactor", "AGCDecay".
  ZqKeyValueList AsList() const override;
  // Reads the four keys (a missing one throws the list's invalid-key error before anything
  // changes) and applies them with the current sample rate, fast times 0.02 s and 5 s and
  // output gain 0.8. "enabled" is not read.
  void UpdateWithList(ZqKeyValueList list) override;
  // One of the four keys applies like UpdateWithList with the other three unchanged; other keys
  // go to the base.
  void SetValueForKey(std::string key, ZqValue value) override;
  ZqValue GetValueForKey(std::string key) const override;

  // The look-ahead: delay length samples at the sample rate, "Auto gain".
  ZqProcessingNode::ProcessingDelay GetProcessingDelay() const;
  // The look-ahead while enabled, else none.
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() override;
  // Same sample rate, hang, threshold, slope factor and decay; fast times 0.02 s and 5 s,
  // output gain 0.8, fresh signal state, enabled.
  std::shared_ptr<AudioEffect> Clone() const override;

  double GetSampleRate() const;
  int GetDelayLength() const;
  int GetWindowLength() const;
  int GetHangLength() const;

 private:
  struct Settings {
    bool hangEnabled;
    float thresholdDb;
    float slopeFactor;
    int decayMs;
  };

  Settings CurrentSettings() const;
  void Apply(const Settings& settings);

  mutable std::mutex mMutex;  // guards everything below
  bool mHangEnabled = false;
  float mThresholdDb = 0.0f;
  float mSlopeFactor = 0.0f;
  int mDecayMs = 0;
  double mSampleRateHz = 0.0;
  float mOutputGain = 1.0f;
  float mSlowEnvelope = -1.0f;  // log10 amplitude
  float mFastEnvelope = -1.0f;  // log10 amplitude
  float mFastAttack = 0.0f;
  float mFastRelease = 0.0f;
  float mSlowAttack = 0.0f;
  float mSlowRelease = 0.0f;
  float mThresholdLog = 0.0f;  // thresholdDb * 0.05
  float mSlope = 0.0f;         // slopeFactor * 0.01
  float mGainBelowThreshold = 1.0f;
  float mWindowMaximum = -16.0f;
  int mDelayPosition = 0;
  int mWindowPosition = 0;
  int mDelayLength = 0;
  int mWindowLength = 1;
  int mHangLength = 0;
  int mHangCounter = 0;
  std::array<float, kLineCapacity> mDelayLine{};
  std::array<float, kLineCapacity> mLevelWindow{};
};
