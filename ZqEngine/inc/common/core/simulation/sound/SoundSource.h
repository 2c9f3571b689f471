#pragma once

#include <core/simulation/sound/SimulationUnits.h>
#include <zqf/time/ZqTimeInterval.h>

#include <cstdint>
#include <memory>
#include <optional>

class ZqFilter;

namespace ZqSimulation {

// The signal of one simulated point source, pulled one float sample at a time at the rate its
// simulator sets (1.0 is the full scale of the simulated int16 data). A source with a duration
// falls silent once that much time has been delivered. No lock: one caller at a time.
class SoundSource {
 public:
  explicit SoundSource(std::optional<ZqTimeInterval> duration);
  virtual ~SoundSource() = default;

  // The expected sample rate; throws std::runtime_error "virtual FrequencyType<double>
  // ZqSimulation::SoundSource::GetSampleRate() const: Required signal sample rate is not set"
  // while none is set.
  virtual FrequencyType<double> GetSampleRate() const;
  // Throws std::invalid_argument when the signal reaches the given Nyquist limit.
  virtual void CheckSignalMaxFrequency(const FrequencyType<double>& nyquist) const = 0;

  // Stores the rate, then lets the kind prepare for it (may throw std::invalid_argument).
  void SetExpectedSampleRate(FrequencyType<double> rate);
  // The next sample, or 0 once the duration is reached or the kind has nothing more.
  float GetSample();
  bool HasSample() const;
  // The sample counter becomes the samples before `time`; the kind repositions itself.
  void Reset(ZqTimeInterval time);

  std::optional<ZqTimeInterval> GetDuration() const { return mDuration; }
  uint64_t GetSampleCounter() const { return mSampleCounter; }

 protected:
  virtual float GetSampleInternal() = 0;
  virtual bool HasSampleInternal() const = 0;
  virtual void SetExpectedSampleRateInternal(FrequencyType<double> rate) = 0;
  virtual void ResetInternal(ZqTimeInterval time) = 0;

 private:
  bool DurationReached() const;

  std::optional<ZqTimeInterval> mDuration;
  uint64_t mSampleCounter = 0;
  std::optional<FrequencyType<double>> mExpectedSampleRate;
};

// A source computed from its sample counter; never runs out by itself.
class SyntheticSource : public SoundSource {
 public:
  using SoundSource::SoundSource;

 protected:
  bool HasSampleInternal() const override { return true; }
  void SetExpectedSampleRateInternal(FrequencyType<double>) override {}
  void ResetInternal(ZqTimeInterval) override {}
};

// A sine of RMS level `level`.
class SingleFrequencySource : public SyntheticSource {
 public:
  SingleFrequencySource(std::optional<ZqTimeInterval> duration, ReferencedLevel level, FrequencyType<double> frequency);
  // Throws std::invalid_argument "virtual void ZqSimulation::SingleFrequencySource::
  // CheckSignalMaxFrequency(const FrequencyType<double> &) const: Signal frequency (<f>Hz) is >=
  // array nyquist limit (<limit>Hz)" when f >= limit.
  void CheckSignalMaxFrequency(const FrequencyType<double>& nyquist) const override;

 protected:
  float GetSampleInternal() override;

 private:
  // The level's ReferencedLevel::AmplitudeValue(), which costs a power and a logarithm.
  double mAmplitude;
  FrequencyType<double> mFrequency;
};

// A square (0), triangle (1) or sawtooth (2) wave of RMS level `level`; other codes give 0.
class NonSinusoidalPeriodicSource : public SyntheticSource {
 public:
  enum Waveform : int32_t { Square = 0, Triangle = 1, Sawtooth = 2 };

  NonSinusoidalPeriodicSource(std::optional<ZqTimeInterval> duration, ReferencedLevel level,
                              FrequencyType<double> frequency, int32_t waveform);
  // Only the fundamental is checked, with the sine's text naming this class.
  void CheckSignalMaxFrequency(const FrequencyType<double>& nyquist) const override;

 protected:
  float GetSampleInternal() override;

 private:
  // The level's ReferencedLevel::AmplitudeValue(), which costs a power and a logarithm.
  double mAmplitude;
  FrequencyType<double> mFrequency;
  int32_t mWaveform;
};

// Gaussian white noise of RMS level `level`, band-limited once the sample rate is known: a
// low-pass at the band's upper limit when it lies below the Nyquist frequency, a high-pass at
// the lower limit when it lies above 0 (each applied when it exists). The band (-1, -1) leaves
// the noise white. Every noise source yields the same sequence (fixed seed). Noise is made in
// buffers of kBufferSize samples.
class NoiseSource : public SyntheticSource {
 public:
  static constexpr int kBufferSize = 2048;

  NoiseSource(std::optional<ZqTimeInterval> duration, ReferencedLevel level, FrequencyRange<double> band);
  ~NoiseSource() override;
  // Throws std::invalid_argument "virtual void ZqSimulation::NoiseSource::CheckSignalMaxFrequency(
  // const FrequencyType<double> &) const: Frequency band upper limit (<f>Hz) is >= array nyquist
  // limit (<limit>Hz)" when the upper limit reaches the limit.
  void CheckSignalMaxFrequency(const FrequencyType<double>& nyquist) const override;

  bool HasLowPassFilter() const { return mLowPass != nullptr; }
  bool HasHighPassFilter() const { return mHighPass != nullptr; }

 protected:
  float GetSampleInternal() override;
  void SetExpectedSampleRateInternal(FrequencyType<double> rate) override;

 private:
  struct Generator;
  void FillBuffer(bool filter);

  ReferencedLevel mLevel;
  FrequencyRange<double> mBand;
  std::unique_ptr<Generator> mGenerator;
  std::unique_ptr<ZqFilter> mLowPass;
  std::unique_ptr<ZqFilter> mHighPass;
  std::unique_ptr<float[]> mBuffer;
  int32_t mReadPosition = 0;
};

}  // namespace ZqSimulation
