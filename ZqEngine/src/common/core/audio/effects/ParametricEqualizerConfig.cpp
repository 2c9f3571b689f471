/*
 * Holds the settings of an equaliser, one highpass, one lowpass and a sorted list of passband
 * filters, and tells listeners when they change. Each filter gets a reference back to its
 * configuration. Loading and copying go through the same setters and add or remove calls as single
 * edits, so listeners hear of them step by step. The sorted passband makes the serialised list,
 * and the hash taken from it, independent of the order in which filters were added. Objects are
 * made through Create, since the signals need an owning shared_ptr.
 */
#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/error/ZqException.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kFormatVersionKey = "formatVersion";
constexpr const char* kEnabledKey = "enabled";
constexpr const char* kLowpassKey = "lowpassFilter";
constexpr const char* kHighpassKey = "highpassFilter";
constexpr const char* kPassbandKey = "passbandFilters";

constexpr double kDefaultHighpassCutoffHz = 355.0;
constexpr double kDefaultLowpassCutoffHz = 2840.0;

// Anchor frequencies in a total order: a NaN anchor after every number.
bool AnchorLess(double a, double b) {
  // Sorting needs a strict weak order. With a plain < a NaN would be equivalent to every number,
  // although the numbers differ among themselves. Here 100 < NaN is true, NaN < 100 is false, and
  // two NaNs are equivalent.
  if (std::isnan(a) || std::isnan(b)) {
    return !std::isnan(a) && std::isnan(b);
  }
  return a < b;
}

}  // namespace

struct ParametricEqualizerConfig::Signals {
  ZqSignal<ConfigChangedSignature> configChanged;
  ZqSignal<void(bool)> eqEnabledChanged;
  ZqSignal<void(std::shared_ptr<EqFilter>)> filterAdded;
  ZqSignal<void(std::shared_ptr<EqFilter>)> filterRemoved;
};

ParametricEqualizerConfig::ParametricEqualizerConfig(Passkey) : mSignals(std::make_unique<Signals>()) {}

// Defaulted here, where Signals is a complete type, as the unique_ptr must be able to delete it.
ParametricEqualizerConfig::~ParametricEqualizerConfig() = default;

std::shared_ptr<ParametricEqualizerConfig> ParametricEqualizerConfig::Create() {
  auto config = std::make_shared<ParametricEqualizerConfig>(Passkey{});
  // A second step after construction: shared_from_this does not work inside the constructor, so
  // the owning pointer is passed in for the filters.
  config->Init(config);
  return config;
}

std::shared_ptr<ParametricEqualizerConfig> ParametricEqualizerConfig::Create(const ZqKeyValueList& list) {
  auto config = Create();
  config->FromList(list);
  return config;
}

void ParametricEqualizerConfig::Init(const std::shared_ptr<ParametricEqualizerConfig>& self) {
  // The filters are made at their anchors: the cut-offs follow from the six sections.
  mHighpass = std::make_shared<EqHighpassFilter>(0.0);
  // The highpass anchor is its cut-off times the shift factor, the lowpass anchor its cut-off
  // divided by it.
  mHighpass->SetAnchorFrequency(kDefaultHighpassCutoffHz * mHighpass->FrequencyShiftFactor(2, 6));
  mLowpass = std::make_shared<EqLowpassFilter>(0.0);
  mLowpass->SetAnchorFrequency(kDefaultLowpassCutoffHz / mLowpass->FrequencyShiftFactor(2, 6));
  mHighpass->SetConfig(self);
  mLowpass->SetConfig(self);
}

std::shared_ptr<ParametricEqualizerConfig> ParametricEqualizerConfig::Clone() const {
  auto clone = Create();
  // Copy adds clones of the passband filters, so the two configurations share no filter object.
  clone->Copy(shared_from_this());
  return clone;
}

void ParametricEqualizerConfig::SetEnabled(bool enabled) {
  // Setting the present value again emits nothing. On a real change the specific signal comes
  // before the general one.
  if (enabled == mEnabled) {
    return;
  }
  mEnabled = enabled;
  mSignals->eqEnabledChanged(enabled);
  mSignals->configChanged(shared_from_this());
}

// Announces the change without sorting the passband again; sorting happens in AddPassbandFilter
// and Copy.
void ParametricEqualizerConfig::EqFilterChanged() { mSignals->configChanged(shared_from_this()); }

ParametricEqualizerConfig::FilterList ParametricEqualizerConfig::CopyPassbandFilters() const {
  FilterList clones;
  for (const auto& filter : mPassband) {
    clones.push_back(filter->Clone());
  }
  return clones;
}

void ParametricEqualizerConfig::SortPassband() {
  struct Keyed {
    double anchor;
    std::string hash;
    std::shared_ptr<EqFilter> filter;
  };
  // Anchor and hash are read once per filter here, so the comparisons need not serialise and hash
  // again. Anchors 1000, 250, 1000 come out as 250 and then the two at 1000, ordered by hash.
  std::vector<Keyed> keyed;
  for (auto& filter : mPassband) {
    keyed.push_back({filter->GetAnchorFrequency(), filter->GetHashValue()->HexValue(), filter});
  }
  // The hexadecimal texts of two digests compare as their bytes do.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (AnchorLess(a.anchor, b.anchor)) return true;
    if (AnchorLess(b.anchor, a.anchor)) return false;
    return a.hash < b.hash;
  });
  for (size_t i = 0; i < keyed.size(); ++i) {
    mPassband[i] = std::move(keyed[i].filter);
  }
}

void ParametricEqualizerConfig::AddPassbandFilter(std::shared_ptr<EqFilter> filter) {
  auto self = shared_from_this();
  filter->SetConfig(self);
  mPassband.push_back(filter);
  // Sorted before the signals, so a listener that reads the list finds the new filter in its final
  // place. The filter must not be null.
  SortPassband();
  mSignals->filterAdded(filter);
  mSignals->configChanged(self);
}

void ParametricEqualizerConfig::RemovePassbandFilter(std::shared_ptr<EqFilter> filter) {
  // Found by pointer, not by content: an equal clone of a filter in the list counts as missing and
  // throws.
  const auto found = std::find(mPassband.begin(), mPassband.end(), filter);
  if (found == mPassband.end()) {
    throw ZqException(
        ZqErrorKind::NotFound,
        "void ParametricEqualizerConfig::RemovePassbandFilter(std::shared_ptr<EqFilter>) Tried to remove non-existing "
        "filter.");
  }
  filter->SetConfig(nullptr);
  // The by-value parameter keeps the filter alive past the erase, so listeners still receive a
  // valid object.
  mPassband.erase(found);
  mSignals->filterRemoved(filter);
  mSignals->configChanged(shared_from_this());
}

void ParametricEqualizerConfig::RemoveAllPassbandFilters() {
  // A copy, because each removal erases from mPassband and would invalidate the loop's iterators.
  // Three filters give three filterRemoved and three configChanged signals.
  const FilterList filters = mPassband;
  for (const auto& filter : filters) {
    RemovePassbandFilter(filter);
  }
}

// GetHashValue hashes the JSON of this list, so a change to the keys or values written here
// changes the hashes too. FromList reads the same keys.
ZqKeyValueList ParametricEqualizerConfig::AsList() const {
  ZqValueList passband;
  for (const auto& filter : mPassband) {
    passband.push_back(ZqValue(filter->AsList()));
  }
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair(kFormatVersionKey, ZqValue(std::string(kFormatVersion))));
  list.Add(ZqKeyValuePair(kEnabledKey, ZqValue(mEnabled)));
  list.Add(ZqKeyValuePair(kLowpassKey, ZqValue(mLowpass->AsList())));
  list.Add(ZqKeyValuePair(kHighpassKey, ZqValue(mHighpass->AsList())));
  list.Add(ZqKeyValuePair(kPassbandKey, ZqValue(std::move(passband))));
  return list;
}

void ParametricEqualizerConfig::FromList(const ZqKeyValueList& list) {
  const ZqValue& version = list.Get(kFormatVersionKey);
  // Checked before anything is modified: an unsupported version leaves the configuration as it
  // was.
  if (version.GetValueType() != ZqValue::ZqValueType::String || version.GetString() != kFormatVersion) {
    throw std::invalid_argument(
        "void ParametricEqualizerConfig::FromList(const ZqKeyValueList &)Unsupported format version " +
        version.ConvertToString());
  }
  SetEnabled(list.Get(kEnabledKey).ConvertToBoolean());
  mHighpass->FromList(list.Get(kHighpassKey).GetKeyValueList());
  mLowpass->FromList(list.Get(kLowpassKey).GetKeyValueList());
  // Read before the old filters are removed, so they are still in place if reading this entry
  // throws.
  const ZqValueList passband = list.Get(kPassbandKey).GetValueList();
  RemoveAllPassbandFilters();
  for (const ZqValue& entry : passband) {
    AddPassbandFilter(EqFilter::CreateFromList(entry.GetKeyValueList()));
  }
}

// Takes over the other configuration's settings while reusing as many of its own filter objects as
// it can, so connections to those filters stay in use. Filters are paired by type in order of
// anchor. Own peaks at 200 and 1000 against peaks at 300, 900 and 4000: 200 takes 300, 1000 takes
// 900, and a clone of 4000 is added. A null or identical source does nothing.
void ParametricEqualizerConfig::Copy(std::shared_ptr<const ParametricEqualizerConfig> other) {
  if (!other || other.get() == this) {
    return;
  }
  SetEnabled(other->mEnabled);
  mHighpass->CopyFilter(other->mHighpass);
  mLowpass->CopyFilter(other->mLowpass);

  FilterSet own = ConvertFilterListToSet(mPassband);
  // Clones, since whatever is left over here is added to this configuration.
  FilterSet theirs = ConvertFilterListToSet(other->CopyPassbandFilters());
  const auto ownGroups = GroupFiltersByTypeAndSortOnFrequency(own);
  const auto theirGroups = GroupFiltersByTypeAndSortOnFrequency(theirs);
  for (const auto& [type, clones] : theirGroups) {
    const auto mine = ownGroups.find(type);
    if (mine == ownGroups.end()) {
      // No own filter of this type: its clones stay in theirs and are added below. Own types that
      // the source lacks stay in own and are removed.
      continue;
    }
    const size_t pairs = std::min(clones.size(), mine->second.size());
    for (size_t i = 0; i < pairs; ++i) {
      const auto& ownFilter = mine->second[i];
      if (!ownFilter->EqualsFilter(clones[i])) {
        ownFilter->CopyFilter(clones[i]);
      }
      own.erase(ownFilter);
      theirs.erase(clones[i]);
    }
  }
  // The copied anchors may have put the list out of order, and no add that would sort it need
  // follow.
  SortPassband();
  for (const auto& surplus : own) {
    RemovePassbandFilter(surplus);
  }
  for (const auto& missing : theirs) {
    AddPassbandFilter(missing);
  }
}

std::shared_ptr<ZqCryptoValue> ParametricEqualizerConfig::GetHashValue() const {
  return ZqCryptoUtils::CalculateSHA1(ZqValue(AsList()).ToJson(false));
}

std::string ParametricEqualizerConfig::GetDescription() const {
  if (!mEnabled) {
    return "Eq disabled";
  }
  // Remains empty when the equaliser is enabled but none of its filters is.
  std::string text;
  const auto add = [&text](const EqFilter& filter) {
    if (filter.IsEnabled()) {
      text += (text.empty() ? "" : "; ") + filter.GetDescription();
    }
  };
  add(*mLowpass);
  add(*mHighpass);
  for (const auto& filter : mPassband) {
    add(*filter);
  }
  return text;
}

// The caller has to keep the returned connection for as long as the slot should be called.
ZqScopedConnection ParametricEqualizerConfig::ConnectToConfigChangedSignal(std::function<ConfigChangedSignature> slot) {
  return ZqScopedConnection::Create(mSignals->configChanged.connect(std::move(slot)));
}

ZqScopedConnection ParametricEqualizerConfig::ConnectToEqEnabledChangedSignal(std::function<void(bool)> slot) {
  return ZqScopedConnection::Create(mSignals->eqEnabledChanged.connect(std::move(slot)));
}

ZqScopedConnection ParametricEqualizerConfig::ConnectToFilterAddedSignal(
    std::function<void(std::shared_ptr<EqFilter>)> slot) {
  return ZqScopedConnection::Create(mSignals->filterAdded.connect(std::move(slot)));
}

ZqScopedConnection ParametricEqualizerConfig::ConnectToFilterRemovedSignal(
    std::function<void(std::shared_ptr<EqFilter>)> slot) {
  return ZqScopedConnection::Create(mSignals->filterRemoved.connect(std::move(slot)));
}

ParametricEqualizerConfig::FilterSet ParametricEqualizerConfig::ConvertFilterListToSet(const FilterList& filters) {
  return FilterSet(filters.begin(), filters.end());
}

std::map<std::string, ParametricEqualizerConfig::FilterList>
ParametricEqualizerConfig::GroupFiltersByTypeAndSortOnFrequency(const FilterSet& filters) {
  std::map<std::string, FilterList> groups;
  for (const auto& filter : filters) {
    FilterList& group = groups[filter->GetFilterType()];
    // After every filter of the group that does not lie above it.
    const auto position = std::upper_bound(group.begin(), group.end(), filter, [](const auto& a, const auto& b) {
      return AnchorLess(a->GetAnchorFrequency(), b->GetAnchorFrequency());
    });
    // Inserting at the upper bound keeps the group sorted at each step: 500 put into 200, 500, 900
    // goes behind the first 500. Copy relies on this order when it pairs filters by index.
    group.insert(position, filter);
  }
  return groups;
}
