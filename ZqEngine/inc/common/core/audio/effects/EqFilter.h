#pragma once

#include <zqf/signal/ZqConnection.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

class ParametricEqualizerConfig;
class ZqCryptoValue;
class ZqKeyValueList;

// One filter of the parametric equaliser: its switch and its anchor frequency in hertz (the
// centre of a peak, the transition of a shelf, the corner of each section of a cut-off filter).
// A passive model: it stores values and reports each change; the equaliser effect follows.
//
// Change notification: every setter compares first (doubles count as equal unless one is less
// than the other) and on an effective change calls Update(), which fires the filter-changed
// signal and then tells the owning configuration, if it still exists. No lock: a filter is
// changed from one thread at a time, and slots run synchronously on that thread.
//
// Key-value form: "filterType" (the type name), "enabled", "anchorFrequency", then the type's
// own keys ("cascadingFactor"; "gain"; "gain" and "q").
class EqFilter {
 public:
  using FilterChangedSignature = void(const EqFilter&);

  // The codes of GetFrequencyBehaviour.
  static constexpr int kHighShelfBehaviour = 0;
  static constexpr int kLowShelfBehaviour = 1;
  static constexpr int kPeakBehaviour = 2;
  static constexpr int kCutoffBehaviour = 3;

  // Enabled, at the anchor frequency.
  explicit EqFilter(double anchorFrequencyHz);
  virtual ~EqFilter();
  EqFilter(const EqFilter&) = delete;
  EqFilter& operator=(const EqFilter&) = delete;

  virtual std::string GetDescription() const = 0;
  virtual double GetAnchorFrequency() const { return mAnchorFrequencyHz; }
  virtual void SetAnchorFrequency(double frequencyHz);
  // (lowest, highest) in hertz, for the editor; no setter clamps to it.
  virtual std::pair<double, double> GetAnchorFrequencyRange() const = 0;
  virtual bool IsEnabled() const { return mEnabled; }
  virtual void SetEnabled(bool enabled);
  virtual double GetHighFrequencyAsymptoteDbOffset() const = 0;
  virtual double GetHighFrequencyAsymptoteSlopeInDbPerDecade() const = 0;
  virtual double GetLowFrequencyAsymptoteDbOffset() const = 0;
  virtual double GetLowFrequencyAsymptoteSlopeInDbPerDecade() const = 0;
  virtual int GetFrequencyBehaviour() const = 0;
  virtual const char* GetFilterType() const = 0;
  // True when both key-value forms are equal.
  virtual bool EqualsFilter(std::shared_ptr<const EqFilter> other) const;
  // FromList with the other filter's key-value form; it must be of the same type.
  virtual void CopyFilter(std::shared_ptr<const EqFilter> other);
  // A new filter of the same type and values, linked to no configuration, without connections.
  virtual std::shared_ptr<EqFilter> Clone() const;
  virtual ZqKeyValueList AsList() const;
  // Field by field, each effective change calling Update(): "enabled", "anchorFrequency", then
  // the type's own keys. Throws ZqException (InvalidInput) "virtual void EqFilter::FromList(const
  // ZqKeyValueList &) Filter type assertion failed: <read> != <own type>" for another type, the
  // list's invalid-key error for a missing key and the value's error for a value of another
  // kind; nothing is rolled back.
  virtual void FromList(const ZqKeyValueList& list);
  // The SHA-1 digest of the key-value form written as JSON; a new object on each call.
  virtual std::shared_ptr<ZqCryptoValue> GetHashValue() const;

  // Links the filter to a configuration (weakly; an empty pointer unlinks it); fires nothing.
  void SetConfig(std::shared_ptr<ParametricEqualizerConfig> config);
  // The filter-changed signal, then the owning configuration's EqFilterChanged().
  void Update();
  // The connection does not end by itself.
  ZqConnection ConnectToFilterChangedSignal(std::function<FilterChangedSignature> slot);

  // A new filter of the list's "filterType", read from the list. Throws ZqException (InvalidInput)
  // "static std::shared_ptr<EqFilter> EqFilter::CreateFromList(const ZqKeyValueList &) Unknown
  // filter type: <type>" for an unknown type, and the errors of FromList.
  static std::shared_ptr<EqFilter> CreateFromList(const ZqKeyValueList& list);

 protected:
  // The type's own keys after the common ones, and the reverse.
  virtual void AppendOwnValues(ZqKeyValueList& list) const;
  virtual void ReadOwnValues(const ZqKeyValueList& list);
  // Whether two doubles differ: one is less or greater than the other.
  static bool Differs(double a, double b) { return a < b || a > b; }

 private:
  struct Signal;

  std::weak_ptr<ParametricEqualizerConfig> mConfig;
  bool mEnabled = true;
  double mAnchorFrequencyHz;
  std::unique_ptr<Signal> mSignal;
};
