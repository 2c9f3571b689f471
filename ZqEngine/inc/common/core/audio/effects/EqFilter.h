#pragma once

#include <atomic>

// One filter of the parametric equaliser: its switch and its corner frequency in hertz.
class EqFilter {
 public:
  explicit EqFilter(double frequencyHz = 0.0, bool enabled = false) : mEnabled(enabled), mFrequencyHz(frequencyHz) {}

  void SetEnabled(bool enabled) { mEnabled = enabled; }
  bool IsEnabled() const { return mEnabled; }
  void SetFrequencyHz(double frequencyHz) { mFrequencyHz = frequencyHz; }
  double GetFrequencyHz() const { return mFrequencyHz; }

 private:
  std::atomic<bool> mEnabled;
  std::atomic<double> mFrequencyHz;
};
