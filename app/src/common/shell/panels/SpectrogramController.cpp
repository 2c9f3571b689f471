/*
 * Connects an FFT effect to a spectrogram window and keeps the window's settings between openings.
 * FFT output goes into a SpectrogramCalculator, whose updates are wrapped in SpectrogramData
 * records and passed to the window's sink. Filter cutoffs and sound weighting reach the window
 * through a separate settings signal. ShowSpectrogram sets all this up, and the window's close
 * report takes it down again. The calculator sits in a shared slot with its own mutex, as FFT
 * callbacks may still arrive while it is being replaced or removed.
 */
#include <shell/panels/SpectrogramController.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/visualization/spectrum/SpectrogramCalculator.h>

#include <zqf/memory/ZqDataBlock.h>

#include <stdexcept>
#include <utility>

namespace {

// The data block lent with one record: released at the first onDataProcessed or with the record.
struct LentBlock {
  std::mutex mutex;
  std::shared_ptr<ZqDataBlock> block;

  void Release() {
    // Declared before the lock, so it is destroyed after it: the block is given up outside the
    // mutex. A second call finds the pointer empty and does nothing.
    std::shared_ptr<ZqDataBlock> released;
    std::lock_guard<std::mutex> lock(mutex);
    released = std::move(block);
  }
};

}  // namespace

ZqScopedConnection ConnectToFFTCalculatorEffectSignal(
    FFTCalculatorEffect& effect, std::function<void(const FFTCalculatorEffect::OutputData&)> slot) {
  // at_back puts the slot behind those already connected to the signal in that position.
  return ZqScopedConnection::Create(effect.mOutputDataSignal.connect(std::move(slot), boost::signals2::at_back));
}

// Defined here, where SpectrogramCalculator is a complete type and can be deleted.
SpectrogramController::CalculatorSlot::~CalculatorSlot() = default;

SpectrogramController::SpectrogramController() : mCalculator(std::make_shared<CalculatorSlot>()) {}

SpectrogramController::~SpectrogramController() {
  // From here on the window's callbacks do nothing; the open window closes before anything goes.
  mAlive.reset();
  std::function<void()> close = std::exchange(mCloseSpectrogram, nullptr);
  if (close) close();
  mConnections.clear();
  std::lock_guard<std::mutex> lock(mCalculator->mutex);
  mCalculator->calculator.reset();
}

void SpectrogramController::setPanelOpener(WindowOpener opener) { mOpener = std::move(opener); }

void SpectrogramController::ShowSpectrogram(std::shared_ptr<FFTCalculatorEffect> effect, std::function<void()> closed) {
  if (!effect) {
    throw std::invalid_argument("SpectrogramController::ShowSpectrogram needs an FFT calculator effect");
  }
  // Cuts the links to an earlier calculator before it is replaced.
  mConnections.clear();
  {
    std::lock_guard<std::mutex> lock(mCalculator->mutex);
    mCalculator->calculator = std::make_unique<SpectrogramCalculator>(kHistorySeconds, effect);
  }
  mConnections.push_back(
      ConnectToFFTCalculatorEffectSignal(*effect, [slot = mCalculator](const FFTCalculatorEffect::OutputData& data) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        if (slot->calculator) slot->calculator->AddFFTData(data);
      }));
  // The window may keep these callbacks longer than the controller lives; each one checks this
  // pointer before using this.
  const std::weak_ptr<int> alive = mAlive;
  auto onData = [this, alive](DataSink sink) {
    if (!alive.expired()) OnSpectrogramData(std::move(sink));
  };
  auto onSettings = [this, alive](SettingsSink sink) {
    if (!alive.expired()) OnSpectrogramSettings(std::move(sink));
  };
  auto onClosed = [this, alive, closed = std::move(closed)](SpectrogramUISettings settings) {
    if (!alive.expired()) OnSpectrogramClosed(settings, closed);
  };
  std::function<void()> close;
  if (mOpener) {
    // The stored UI settings, as left by the last close, are given to the new window.
    close = mOpener(mUISettings, std::move(onData), std::move(onSettings), std::move(onClosed));
  } else {
    // No window system: a window that shows nothing and reports the defaults when closed.
    close = [onClosed] { onClosed(SpectrogramUISettings{}); };
  }
  mCloseSpectrogram = std::move(close);
}

void SpectrogramController::OnSpectrogramData(DataSink sink) {
  std::lock_guard<std::mutex> lock(mCalculator->mutex);
  if (!mCalculator->calculator) {
    return;
  }
  mConnections.push_back(mCalculator->calculator->ConnectToSpectrogramUpdatedSignal(
      [sink = std::move(sink)](std::shared_ptr<ZqDataBlock> block, long long bins, double sampleRate) {
        // The block must hold at least one full row of bins: 4096 bytes are 1024 floats, so 1024
        // bins pass and 1025 are dropped.
        if (!block || bins < 1 || block->Size() / sizeof(float) < static_cast<size_t>(bins)) {
          return;
        }
        auto lent = std::make_shared<LentBlock>();
        lent->block = block;
        const auto* values = static_cast<const float*>(block->Data());
        std::shared_ptr<SpectrogramData> record = SpectrogramData::Create(values, block->Size() / sizeof(float), bins,
                                                                          sampleRate, [lent] { lent->Release(); });
        // Gives up this callback's own reference, so that it does not hold the block after the
        // record has released it.
        block.reset();
        sink(std::move(record));
      }));
}

void SpectrogramController::OnSpectrogramSettings(SettingsSink sink) {
  mConnections.push_back(
      ZqScopedConnection::Create(mDataSettingsUpdatedSignal.connect([sink = std::move(sink)](DataSettings settings) {
        sink(static_cast<float>(settings.highpassFreq), static_cast<float>(settings.lowpassFreq),
             static_cast<int64_t>(settings.soundWeighting));
      })));
}

void SpectrogramController::OnSpectrogramClosed(const SpectrogramUISettings& settings,
                                                const std::function<void()>& closed) {
  // The connections go first, then the calculator, so IsShown is already false when the closed
  // function runs and that function may open a new window.
  mConnections.clear();
  {
    std::lock_guard<std::mutex> lock(mCalculator->mutex);
    mCalculator->calculator.reset();
  }
  mUISettings = settings;
  if (closed) closed();
}

void SpectrogramController::OnEqualizerConfigChanged(const std::shared_ptr<ParametricEqualizerConfig>& config) {
  if (!config) {
    return;
  }
  const std::shared_ptr<const ParametricEqualizerConfig> equalizer = config;
  // A filter missing from the configuration leaves its last frequency in place; the settings are
  // sent in either case.
  if (const auto highpass = equalizer->GetHighpassFilter()) mDataSettings.highpassFreq = highpass->GetCutoffFrequency();
  if (const auto lowpass = equalizer->GetLowpassFilter()) mDataSettings.lowpassFreq = lowpass->GetCutoffFrequency();
  mDataSettingsUpdatedSignal(mDataSettings);
}

void SpectrogramController::SetSoundWeighting(int32_t weighting) {
  mDataSettings.soundWeighting = weighting;
  mDataSettingsUpdatedSignal(mDataSettings);
}

void SpectrogramController::SetPaused(bool paused) {
  mPaused = paused;
  std::lock_guard<std::mutex> lock(mCalculator->mutex);
  if (mCalculator->calculator) mCalculator->calculator->SetPaused(paused);
}

void SpectrogramController::CloseSpectrogram() {
  // A copy: the close report replaces nothing here, but the function may be the last holder.
  const std::function<void()> close = mCloseSpectrogram;
  if (close) close();
}

bool SpectrogramController::IsShown() const {
  std::lock_guard<std::mutex> lock(mCalculator->mutex);
  return mCalculator->calculator != nullptr;
}

SpectrogramUISettings SpectrogramController::GetUISettings() const { return mUISettings; }

// The controller keeps ownership, and the lock ends on return: the pointer is valid until the
// calculator is replaced or the window closes.
SpectrogramCalculator* SpectrogramController::calculator() const {
  std::lock_guard<std::mutex> lock(mCalculator->mutex);
  return mCalculator->calculator.get();
}
