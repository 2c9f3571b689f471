#pragma once

#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/visualization/spectrum/SpectrogramData.h>
#include <core/visualization/spectrum/SpectrogramSettings.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

class ParametricEqualizerConfig;
class SpectrogramCalculator;

// The live spectrogram window of the listening signal, as the main view drives it: it owns the
// calculator that keeps the history of the main view's spectra while a window is open, lends each
// history to the window as a SpectrogramData (valid until the window releases it), forwards the
// equaliser's band and the sound weighting, remembers the window's user settings from one opening
// to the next (in memory) and pauses the calculator while playback is stopped.
//
// The window is opened through the window opener (the toolkit's; without one the controller
// stands in for a window that shows nothing, so its state and callbacks still work).
//
// Threads: ShowSpectrogram, CloseSpectrogram and the window's callbacks on the main thread; the
// setters on any thread; the spectra arrive on the effect's thread, where the window's data sink
// then runs with the calculator lock held. Destroying the controller closes an open window
// first; no callback or spectrum handler reaches it during or after its destruction.
class SpectrogramController {
 public:
  struct DataSettings {
    double highpassFreq = 20.0;
    double lowpassFreq = 20000.0;
    int32_t soundWeighting = 0;
  };
  using DataSink = std::function<void(std::shared_ptr<SpectrogramData>)>;
  using SettingsSink = std::function<void(float, float, int64_t)>;
  // Opens a window with the settings and the three callbacks and returns its close function.
  using WindowOpener = std::function<std::function<void()>(
      SpectrogramUISettings, std::function<void(DataSink)> onSpectrogramData,
      std::function<void(SettingsSink)> onSpectrogramSettings, std::function<void(SpectrogramUISettings)> onClosed)>;
  static constexpr double kHistorySeconds = 20.0;

  SpectrogramController();
  ~SpectrogramController();
  SpectrogramController(const SpectrogramController&) = delete;
  SpectrogramController& operator=(const SpectrogramController&) = delete;

  void setPanelOpener(WindowOpener opener);
  // A new calculator of the effect's spectra and a window for it; closed runs at every close
  // report of that window. With a window open the opener closes it instead (a toggle).
  void ShowSpectrogram(std::shared_ptr<FFTCalculatorEffect> effect, std::function<void()> closed);
  // The band follows the equaliser's high-pass and low-pass cut-offs; emitted even unchanged.
  void OnEqualizerConfigChanged(const std::shared_ptr<ParametricEqualizerConfig>& config);
  void SetSoundWeighting(int32_t weighting);
  // Pauses the calculator of an open window; later windows start running.
  void SetPaused(bool paused);
  // Calls the window's close function, when there is one.
  void CloseSpectrogram();

  // The last playback state given to SetPaused.
  bool IsPaused() const { return mPaused; }
  bool IsShown() const;
  SpectrogramUISettings GetUISettings() const;
  DataSettings GetDataSettings() const { return mDataSettings; }
  // The calculator of the open window (null without one); for tests.
  SpectrogramCalculator* calculator() const;

 private:
  // The calculator and its lock, shared with the spectrum handler so that a late spectrum finds
  // the lock alive and the calculator gone.
  struct CalculatorSlot {
    ~CalculatorSlot();
    std::mutex mutex;
    std::unique_ptr<SpectrogramCalculator> calculator;
  };

  void OnSpectrogramData(DataSink sink);
  void OnSpectrogramSettings(SettingsSink sink);
  void OnSpectrogramClosed(const SpectrogramUISettings& settings, const std::function<void()>& closed);

  std::shared_ptr<CalculatorSlot> mCalculator;
  std::list<ZqScopedConnection> mConnections;
  SpectrogramUISettings mUISettings;
  DataSettings mDataSettings;
  ZqSignal<void(DataSettings)> mDataSettingsUpdatedSignal;
  std::function<void()> mCloseSpectrogram = [] {};
  WindowOpener mOpener;
  std::atomic<bool> mPaused{false};
  // Expires when the destruction begins: the window's callbacks then do nothing.
  std::shared_ptr<int> mAlive = std::make_shared<int>(0);
};

// Connects the function at the back of the effect's output signal.
ZqScopedConnection ConnectToFFTCalculatorEffectSignal(FFTCalculatorEffect& effect,
                                                      std::function<void(const FFTCalculatorEffect::OutputData&)> slot);
