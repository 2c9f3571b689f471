#include <shell/panels/SpectrogramController.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/visualization/spectrum/FFTCalculatorEffect.h>
#include <core/visualization/spectrum/SpectrogramCalculator.h>

#include <zqf/memory/ZqDataBlock.h>

#include <cstring>
#include <utility>

SpectrogramController::SpectrogramController() = default;

SpectrogramController::~SpectrogramController() {
  std::lock_guard<std::mutex> lock(mMutex);
  mConnections.clear();
}

void SpectrogramController::setPanelOpener(PanelOpener opener) {
  std::lock_guard<std::mutex> lock(mMutex);
  mOpener = std::move(opener);
}

void SpectrogramController::SetPaused(bool paused) {
  mPaused = paused;
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCalculator) mCalculator->SetPaused(paused);
}

void SpectrogramController::SetSoundWeighting(int weighting) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mDataSettings.soundWeighting = weighting;
  }
  EmitDataSettings();
}

void SpectrogramController::OnEqualizerConfigChanged(const std::shared_ptr<ParametricEqualizerConfig>& config) {
  if (!config) {
    return;
  }
  const std::shared_ptr<const ParametricEqualizerConfig> equalizer = config;
  const auto highpass = equalizer->GetHighpassFilter();
  const auto lowpass = equalizer->GetLowpassFilter();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (highpass) mDataSettings.highpassFreq = highpass->GetCutoffFrequency();
    if (lowpass) mDataSettings.lowpassFreq = lowpass->GetCutoffFrequency();
  }
  EmitDataSettings();
}

void SpectrogramController::EmitDataSettings() { mDataSettingsSignal(GetDataSettings()); }

void SpectrogramController::ShowSpectrogram(std::shared_ptr<FFTCalculatorEffect> effect, std::function<void()> closed) {
  PanelOpener opener;
  std::function<void()> close;
  std::shared_ptr<SpectrogramCalculator> calculator;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnections.clear();
    mEffect = std::move(effect);
    calculator = mEffect ? std::make_shared<SpectrogramCalculator>(kHistorySeconds, mEffect) : nullptr;
    if (calculator) calculator->SetPaused(mPaused);
    mCalculator = calculator;
    if (mEffect && calculator) {
      mConnections.push_back(ZqScopedConnection::Create(mEffect->mOutputDataSignal.connect(
          [calculator](const FFTCalculatorEffect::OutputData& data) { calculator->AddFFTData(data); })));
    }
    // An open panel takes the new calculator and callback; the old callback is dropped unrun.
    mClosed = std::move(closed);
    close = mCloseSpectrogram;
    opener = mOpener;
  }
  if (!opener || !calculator) {
    return;
  }
  const std::weak_ptr<int> alive = mAlive;
  PanelHandlers handlers;
  handlers.connectData = [this, alive](std::function<void(std::shared_ptr<const Spectrogram>)> show) {
    if (alive.expired()) return ZqScopedConnection();
    const std::shared_ptr<SpectrogramCalculator> current = this->calculator();
    if (!current) return ZqScopedConnection();
    return current->ConnectToSpectrogramUpdatedSignal(
        [show = std::move(show)](std::shared_ptr<ZqDataBlock> block, long long bins, double sampleRate) {
          auto spectrogram = std::make_shared<Spectrogram>();
          spectrogram->bins = bins;
          spectrogram->sampleRate = sampleRate;
          if (block) {
            spectrogram->values.resize(block->SizeAs<float>());
            std::memcpy(spectrogram->values.data(), block->Data(), spectrogram->values.size() * sizeof(float));
          }
          show(std::move(spectrogram));
        });
  };
  handlers.connectSettings = [this, alive](std::function<void(DataSettings)> show) {
    if (alive.expired()) return ZqScopedConnection();
    return ZqScopedConnection::Create(mDataSettingsSignal.connect(std::move(show)));
  };
  handlers.closed = [this, alive](DisplaySettings settings) {
    if (!alive.expired()) PanelClosed(settings);
  };
  // An open panel is brought forward and takes the new handlers.
  close = opener(GetDisplaySettings(), std::move(handlers));
  std::lock_guard<std::mutex> lock(mMutex);
  mCloseSpectrogram = std::move(close);
}

void SpectrogramController::PanelClosed(const DisplaySettings& settings) {
  std::function<void()> closed;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnections.clear();
    mCalculator.reset();
    mEffect.reset();
    mCloseSpectrogram = nullptr;
    mDisplaySettings = settings;
    closed = std::move(mClosed);
    mClosed = nullptr;
  }
  // Outside the lock: the callback may ask the controller again.
  if (closed) closed();
}

void SpectrogramController::CloseSpectrogram() {
  std::function<void()> close;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    close = mCloseSpectrogram;
  }
  if (close) {
    // The panel's closed handler does the rest.
    close();
    return;
  }
  PanelClosed(GetDisplaySettings());
}

bool SpectrogramController::IsShown() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCalculator != nullptr;
}

SpectrogramController::DataSettings SpectrogramController::GetDataSettings() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDataSettings;
}

SpectrogramController::DisplaySettings SpectrogramController::GetDisplaySettings() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDisplaySettings;
}

std::shared_ptr<SpectrogramCalculator> SpectrogramController::calculator() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCalculator;
}
