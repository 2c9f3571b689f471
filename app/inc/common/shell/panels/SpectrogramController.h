#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class FFTCalculatorEffect;
class ParametricEqualizerConfig;

// The spectrogram window of the listening path. This form keeps its settings, its pause and the
// calculator it was opened for; it opens no window yet. Any thread.
class SpectrogramController {
 public:
  struct DataSettings {
    double highpassFreq = 20.0;
    double lowpassFreq = 20000.0;
    int soundWeighting = 0;
  };

  void SetPaused(bool paused) { mPaused = paused; }
  bool IsPaused() const { return mPaused; }
  void SetSoundWeighting(int weighting);
  // The band limits follow the equaliser's high-pass and low-pass cut-offs.
  void OnEqualizerConfigChanged(const std::shared_ptr<ParametricEqualizerConfig>& config);
  // Opens the window for the calculator; closed runs when the window closes. An open window
  // takes the new calculator and callback.
  void ShowSpectrogram(std::shared_ptr<FFTCalculatorEffect> calculator, std::function<void()> closed);
  // Closes the window; its closed callback runs.
  void CloseSpectrogram();
  bool IsShown() const;
  DataSettings GetDataSettings() const;

 private:
  std::atomic<bool> mPaused{false};
  mutable std::mutex mMutex;
  DataSettings mDataSettings;
  std::shared_ptr<FFTCalculatorEffect> mCalculator;
  std::function<void()> mClosed;
};
