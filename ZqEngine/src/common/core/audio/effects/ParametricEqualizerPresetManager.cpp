#include <core/audio/effects/ParametricEqualizerPresetManager.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>
#include <utility>

ParametricEqualizerPresetManager::ParametricEqualizerPresetManager() {
  auto noFilter = std::make_shared<ParametricEqualizerConfig>();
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
    throw std::invalid_argument(std::string(kGetConfigSignature) + " no preset found (looked for " + preset.name + ")");
  }
  return found->second;
}

void ParametricEqualizerPresetManager::SetUserPreset(const std::string& name,
                                                     std::shared_ptr<const ParametricEqualizerConfig> config) {
  std::lock_guard lock(mMutex);
  mUserPresets[name] = std::move(config);
}

std::set<std::string> ParametricEqualizerPresetManager::GetPresetNames(PresetType type) const {
  std::lock_guard lock(mMutex);
  const auto& presets = type == PresetType::User ? mUserPresets : mSystemPresets;
  std::set<std::string> names;
  for (const auto& entry : presets) {
    names.insert(entry.first);
  }
  return names;
}

namespace {

// The settings of a configuration as they are compared.
ZqKeyValueList ComparedSettings(const ParametricEqualizerConfig& config, bool ignoreHighpass) {
  ZqKeyValueList settings = config.AsList();
  if (ignoreHighpass) {
    settings.AddOrOverwrite({"highpassFilter", ZqKeyValueList()});
  }
  return settings;
}

}  // namespace

std::vector<ParametricEqualizerPresetManager::PresetIdentifier>
ParametricEqualizerPresetManager::GetPresetsMatchingConfig(std::shared_ptr<const ParametricEqualizerConfig> config,
                                                           bool ignoreHighpass) const {
  std::vector<PresetIdentifier> matches;
  if (!config) {
    return matches;
  }
  const ZqKeyValueList wanted = ComparedSettings(*config, ignoreHighpass);
  std::lock_guard lock(mMutex);
  for (const auto& [type, presets] :
       {std::pair{PresetType::System, &mSystemPresets}, std::pair{PresetType::User, &mUserPresets}}) {
    for (const auto& [name, preset] : *presets) {
      if (preset && ComparedSettings(*preset, ignoreHighpass) == wanted) {
        matches.push_back({type, name});
      }
    }
  }
  return matches;
}
