#pragma once

#include <span>

// An energy-based voice activity detector: the energy of a block in the voice band (300 to
// 3400 Hz) against a slowly tracked noise floor, with a hangover after speech. Gives one
// probability of speech per block.
//
// Measuring (band filters) and deciding (noise floor, hangover) keep separate state, so that
// one thread may measure while another decides; each half is used by one thread at a time.
class VoiceActivityDetector {
 public:
  struct Features {
    double bandEnergy = 0.0;   // mean square of the band-filtered samples
    double totalEnergy = 0.0;  // mean square of the samples
    double durationSeconds = 0.0;
  };

  // Band energy below this (-70 dB full scale) is silence.
  static constexpr double kSilenceEnergy = 1e-7;
  // The band must hold at least this share of the block's energy.
  static constexpr double kMinBandShare = 0.3;
  // Signal-to-floor ratio of probability 0.5, and the width of the change.
  static constexpr double kThresholdDb = 9.0;
  static constexpr double kSlopeDb = 1.5;
  // How fast the noise floor may rise.
  static constexpr double kFloorRiseDbPerSecond = 3.0;
  // After speech, blocks are reported as speech with kHangoverProbability for this long.
  static constexpr double kHangoverSeconds = 0.2;
  static constexpr double kHangoverProbability = 0.6;

  explicit VoiceActivityDetector(double sampleRateHz);

  // Band-filters the block (filter state carries over from the previous block).
  Features Measure(std::span<const float> samples);
  // The probability of speech for the measured block, in [0, 1].
  double Decide(const Features& features);
  double Process(std::span<const float> samples) { return Decide(Measure(samples)); }

  void Reset();

 private:
  struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
    double Run(double x) {
      const double y = b0 * x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = b2 * x - a2 * y;
      return y;
    }
  };

  double mSampleRateHz;
  Biquad mHighPass;
  Biquad mLowPass;
  double mSmoothedEnergy = 0.0;
  double mNoiseFloor = -1.0;  // below 0: not yet seen a block
  double mHangoverLeftSeconds = 0.0;
};
