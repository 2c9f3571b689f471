#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

const char* const kFormatVersionKey = "formatVersion";
const char* const kEnabledKey = "enabled";
const char* const kHighpassKey = "highpassFilter";
const char* const kLowpassKey = "lowpassFilter";
const char* const kPassbandKey = "passbandFilters";
const char* const kFrequencyKey = "frequency";
const char* const kGainKey = "gainInDb";
const char* const kQKey = "q";

void CopyFilter(EqFilter& to, const EqFilter& from) {
  to.SetFrequencyHz(from.GetFrequencyHz());
  to.SetEnabled(from.IsEnabled());
}

ZqKeyValueList FilterAsList(const EqFilter& filter) {
  return ZqKeyValueList{{kEnabledKey, ZqValue(filter.IsEnabled())}, {kFrequencyKey, ZqValue(filter.GetFrequencyHz())}};
}

void ReadFilter(const ZqKeyValueList& list, EqFilter& filter) {
  filter.SetEnabled(list.Get(kEnabledKey).ConvertToBoolean());
  filter.SetFrequencyHz(list.Get(kFrequencyKey).ConvertToDouble());
}

}  // namespace

// Owned by one configuration only; the filters reach it through a weak reference, so a filter
// that outlives its configuration notifies nobody.
struct ParametricEqualizerConfig::Notifier {
  explicit Notifier(ParametricEqualizerConfig* ownerConfig) : owner(ownerConfig) {}

  void Fire() {
    if (auto config = owner->weak_from_this().lock()) {
      changed(config);
    }
  }

  ParametricEqualizerConfig* owner;
  ZqSignal<ConfigChangedSignature> changed;
};

ParametricEqualizerConfig::ParametricEqualizerConfig()
    : mNotifier(std::make_shared<Notifier>(this)),
      mHighpass(std::make_shared<EqFilter>(20.0)),
      mLowpass(std::make_shared<EqFilter>(20000.0)) {
  const std::weak_ptr<Notifier> notifier = mNotifier;
  const auto fire = [notifier] {
    if (auto target = notifier.lock()) {
      target->Fire();
    }
  };
  mHighpass->SetChangeNotifier(fire);
  mLowpass->SetChangeNotifier(fire);
}

ParametricEqualizerConfig::~ParametricEqualizerConfig() = default;

std::shared_ptr<ParametricEqualizerConfig> ParametricEqualizerConfig::Create() {
  auto config = std::make_shared<ParametricEqualizerConfig>();
  config->mHighpass->SetFrequencyHz(355.0);
  config->mHighpass->SetEnabled(true);
  config->mLowpass->SetFrequencyHz(2840.0);
  config->mLowpass->SetEnabled(true);
  return config;
}

void ParametricEqualizerConfig::FireChanged() { mNotifier->Fire(); }

ZqScopedConnection ParametricEqualizerConfig::ConnectToConfigChangedSignal(std::function<ConfigChangedSignature> slot) {
  return ZqScopedConnection(ZqConnection(mNotifier->changed.connect(std::move(slot))));
}

std::shared_ptr<ParametricEqualizerConfig> ParametricEqualizerConfig::Create(const ZqKeyValueList& list) {
  const long long version = list.Get(kFormatVersionKey).ConvertToInt();
  if (version != kFormatVersion) {
    throw std::invalid_argument(
        "static std::shared_ptr<ParametricEqualizerConfig> ParametricEqualizerConfig::Create(const ZqKeyValueList &) "
        "Unsupported format version " +
        std::to_string(version));
  }
  auto config = std::make_shared<ParametricEqualizerConfig>();
  config->mEnabled = list.Get(kEnabledKey).ConvertToBoolean();
  ReadFilter(list.Get(kHighpassKey).GetKeyValueList(), *config->mHighpass);
  ReadFilter(list.Get(kLowpassKey).GetKeyValueList(), *config->mLowpass);
  for (const ZqValue& value : list.Get(kPassbandKey).GetValueList()) {
    const ZqKeyValueList& entry = value.GetKeyValueList();
    config->mPassband.push_back(
        PassbandFilter{entry.Get(kEnabledKey).ConvertToBoolean(), entry.Get(kFrequencyKey).ConvertToDouble(),
                       entry.Get(kGainKey).ConvertToDouble(), entry.Get(kQKey).ConvertToDouble()});
  }
  return config;
}

std::shared_ptr<ParametricEqualizerConfig> ParametricEqualizerConfig::Clone() const {
  auto clone = std::make_shared<ParametricEqualizerConfig>();
  clone->CopyFrom(*this);
  return clone;
}

void ParametricEqualizerConfig::Copy(std::shared_ptr<const ParametricEqualizerConfig> other) {
  if (!other || other.get() == this) {
    return;
  }
  // The filters tell their own changes; the rest fires once when it changed.
  const bool restChanged = mEnabled != other->mEnabled || mPassband != other->mPassband;
  CopyFrom(*other);
  if (restChanged) {
    FireChanged();
  }
}

void ParametricEqualizerConfig::CopyFrom(const ParametricEqualizerConfig& other) {
  mEnabled = other.mEnabled;
  CopyFilter(*mHighpass, *other.mHighpass);
  CopyFilter(*mLowpass, *other.mLowpass);
  mPassband = other.mPassband;
}

ZqKeyValueList ParametricEqualizerConfig::AsList() const {
  ZqValueList passband;
  for (const PassbandFilter& filter : mPassband) {
    passband.push_back(ZqValue(ZqKeyValueList{{kEnabledKey, ZqValue(filter.enabled)},
                                              {kFrequencyKey, ZqValue(filter.frequencyHz)},
                                              {kGainKey, ZqValue(filter.gainDb)},
                                              {kQKey, ZqValue(filter.q)}}));
  }
  return ZqKeyValueList{{kFormatVersionKey, ZqValue(kFormatVersion)},
                        {kEnabledKey, ZqValue(mEnabled)},
                        {kHighpassKey, ZqValue(FilterAsList(*mHighpass))},
                        {kLowpassKey, ZqValue(FilterAsList(*mLowpass))},
                        {kPassbandKey, ZqValue(std::move(passband))}};
}

std::string ParametricEqualizerConfig::GetDescription() const {
  if (!mEnabled) {
    return "Equalizer off";
  }
  std::ostringstream text;
  const auto describe = [&text](const EqFilter& filter) {
    if (filter.IsEnabled()) {
      text << filter.GetFrequencyHz() << " Hz";
    } else {
      text << "off";
    }
  };
  text << "Equalizer: high-pass ";
  describe(*mHighpass);
  text << ", low-pass ";
  describe(*mLowpass);
  text << ", " << mPassband.size() << " passband filters";
  return text.str();
}

std::shared_ptr<ZqCryptoValue> ParametricEqualizerConfig::GetHashValue() const {
  return ZqCryptoUtils::CalculateSHA1(ZqValue(AsList()).ToJson(false));
}
