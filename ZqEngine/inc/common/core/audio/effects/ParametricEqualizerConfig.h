#pragma once

#include <core/audio/effects/EqFilter.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZqCryptoValue;
class ZqKeyValueList;

// The settings of the parametric equaliser: its switch, its high-pass and low-pass filters and
// its passband (peak) filters.
//
// Key-value form (formatVersion 1):
//   "formatVersion": 1, "enabled": bool,
//   "highpassFilter": {"enabled": bool, "frequency": hertz},
//   "lowpassFilter":  {"enabled": bool, "frequency": hertz},
//   "passbandFilters": [{"enabled": bool, "frequency": hertz, "gainInDb": dB, "q": quality}, ...]
//
// Changes of the high-pass or low-pass filter fire the config-changed signal synchronously on
// the changing thread, with the configuration itself; a configuration that is not held by a
// std::shared_ptr fires nothing.
class ParametricEqualizerConfig : public std::enable_shared_from_this<ParametricEqualizerConfig> {
 public:
  // One peak filter of the passband.
  struct PassbandFilter {
    bool enabled = false;
    double frequencyHz = 1000.0;
    double gainDb = 0.0;
    double q = 1.0;

    bool operator==(const PassbandFilter&) const = default;
  };

  static constexpr long long kFormatVersion = 1;

  using ConfigChangedSignature = void(std::shared_ptr<ParametricEqualizerConfig>);

  // Enabled, high-pass at 20 Hz and low-pass at 20 kHz both off, no passband filters.
  ParametricEqualizerConfig();
  ~ParametricEqualizerConfig();
  ParametricEqualizerConfig(const ParametricEqualizerConfig&) = delete;
  ParametricEqualizerConfig& operator=(const ParametricEqualizerConfig&) = delete;

  // A new shared configuration whose high-pass (355 Hz) and low-pass (2840 Hz) filters are on.
  static std::shared_ptr<ParametricEqualizerConfig> Create();

  // Reads the key-value form. A missing key throws as ZqKeyValueList::Get; a value of another
  // kind as the ZqValue getters; a "formatVersion" other than 1 throws std::invalid_argument.
  static std::shared_ptr<ParametricEqualizerConfig> Create(const ZqKeyValueList& list);

  // A new configuration with this one's settings and filter objects of its own.
  std::shared_ptr<ParametricEqualizerConfig> Clone() const;

  // Copies every setting of other into this configuration (the filter objects stay this one's)
  // and fires the changed signal.
  void Copy(std::shared_ptr<const ParametricEqualizerConfig> other);

  ZqKeyValueList AsList() const;
  // "Equalizer off", or "Equalizer: high-pass <f> Hz|off, low-pass <f> Hz|off, <n> passband filters".
  std::string GetDescription() const;
  // The SHA-1 digest (20 bytes) of the compact JSON text of AsList(); a new object on each call.
  std::shared_ptr<ZqCryptoValue> GetHashValue() const;

  bool IsEnabled() const { return mEnabled; }
  void SetEnabled(bool enabled) {
    mEnabled = enabled;
    FireChanged();
  }

  // The slot runs on the thread that changed a filter, or called Copy, SetEnabled or
  // SetPassbandFilters; the connection ends with the returned object.
  ZqScopedConnection ConnectToConfigChangedSignal(std::function<ConfigChangedSignature> slot);

  std::shared_ptr<EqFilter> GetHighpassFilter() const { return mHighpass; }
  std::shared_ptr<EqFilter> GetLowpassFilter() const { return mLowpass; }

  const std::vector<PassbandFilter>& GetPassbandFilters() const { return mPassband; }
  void SetPassbandFilters(std::vector<PassbandFilter> filters) {
    mPassband = std::move(filters);
    FireChanged();
  }

 private:
  void CopyFrom(const ParametricEqualizerConfig& other);
  void FireChanged();

  struct Notifier;

  std::shared_ptr<Notifier> mNotifier;
  bool mEnabled = true;
  std::shared_ptr<EqFilter> mHighpass;
  std::shared_ptr<EqFilter> mLowpass;
  std::vector<PassbandFilter> mPassband;
};
