#include <core/audio/effects/EqGainFilter.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <sstream>

namespace {

constexpr const char* kGainKey = "gain";
constexpr const char* kQKey = "q";

std::string ShelfDescription(const EqGainFilter& filter) {
  std::ostringstream text;
  text << filter.GetFilterType() << ", Frequency: " << filter.GetAnchorFrequency() << " Hz (Gain: " << filter.GetGain()
       << " dB)";
  return text.str();
}

}  // namespace

EqGainFilter::EqGainFilter(double anchorFrequencyHz) : EqFilter(anchorFrequencyHz) {}

void EqGainFilter::SetGain(double gainDb) {
  if (Differs(gainDb, mGainDb)) {
    mGainDb = gainDb;
    Update();
  }
}

void EqGainFilter::AppendOwnValues(ZqKeyValueList& list) const { list.Add(ZqKeyValuePair(kGainKey, ZqValue(mGainDb))); }

void EqGainFilter::ReadOwnValues(const ZqKeyValueList& list) { SetGain(list.Get(kGainKey).ConvertToDouble()); }

EqPeakFilter::EqPeakFilter(double anchorFrequencyHz) : EqGainFilter(anchorFrequencyHz) {}

void EqPeakFilter::SetQ(double q) {
  if (Differs(q, mQ)) {
    mQ = q;
    Update();
  }
}

std::string EqPeakFilter::GetDescription() const {
  std::ostringstream text;
  text << GetFilterType() << ", Frequency: " << GetAnchorFrequency() << " Hz (Gain: " << GetGain() << " dB, Q: " << mQ
       << ")";
  return text.str();
}

void EqPeakFilter::AppendOwnValues(ZqKeyValueList& list) const {
  EqGainFilter::AppendOwnValues(list);
  list.Add(ZqKeyValuePair(kQKey, ZqValue(mQ)));
}

void EqPeakFilter::ReadOwnValues(const ZqKeyValueList& list) {
  EqGainFilter::ReadOwnValues(list);
  SetQ(list.Get(kQKey).ConvertToDouble());
}

std::string EqHighShelfFilter::GetDescription() const { return ShelfDescription(*this); }

std::string EqLowShelfFilter::GetDescription() const { return ShelfDescription(*this); }
