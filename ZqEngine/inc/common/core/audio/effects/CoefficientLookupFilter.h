#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <zqf/math/linear/ZqVector.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

class CoefficientLookupTable;
class ZqFilter;
class ZqMutableFilter;

// A filter whose coefficients are looked up, never designed: each change of a parameter picks
// the stored coefficient set nearest to the new values in its table and swaps it into the
// running filter, which fades from the old filter's output to the new one's over the next
// block. Its filter runs cascading-factor times in series.
//
// Settings by key: "enabled"; "cascadingFactor" (a whole number, only on a low-pass or
// high-pass table of order 31 or less; below 2 it is 1, above 1024 it is 1024); "order", the former name of
// "cascadingFactor" (accepted with a warning, never listed); and every parameter of the table
// in user units: hertz for a normalized frequency, the value itself otherwise. A parameter read
// back gives the grid value it was moved to, not the value set.
//
// Threads: settings may change on a control thread while the audio thread filters; a recursive
// mutex orders the settings and the lookups, and the running filter makes each swap whole for a
// block. Processing, Reset and the spectrum take no lock of this object.
class CoefficientLookupFilter : public AudioEffect {
 public:
  static constexpr const char* kCascadingFactorKey = "cascadingFactor";
  static constexpr const char* kOrderKey = "order";
  static constexpr const char* kFrequencyKey = "frequency";

  // Every parameter starts at the lowest value stored for it. Throws ZqException (InvalidInput)
  // "CoefficientLookupFilter::CoefficientLookupFilter() Order is < 0" for a table of negative
  // order, and the errors of the first lookup (a table without coefficients).
  CoefficientLookupFilter(std::shared_ptr<const CoefficientLookupTable> table, double sampleRateHz,
                          int cascadingFactor);
  ~CoefficientLookupFilter() override;

  // While enabled, filters the block's samples in place (a block of stream event 0 clears the
  // history first); disabled, returns the block untouched. The timestamp stays.
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // Filters the samples in place, enabled or not (for callers that filter plain sample vectors).
  void ProcessAudioData(ZqVector<float>& samples);
  // Multiplies values by the magnitude response of the current coefficients (cascade included)
  // at the frequencies, given as fractions of the sample rate.
  void CalculateOutputSpectrum(float* frequencies, float* values, int count) override;

  // "enabled", "cascadingFactor" when cascadable and above 1, then every parameter in table order.
  ZqKeyValueList AsList() const override;
  // Throws ZqException (Unsupported) "virtual void CoefficientLookupFilter::SetValueForKey(std::string,
  // ZqValue) Can only cascade highpass or lowpass filters" for a cascading factor on another
  // filter, the table's error for an unknown parameter, and ZqException (NotFound) when no
  // coefficients are stored for the new values; a failed set changes nothing.
  void SetValueForKey(std::string key, ZqValue value) override;
  ZqValue GetValueForKey(std::string key) const override;
  // The same table, rate, settings and enabled flag; its own running filter.
  std::shared_ptr<AudioEffect> Clone() const override;

  // Clears the running filter's history.
  void Reset();
  // The running filter's current filter.
  std::shared_ptr<ZqFilter> GetFilter() const;
  const std::string& GetFilterName() const;
  double GetSampleRate() const { return mSampleRateHz; }

  // A low-pass or high-pass table whose current filter has an order of 31 or less.
  bool IsCascadable() const;
  int GetCascadingFactor() const;
  // Keeps k as given (the key path raises it to at least 1) and fades to the new cascade.
  void SetCascadingFactor(int k);
  // The current filter's order, and that times the cascading factor.
  int GetOrder() const;
  int GetEffectiveOrder() const;
  // The cascading factor becomes m / order (m itself for a table of order 0).
  void SetEffectiveOrder(int m);

  // The "frequency" parameter in hertz: the frequency of one section.
  float GetBaseFrequency() const;
  void SetBaseFrequency(float frequencyHz);
  // The 3 dB point of the whole cascade, in hertz: with a cascade of at least two sections of a
  // low-pass the base times the shift factor, of a high-pass the base divided by it; otherwise
  // the base frequency itself.
  float GetCutoffFrequency() const;
  void SetCutoffFrequency(float frequencyHz);
  // (2^(1/k) - 1)^(1/(2 order)) for k sections: 1 for one section, below 1 for more.
  double GetCascadeCutoffShiftFactor() const;

  // One parameter between user and table units: hertz and fractions of the Nyquist frequency
  // for a normalized frequency, unchanged otherwise. Throw the table's error for a name it lacks.
  float ConvertFromUserValue(const std::string& name, float value) const;
  float ConvertToUserValue(const std::string& name, float value) const;

  // Looks up the set of the current parameter values, moves the values onto its grid point and
  // fades the running filter to it.
  void LoadCoefficients();

 private:
  // Looks up the set of the values and installs it; the values then hold its grid point.
  void Load(std::map<std::string, float> values);

  std::shared_ptr<const CoefficientLookupTable> mTable;
  double mSampleRateHz;
  mutable std::recursive_mutex mMutex;       // guards the parameters, the factor and the loading
  std::map<std::string, float> mParameters;  // table units
  int mCascadingFactor;
  std::shared_ptr<ZqMutableFilter> mFilter;
};
