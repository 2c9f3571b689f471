#pragma once

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

class FFTCalculatorEffect;
class ParametricEqualizerConfig;
class SpectrogramCalculator;

// The spectrogram window of the listening path: its display and data settings, its pause, and
// the calculator that keeps the history of the spectra of the effect it was opened for. The
// window itself is the panel opener's (the toolkit's); without an opener the controller keeps its
// state and opens nothing. Any thread.
class SpectrogramController {
 public:
  struct DataSettings {
    double highpassFreq = 20.0;
    double lowpassFreq = 20000.0;
    int soundWeighting = 0;
  };
  struct DisplaySettings {
    double minimumHz = 100.0;
    double maximumHz = 20000.0;
    bool dynamicGain = false;
    bool logarithmic = true;
    bool showOnlySelected = false;
  };
  // The history: rows of `bins` values, newest row first, bins in descending order (the
  // calculator's form), with the sample rate.
  struct Spectrogram {
    std::vector<float> values;
    long long bins = 0;
    double sampleRate = 0.0;
  };
  // What the panel is given when it opens: to receive the history and the data settings, and to
  // report that it closed with its last display settings.
  struct PanelHandlers {
    std::function<ZqScopedConnection(std::function<void(std::shared_ptr<const Spectrogram>)>)> connectData;
    std::function<ZqScopedConnection(std::function<void(DataSettings)>)> connectSettings;
    std::function<void(DisplaySettings)> closed;
  };
  // Opens the panel (main thread) and returns what closes it.
  using PanelOpener = std::function<std::function<void()>(const DisplaySettings&, PanelHandlers)>;
  static constexpr double kHistorySeconds = 20.0;

  SpectrogramController();
  ~SpectrogramController();

  void setPanelOpener(PanelOpener opener);
  // Pauses the calculator, when there is one.
  void SetPaused(bool paused);
  bool IsPaused() const { return mPaused; }
  void SetSoundWeighting(int weighting);
  // The band limits follow the equaliser's high-pass and low-pass cut-offs.
  void OnEqualizerConfigChanged(const std::shared_ptr<ParametricEqualizerConfig>& config);
  // A new calculator of the effect's spectra and the panel opened for it; closed runs when the
  // panel closes. An earlier opening's connections are dropped; an open panel takes the new
  // calculator and callback.
  void ShowSpectrogram(std::shared_ptr<FFTCalculatorEffect> calculator, std::function<void()> closed);
  // Closes the panel (its closed handler follows); without a panel, what that handler does.
  void CloseSpectrogram();
  bool IsShown() const;
  DataSettings GetDataSettings() const;
  DisplaySettings GetDisplaySettings() const;
  std::shared_ptr<SpectrogramCalculator> calculator() const;

 private:
  void PanelClosed(const DisplaySettings& settings);
  void EmitDataSettings();

  std::atomic<bool> mPaused{false};
  mutable std::mutex mMutex;  // the calculator lock, also of the settings
  DataSettings mDataSettings;
  DisplaySettings mDisplaySettings;
  std::shared_ptr<FFTCalculatorEffect> mEffect;
  std::shared_ptr<SpectrogramCalculator> mCalculator;
  std::function<void()> mClosed;
  std::function<void()> mCloseSpectrogram;
  PanelOpener mOpener;
  std::list<ZqScopedConnection> mConnections;
  ZqSignal<void(DataSettings)> mDataSettingsSignal;
  std::shared_ptr<int> mAlive = std::make_shared<int>(0);
};
