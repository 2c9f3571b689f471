#pragma once

#include <atomic>
#include <functional>
#include <utility>

// One filter of the parametric equaliser: its switch and its corner frequency in hertz.
//
// Every setter that changes the stored value (doubles count as equal unless one is less than the
// other) then calls the change notifier, which the owning configuration installs once when it
// makes the filter; the notifier runs synchronously on the setter's thread.
class EqFilter {
 public:
  explicit EqFilter(double frequencyHz = 0.0, bool enabled = false) : mEnabled(enabled), mFrequencyHz(frequencyHz) {}

  void SetEnabled(bool enabled) {
    if (mEnabled.exchange(enabled) != enabled) {
      Notify();
    }
  }
  bool IsEnabled() const { return mEnabled; }
  void SetFrequencyHz(double frequencyHz) {
    const double previous = mFrequencyHz.exchange(frequencyHz);
    if (previous < frequencyHz || frequencyHz < previous) {
      Notify();
    }
  }
  double GetFrequencyHz() const { return mFrequencyHz; }

  // The cut-off frequency of a high-pass or low-pass filter, in hertz.
  void SetCutoffFrequency(double frequencyHz) { SetFrequencyHz(frequencyHz); }
  double GetCutoffFrequency() const { return GetFrequencyHz(); }

  // Installed by the owning configuration before the filter is handed out.
  void SetChangeNotifier(std::function<void()> notifier) { mNotifier = std::move(notifier); }

 private:
  void Notify() const {
    if (mNotifier) {
      mNotifier();
    }
  }

  std::atomic<bool> mEnabled;
  std::atomic<double> mFrequencyHz;
  std::function<void()> mNotifier;
};
