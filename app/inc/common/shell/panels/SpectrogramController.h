#pragma once

#include <atomic>
#include <memory>

class ParametricEqualizerConfig;

// The spectrogram window of the listening path. This form keeps its settings and its pause; it
// opens no window yet.
class SpectrogramController {
 public:
  struct DataSettings {
    double highpassFreq = 20.0;
    double lowpassFreq = 20000.0;
    int soundWeighting = 0;
  };

  void SetPaused(bool paused) { mPaused = paused; }
  bool IsPaused() const { return mPaused; }
  void SetSoundWeighting(int weighting) { mDataSettings.soundWeighting = weighting; }
  const DataSettings& GetDataSettings() const { return mDataSettings; }

 private:
  std::atomic<bool> mPaused{false};
  DataSettings mDataSettings;
};
