#include <shell/panels/SpectrogramController.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <utility>

void SpectrogramController::SetSoundWeighting(int weighting) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDataSettings.soundWeighting = weighting;
}

void SpectrogramController::OnEqualizerConfigChanged(const std::shared_ptr<ParametricEqualizerConfig>& config) {
  if (!config) {
    return;
  }
  const std::shared_ptr<const ParametricEqualizerConfig> equalizer = config;
  const auto highpass = equalizer->GetHighpassFilter();
  const auto lowpass = equalizer->GetLowpassFilter();
  std::lock_guard<std::mutex> lock(mMutex);
  if (highpass) mDataSettings.highpassFreq = highpass->GetCutoffFrequency();
  if (lowpass) mDataSettings.lowpassFreq = lowpass->GetCutoffFrequency();
}

void SpectrogramController::ShowSpectrogram(std::shared_ptr<FFTCalculatorEffect> calculator,
                                            std::function<void()> closed) {
  // An open window is shown for the new calculator; its old callback is dropped unrun, so the
  // caller's button stays selected.
  std::lock_guard<std::mutex> lock(mMutex);
  mCalculator = std::move(calculator);
  mClosed = std::move(closed);
}

void SpectrogramController::CloseSpectrogram() {
  std::function<void()> closed;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    closed = std::move(mClosed);
    mClosed = nullptr;
    mCalculator.reset();
  }
  // Outside the lock: the callback may ask the controller again.
  if (closed) closed();
}

bool SpectrogramController::IsShown() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCalculator != nullptr;
}

SpectrogramController::DataSettings SpectrogramController::GetDataSettings() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDataSettings;
}
