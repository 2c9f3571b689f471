#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ParametricEqualizerConfig;

// The named equaliser presets: the system presets ("No filter": both filters off) and the
// user's own. Any thread.
class ParametricEqualizerPresetManager {
 public:
  enum class PresetType : int { System = 1, User = 2 };
  struct PresetIdentifier {
    PresetType type = PresetType::System;
    std::string name;
  };

  static constexpr const char* kNoFilterPreset = "No filter";
  static constexpr const char* kGetConfigSignature =
      "std::shared_ptr<const ParametricEqualizerConfig> "
      "ParametricEqualizerPresetManager::GetEqualizerConfigForPreset(const PresetIdentifier&)";

  ParametricEqualizerPresetManager();

  // The preset's configuration. Throws std::invalid_argument kGetConfigSignature followed by
  // " no preset found (looked for <name>)" for a name unknown among presets of its type.
  std::shared_ptr<const ParametricEqualizerConfig> GetEqualizerConfigForPreset(const PresetIdentifier& preset) const;
  // Adds or replaces a user preset.
  void SetUserPreset(const std::string& name, std::shared_ptr<const ParametricEqualizerConfig> config);
  // The names of the presets of the type, in ascending order.
  std::set<std::string> GetPresetNames(PresetType type) const;
  // The presets whose settings equal the configuration's, system presets first, each type by
  // name; with ignoreHighpass the high-pass filters are not compared.
  std::vector<PresetIdentifier> GetPresetsMatchingConfig(std::shared_ptr<const ParametricEqualizerConfig> config,
                                                         bool ignoreHighpass) const;

 private:
  mutable std::mutex mMutex;
  std::map<std::string, std::shared_ptr<const ParametricEqualizerConfig>> mSystemPresets;
  std::map<std::string, std::shared_ptr<const ParametricEqualizerConfig>> mUserPresets;
};
