/*
 * Filters audio with coefficients picked from a shared, read-only table by parameter values such
 * as a cutoff frequency. Load looks up the set, builds an FIR or IIR filter from it and swaps that
 * into the ZqMutableFilter which the audio path runs. Parameters are stored in table units, and
 * the key-value methods convert from and to user units such as Hz. Lowpass and highpass tables can
 * also be cascaded, which moves the effective cutoff away from the base frequency. Public methods
 * call one another with mMutex held, so it has to be a recursive mutex.
 */
#include <core/audio/effects/CoefficientLookupFilter.h>

#include <core/audio/effects/CoefficientLookupTable.h>
#include <core/dsp/filter/ZqFilterApplication.h>
#include <core/dsp/filter/ZqMutableFilter.h>
#include <core/graph/node/ProcessingBlock.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqWrappedDataBlock.h>
#include <zqf/value/ZqKeyValuePair.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kSetSignature = "virtual void CoefficientLookupFilter::SetValueForKey(std::string, ZqValue)";
constexpr const char* kGetSignature = "virtual ZqValue CoefficientLookupFilter::GetValueForKey(std::string) const";
constexpr const char* kDeprecatedKey = "%s Using key '%s' is deprecated. Use the correctly named '%s' instead";
constexpr int kMostCascadableOrder = 31;
// The most sections a cascade is given through the key-value form: each costs a filter state,
// and a scene or preset file could otherwise ask for millions of them.
constexpr long long kMostCascadedSections = 1024;

// A view over caller-owned floats that frees nothing.
ZqVector<float> View(float* data, int count) {
  return ZqVector<float>(count,
                         ZqWrappedDataBlock::Create(data, static_cast<unsigned long>(count) * sizeof(float), [] {}));
}

bool IsCutoffTable(const std::string& name) { return name == "Lowpass Filter" || name == "Highpass Filter"; }

}  // namespace

CoefficientLookupFilter::CoefficientLookupFilter(std::shared_ptr<const CoefficientLookupTable> table,
                                                 double sampleRateHz, int cascadingFactor)
    : AudioEffect(true), mTable(std::move(table)), mSampleRateHz(sampleRateHz), mCascadingFactor(cascadingFactor) {
  if (mTable->GetOrder() < 0) {
    throw ZqException(ZqErrorKind::InvalidInput, "CoefficientLookupFilter::CoefficientLookupFilter() Order is < 0");
  }
  // The table's own defaults are already in table units, so they go to Load without conversion.
  std::map<std::string, float> defaults;
  for (int level = 0; level < mTable->GetParameterTypeCount(); ++level) {
    defaults[mTable->GetParameterTypeAtIndex(level).name] = mTable->GetDefaultValueAtIndex(level);
  }
  // Load expects its caller to hold mMutex.
  std::lock_guard lock(mMutex);
  Load(std::move(defaults));
}

CoefficientLookupFilter::~CoefficientLookupFilter() = default;

void CoefficientLookupFilter::Load(std::map<std::string, float> values) {
  // Works on the caller's copy of the values. A failed lookup throws before the filter or
  // mParameters is touched, so the previous filter stays in use.
  const CoefficientLookupTable::FilterCoefficients* set = mTable->GetCoefficients(values);
  if (!set) {
    throw ZqException(ZqErrorKind::NotFound,
                      "void CoefficientLookupFilter::LoadCoefficients() No coefficients stored in '" +
                          mTable->GetFilterName() + "' for the parameters asked for");
  }
  // Every parameter now sits on the set's grid point.
  for (const auto& [name, value] : set->parameterValues) {
    // The value read back later can therefore differ from the one asked for.
    values[name] = value;
  }
  // An order of n has n + 1 coefficients, so order 0 still copies one.
  const int n = mTable->GetOrder() + 1;
  // Copies: an IIR filter normalises its sets in place, and the table is shared and read-only.
  ZqVector<float> b(set->b.data(), set->b.data() + n);
  std::shared_ptr<ZqFilter> filter;
  if (set->fir) {
    filter = ZqFilter::CreateFirFilter(b, mCascadingFactor);
  } else {
    filter = ZqFilter::CreateIirFilter(b, ZqVector<float>(set->a.data(), set->a.data() + n), mCascadingFactor);
  }
  // Once created, the ZqMutableFilter stays and just the filter inside it is exchanged.
  // ProcessAudioData uses mFilter without taking mMutex, so the pointer must not change while the
  // object is in use.
  if (mFilter) {
    mFilter->UpdateFilter(std::move(filter), true);
  } else {
    mFilter = std::make_shared<ZqMutableFilter>(std::move(filter));
  }
  // Assigned last, so the stored parameters describe the filter that was actually installed.
  mParameters = std::move(values);
}

void CoefficientLookupFilter::LoadCoefficients() {
  std::lock_guard lock(mMutex);
  Load(mParameters);
}

std::shared_ptr<ProcessingBlock> CoefficientLookupFilter::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!block || !IsEnabled()) {
    return block;
  }
  // A new stream must not start with the ringing of the one before it.
  if (block->GetStreamEvent().code == StreamEvent::PlaybackStarted) {
    mFilter->ResetHistory();
  }
  const std::span<float> samples = FloatSamples(*block);
  if (!samples.empty()) {
    // The vector is laid over the block's own data, so filtering it changes the block that is
    // returned.
    ZqVector<float> view(static_cast<int>(samples.size()), block->GetData());
    mFilter->ApplyFilterInplace(view);
  }
  return block;
}

void CoefficientLookupFilter::ProcessAudioData(ZqVector<float>& samples) { mFilter->ApplyFilterInplace(samples); }

void CoefficientLookupFilter::CalculateOutputSpectrum(float* frequencies, float* values, int count) {
  // A negative count would turn into a huge size when View casts it to unsigned long.
  if (count <= 0) {
    return;
  }
  // Both views wrap the caller's arrays, so the results land directly in values.
  ZqVector<float> spectrum = View(values, count);
  const ZqVector<float> at = View(frequencies, count);
  mFilter->CalculateSpectrum(spectrum, at);
}

ZqKeyValueList CoefficientLookupFilter::AsList() const {
  std::lock_guard lock(mMutex);
  ZqKeyValueList list = AudioEffect::AsList();
  // Left out at a factor of 1, so a list without this key stands for a single section. Tables that
  // cannot be cascaded leave it out too, as SetValueForKey would reject the key for them.
  if (IsCascadable() && mCascadingFactor > 1) {
    list.AddOrOverwrite(ZqKeyValuePair(kCascadingFactorKey, ZqValue(mCascadingFactor)));
  }
  for (int level = 0; level < mTable->GetParameterTypeCount(); ++level) {
    const std::string& name = mTable->GetParameterTypeAtIndex(level).name;
    const auto found = mParameters.find(name);
    if (found != mParameters.end()) {
      list.AddOrOverwrite(ZqKeyValuePair(name, ZqValue(ConvertToUserValue(name, found->second))));
    }
  }
  return list;
}

void CoefficientLookupFilter::SetValueForKey(std::string key, ZqValue value) {
  std::lock_guard lock(mMutex);
  if (key == kCascadingFactorKey) {
    if (!IsCascadable()) {
      throw ZqException(ZqErrorKind::Unsupported,
                        std::string(kSetSignature) + " Can only cascade highpass or lowpass filters");
    }
    const long long asked = value.ConvertToInt();
    // Clamped to 1..1024: 0 and negative values give 1, and 5000 gives 1024.
    SetCascadingFactor(asked < 2 ? 1 : static_cast<int>(std::min(asked, kMostCascadedSections)));
    return;
  }
  if (key == kOrderKey) {
    ZqPrintWarning(kDeprecatedKey, kSetSignature, kOrderKey, kCascadingFactorKey);
    // Enters this method again under the current key, so the old key gets the same check and
    // clamping.
    SetValueForKey(kCascadingFactorKey, std::move(value));
    return;
  }
  if (key == "enabled") {
    AudioEffect::SetValueForKey(std::move(key), std::move(value));
    return;
  }
  // Any key that gets this far is taken as a table parameter.
  const float tableValue = ConvertFromUserValue(key, static_cast<float>(value.GetDouble()));
  // Changes a copy, so mParameters keeps its old values if Load throws. The other parameters go
  // along because the lookup needs the full set.
  std::map<std::string, float> values = mParameters;
  values[key] = tableValue;
  Load(std::move(values));
}

ZqValue CoefficientLookupFilter::GetValueForKey(std::string key) const {
  std::lock_guard lock(mMutex);
  if (key == kCascadingFactorKey) {
    return ZqValue(mCascadingFactor);
  }
  if (key == kOrderKey) {
    ZqPrintWarning(kDeprecatedKey, kGetSignature, kOrderKey, kCascadingFactorKey);
    return ZqValue(mCascadingFactor);
  }
  const auto found = mParameters.find(key);
  if (found != mParameters.end()) {
    return ZqValue(ConvertToUserValue(key, found->second));
  }
  return AudioEffect::GetValueForKey(std::move(key));
}

std::shared_ptr<AudioEffect> CoefficientLookupFilter::Clone() const {
  // Built with a factor of 1 and the table's defaults; the block below then replaces both with
  // this object's values.
  auto clone = std::make_shared<CoefficientLookupFilter>(mTable, mSampleRateHz, 1);
  std::lock_guard lock(mMutex);
  clone->SetEnabled(IsEnabled());
  {
    std::lock_guard cloneLock(clone->mMutex);
    clone->mCascadingFactor = mCascadingFactor;
    // Without a filter, Load creates a new ZqMutableFilter instead of updating the one built from
    // the defaults. The filter history is not copied.
    clone->mFilter.reset();
    clone->Load(mParameters);
  }
  return clone;
}

void CoefficientLookupFilter::Reset() { mFilter->ResetHistory(); }

std::shared_ptr<ZqFilter> CoefficientLookupFilter::GetFilter() const { return mFilter->GetCurrentFilter(); }

const std::string& CoefficientLookupFilter::GetFilterName() const { return mTable->GetFilterName(); }

bool CoefficientLookupFilter::IsCascadable() const {
  // Order 31 still qualifies, 32 does not.
  return mFilter->GetOrder() <= kMostCascadableOrder && IsCutoffTable(mTable->GetFilterName());
}

int CoefficientLookupFilter::GetCascadingFactor() const {
  std::lock_guard lock(mMutex);
  return mCascadingFactor;
}

void CoefficientLookupFilter::SetCascadingFactor(int k) {
  std::lock_guard lock(mMutex);
  // The filter is updated first, so the stored factor changes only if that succeeds.
  mFilter->UpdateCascadingFactor(k, true);
  mCascadingFactor = k;
}

int CoefficientLookupFilter::GetOrder() const { return mFilter->GetOrder(); }

int CoefficientLookupFilter::GetEffectiveOrder() const {
  std::lock_guard lock(mMutex);
  return mFilter->GetEffectiveOrder();
}

void CoefficientLookupFilter::SetEffectiveOrder(int m) {
  std::lock_guard lock(mMutex);
  const int order = GetOrder();
  // Whole sections only: with order 4, an m of 10 gives 2 sections and an effective order of 8.
  // The test for order 0 avoids dividing by zero.
  SetCascadingFactor(order > 0 ? m / order : m);
}

float CoefficientLookupFilter::GetBaseFrequency() const {
  // Goes through the key-value form, so the result is in Hz and not in table units.
  return static_cast<float>(GetValueForKey(kFrequencyKey).GetDouble());
}

void CoefficientLookupFilter::SetBaseFrequency(float frequencyHz) {
  SetValueForKey(kFrequencyKey, ZqValue(frequencyHz));
}

double CoefficientLookupFilter::GetCascadeCutoffShiftFactor() const {
  std::lock_guard lock(mMutex);
  const int order = GetOrder();
  // With no order or no sections there is nothing to shift, and 1.0 leaves the frequency as it is.
  if (order < 1 || mCascadingFactor < 1) {
    return 1.0;
  }
  return ZqDsp::GetCascadeCutoffShiftFactorEstimate(order, mCascadingFactor);
}

float CoefficientLookupFilter::GetCutoffFrequency() const {
  std::lock_guard lock(mMutex);
  const float base = GetBaseFrequency();
  if (!IsCascadable() || mCascadingFactor < 2) {
    return base;
  }
  const double shift = GetCascadeCutoffShiftFactor();
  // Cascading narrows the passband, so the cutoff moves down for a lowpass and up for a highpass.
  // With a shift of 0.8 and a base of 1000 Hz, that gives 800 Hz or 1250 Hz.
  return static_cast<float>(mTable->GetFilterName() == "Lowpass Filter" ? base * shift : base / shift);
}

void CoefficientLookupFilter::SetCutoffFrequency(float frequencyHz) {
  std::lock_guard lock(mMutex);
  if (!IsCascadable() || mCascadingFactor <= 1) {
    SetBaseFrequency(frequencyHz);
    return;
  }
  // Inverse of GetCutoffFrequency: with a shift of 0.8, asking for 800 Hz on a lowpass sets a base
  // of 1000 Hz. Load then moves that base to a grid point, so the cutoff read back may differ a
  // little.
  const double shift = GetCascadeCutoffShiftFactor();
  SetBaseFrequency(
      static_cast<float>(mTable->GetFilterName() == "Lowpass Filter" ? frequencyHz / shift : frequencyHz * shift));
}

float CoefficientLookupFilter::ConvertFromUserValue(const std::string& name, float value) const {
  if (mTable->GetParameterTypeByName(name).kind == CoefficientLookupTable::kNormalizedFrequency) {
    // Normalised frequencies are fractions of half the sample rate: 6000 Hz at 48 kHz becomes
    // 0.25. ConvertToUserValue must stay the exact inverse, and other kinds pass through both
    // unchanged.
    return value / (static_cast<float>(mSampleRateHz) * 0.5f);
  }
  return value;
}

float CoefficientLookupFilter::ConvertToUserValue(const std::string& name, float value) const {
  if (mTable->GetParameterTypeByName(name).kind == CoefficientLookupTable::kNormalizedFrequency) {
    return value * 0.5f * static_cast<float>(mSampleRateHz);
  }
  return value;
}
