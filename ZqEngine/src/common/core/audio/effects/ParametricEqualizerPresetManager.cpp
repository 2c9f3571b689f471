#include <core/audio/effects/ParametricEqualizerPresetManager.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <stdexcept>
#include <utility>

ParametricEqualizerPresetManager::ParametricEqualizerPresetManager() {
  auto noFilter = ParametricEqualizerConfig::Create();
  noFilter->GetHighpassFilter()->SetEnabled(false);
  noFilter->GetLowpassFilter()->SetEnabled(false);
  mSystemPresets[kNoFilterPreset] = std::move(noFilter);
}

std::shared_ptr<const ParametricEqualizerConfig> ParametricEqualizerPresetManager::GetEqualizerConfigForPreset(
    const PresetIdentifier& preset) const {
  std::lock_guard lock(mMutex);
  const auto& presets = preset.type == PresetType::User ? mUserPresets : mSystemPresets;
  const auto found = presets.find(preset.name);
  if (found == presets.end()) {
    throw std::invalid_argument(std::string(kGetConfigSignature) + " no preset found (looked for " + preset.name +
                                ")");
  }
  return found->second;
}

void ParametricEqualizerPresetManager::SetUserPreset(const std::string& name,
                                                     std::shared_ptr<const ParametricEqualizerConfig> config) {
  std::lock_guard lock(mMutex);
  mUserPresets[name] = std::move(config);
}
