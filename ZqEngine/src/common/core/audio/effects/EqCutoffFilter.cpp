#include <core/audio/effects/EqCutoffFilter.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>

namespace {

constexpr const char* kCascadingFactorKey = "cascadingFactor";

}  // namespace

EqCutoffFilter::EqCutoffFilter(double anchorFrequencyHz) : EqFilter(anchorFrequencyHz) {}

void EqCutoffFilter::SetCascadingFactor(int factor) {
  if (factor != mCascadingFactor) {
    mCascadingFactor = factor;
    Update();
  }
}

double EqCutoffFilter::FrequencyShiftFactor(int order, int sections) const {
  return std::pow(std::pow(2.0, 1.0 / sections) - 1.0, 0.5 / order);
}

std::string EqCutoffFilter::CutoffDescription(double slopeDbPerDecade) const {
  std::ostringstream text;
  text << GetFilterType() << ", Cutoff: " << GetCutoffFrequency() << " Hz (" << slopeDbPerDecade << " dB/decade)";
  return text.str();
}

void EqCutoffFilter::AppendOwnValues(ZqKeyValueList& list) const {
  list.Add(ZqKeyValuePair(kCascadingFactorKey, ZqValue(mCascadingFactor)));
}

void EqCutoffFilter::ReadOwnValues(const ZqKeyValueList& list) {
  const long long factor = list.Get(kCascadingFactorKey).ConvertToInt();
  SetCascadingFactor(static_cast<int>(std::clamp<long long>(factor, INT_MIN, INT_MAX)));
}

std::string EqHighpassFilter::GetDescription() const {
  return CutoffDescription(GetLowFrequencyAsymptoteSlopeInDbPerDecade());
}

double EqHighpassFilter::GetCutoffFrequency() const { return GetAnchorFrequency() / ShiftFactor(); }

void EqHighpassFilter::SetCutoffFrequency(double frequencyHz) { SetAnchorFrequency(frequencyHz * ShiftFactor()); }

std::string EqLowpassFilter::GetDescription() const {
  return CutoffDescription(GetHighFrequencyAsymptoteSlopeInDbPerDecade());
}

double EqLowpassFilter::GetCutoffFrequency() const { return GetAnchorFrequency() * ShiftFactor(); }

void EqLowpassFilter::SetCutoffFrequency(double frequencyHz) { SetAnchorFrequency(frequencyHz / ShiftFactor()); }
