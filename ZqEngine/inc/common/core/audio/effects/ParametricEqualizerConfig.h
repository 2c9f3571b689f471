#pragma once

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqFilter.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class ZqCryptoValue;
class ZqKeyValueList;

// The settings of the parametric equaliser: its on/off switch, a high-pass and a low-pass
// filter that always exist, and an open list of passband filters (peaks and shelves), kept in
// ascending order of anchor frequency (filters at the same frequency by their hashes). A
// passive model: it stores values, converts itself to and from its key-value form, hashes and
// describes itself, and reports every change through signals; the equaliser effect follows.
//
// Key-value form, keys in this order: "formatVersion" ("1.0"), "enabled", "lowpassFilter",
// "highpassFilter" (each filter's own form, see EqFilter), "passbandFilters" (a list of them).
//
// A configuration exists only inside the shared pointer Create makes. No lock: it and its
// filters are changed from one thread at a time; every signal calls its slots synchronously on
// the changing thread before the change returns. The filters refer to their configuration
// weakly: a filter that outlives it reports to nobody.
class ParametricEqualizerConfig : public std::enable_shared_from_this<ParametricEqualizerConfig> {
  struct Passkey {};

 public:
  using FilterList = std::vector<std::shared_ptr<EqFilter>>;
  // Ordered by object identity.
  using FilterSet = std::set<std::shared_ptr<EqFilter>>;
  using ConfigChangedSignature = void(std::shared_ptr<ParametricEqualizerConfig>);

  static constexpr const char* kFormatVersion = "1.0";

  // Enabled; high-pass and low-pass of six sections with their cut-offs at 355 Hz and 2840 Hz
  // (anchors about 210.005 Hz and 4800.85 Hz), both enabled; no passband filters.
  static std::shared_ptr<ParametricEqualizerConfig> Create();
  // Create(), then FromList(list).
  static std::shared_ptr<ParametricEqualizerConfig> Create(const ZqKeyValueList& list);

  explicit ParametricEqualizerConfig(Passkey);
  ~ParametricEqualizerConfig();
  ParametricEqualizerConfig(const ParametricEqualizerConfig&) = delete;
  ParametricEqualizerConfig& operator=(const ParametricEqualizerConfig&) = delete;

  // A new configuration of equal values with filter objects of its own.
  std::shared_ptr<ParametricEqualizerConfig> Clone() const;
  // Makes this configuration equal in value to other, keeping as many of its own filter
  // objects as it can: passband filters of one type are paired by rank of anchor frequency and
  // take the other's values; surplus ones are removed, missing ones added as clones. A copy
  // from an equal configuration fires nothing.
  void Copy(std::shared_ptr<const ParametricEqualizerConfig> other);

  ZqKeyValueList AsList() const;
  // In this order: "formatVersion" must be "1.0" (else std::invalid_argument "void
  // ParametricEqualizerConfig::FromList(const ZqKeyValueList &)Unsupported format version
  // <read>"); the switch; the high-pass, then the low-pass filter; then every passband filter is
  // replaced by a new one made from the list. Missing keys fail with the list's error; nothing
  // is rolled back.
  void FromList(const ZqKeyValueList& list);

  bool IsEnabled() const { return mEnabled; }
  // On a change fires EQ-enabled-changed, then config-changed.
  void SetEnabled(bool enabled);

  std::shared_ptr<EqHighpassFilter> GetHighpassFilter() { return mHighpass; }
  std::shared_ptr<const EqHighpassFilter> GetHighpassFilter() const { return mHighpass; }
  std::shared_ptr<EqLowpassFilter> GetLowpassFilter() { return mLowpass; }
  std::shared_ptr<const EqLowpassFilter> GetLowpassFilter() const { return mLowpass; }
  // The passband filter objects themselves, in list order.
  FilterList GetPassbandFilters() const { return mPassband; }
  // Clones of them, in list order.
  FilterList CopyPassbandFilters() const;
  // Links the filter here, appends it and sorts the list, then fires filter-added and
  // config-changed.
  void AddPassbandFilter(std::shared_ptr<EqFilter> filter);
  // Unlinks the filter and removes this very object from the list, then fires filter-removed
  // and config-changed. Throws ZqException (NotFound) "void
  // ParametricEqualizerConfig::RemovePassbandFilter(std::shared_ptr<EqFilter>) Tried to remove
  // non-existing filter." for an object that is not in the list (one equal in value is not).
  void RemovePassbandFilter(std::shared_ptr<EqFilter> filter);
  void RemoveAllPassbandFilters();
  // Fires config-changed; the filters call it after each change of theirs.
  void EqFilterChanged();

  // The SHA-1 digest of the key-value form written as JSON; equal forms, equal hashes.
  std::shared_ptr<ZqCryptoValue> GetHashValue() const;
  // "Eq disabled", or the descriptions of the enabled filters (low-pass, high-pass, then the
  // passband filters in order) joined by "; ".
  std::string GetDescription() const;

  ZqScopedConnection ConnectToConfigChangedSignal(std::function<ConfigChangedSignature> slot);
  ZqScopedConnection ConnectToEqEnabledChangedSignal(std::function<void(bool)> slot);
  ZqScopedConnection ConnectToFilterAddedSignal(std::function<void(std::shared_ptr<EqFilter>)> slot);
  ZqScopedConnection ConnectToFilterRemovedSignal(std::function<void(std::shared_ptr<EqFilter>)> slot);

  static FilterSet ConvertFilterListToSet(const FilterList& filters);
  // Type name -> the filters of that type in ascending anchor frequency (one at the same
  // frequency as another already in the group after it).
  static std::map<std::string, FilterList> GroupFiltersByTypeAndSortOnFrequency(const FilterSet& filters);

 private:
  struct Signals;

  void Init(const std::shared_ptr<ParametricEqualizerConfig>& self);
  void SortPassband();

  std::unique_ptr<Signals> mSignals;
  std::shared_ptr<EqHighpassFilter> mHighpass;
  std::shared_ptr<EqLowpassFilter> mLowpass;
  FilterList mPassband;
  bool mEnabled = true;
};
