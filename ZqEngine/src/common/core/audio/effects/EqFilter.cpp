#include <core/audio/effects/EqFilter.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/error/ZqException.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kFilterTypeKey = "filterType";
constexpr const char* kEqFilterEnabledKey = "enabled";
constexpr const char* kAnchorFrequencyKey = "anchorFrequency";

}  // namespace

struct EqFilter::Signal {
  ZqSignal<FilterChangedSignature> changed;
};

EqFilter::EqFilter(double anchorFrequencyHz)
    : mAnchorFrequencyHz(anchorFrequencyHz), mSignal(std::make_unique<Signal>()) {}

EqFilter::~EqFilter() = default;

void EqFilter::SetAnchorFrequency(double frequencyHz) {
  if (Differs(frequencyHz, mAnchorFrequencyHz)) {
    mAnchorFrequencyHz = frequencyHz;
    Update();
  }
}

void EqFilter::SetEnabled(bool enabled) {
  if (enabled != mEnabled) {
    mEnabled = enabled;
    Update();
  }
}

void EqFilter::SetConfig(std::shared_ptr<ParametricEqualizerConfig> config) { mConfig = config; }

void EqFilter::Update() {
  mSignal->changed(*this);
  if (const auto config = mConfig.lock()) {
    config->EqFilterChanged();
  }
}

ZqConnection EqFilter::ConnectToFilterChangedSignal(std::function<FilterChangedSignature> slot) {
  return ZqConnection(mSignal->changed.connect(std::move(slot)));
}

bool EqFilter::EqualsFilter(std::shared_ptr<const EqFilter> other) const {
  return other && AsList() == other->AsList();
}

void EqFilter::CopyFilter(std::shared_ptr<const EqFilter> other) { FromList(other->AsList()); }

std::shared_ptr<EqFilter> EqFilter::Clone() const { return CreateFromList(AsList()); }

ZqKeyValueList EqFilter::AsList() const {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair(kFilterTypeKey, ZqValue(std::string(GetFilterType()))));
  list.Add(ZqKeyValuePair(kEqFilterEnabledKey, ZqValue(mEnabled)));
  list.Add(ZqKeyValuePair(kAnchorFrequencyKey, ZqValue(mAnchorFrequencyHz)));
  AppendOwnValues(list);
  return list;
}

void EqFilter::FromList(const ZqKeyValueList& list) {
  const std::string& type = list.Get(kFilterTypeKey).GetString();
  if (type != GetFilterType()) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "virtual void EqFilter::FromList(const ZqKeyValueList &) Filter type assertion failed: " + type +
                          " != " + GetFilterType());
  }
  SetEnabled(list.Get(kEqFilterEnabledKey).ConvertToBoolean());
  SetAnchorFrequency(list.Get(kAnchorFrequencyKey).ConvertToDouble());
  ReadOwnValues(list);
}

void EqFilter::AppendOwnValues(ZqKeyValueList&) const {}

void EqFilter::ReadOwnValues(const ZqKeyValueList&) {}

std::shared_ptr<ZqCryptoValue> EqFilter::GetHashValue() const {
  return ZqCryptoUtils::CalculateSHA1(ZqValue(AsList()).ToJson(false));
}

std::shared_ptr<EqFilter> EqFilter::CreateFromList(const ZqKeyValueList& list) {
  const std::string& type = list.Get(kFilterTypeKey).GetString();
  std::shared_ptr<EqFilter> filter;
  if (type == "EqPeakFilter") {
    filter = std::make_shared<EqPeakFilter>(-1.0);
  } else if (type == "EqLowpassFilter") {
    filter = std::make_shared<EqLowpassFilter>(-1.0);
  } else if (type == "EqHighpassFilter") {
    filter = std::make_shared<EqHighpassFilter>(-1.0);
  } else if (type == "EqLowShelfFilter") {
    filter = std::make_shared<EqLowShelfFilter>(-1.0);
  } else if (type == "EqHighShelfFilter") {
    filter = std::make_shared<EqHighShelfFilter>(-1.0);
  } else {
    throw ZqException(
        ZqErrorKind::InvalidInput,
        "static std::shared_ptr<EqFilter> EqFilter::CreateFromList(const ZqKeyValueList &) Unknown filter type: " +
            type);
  }
  filter->FromList(list);
  return filter;
}
