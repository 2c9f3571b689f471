// Feeds arbitrary bytes to the equaliser presets' readers: as a preset file of the factory
// folder and as an exchange file to import. Reading fails only with standard exceptions. A
// preset that loads reads back to the same hash; every preset an import would add is new, under
// a free name, and stored as a user preset loads back from its file with the same hash.
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using Manager = ParametricEqualizerPresetManager;

// A folder of this process's own, made once.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-eq-presets-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::filesystem::create_directories(std::filesystem::path(pattern) / "factory");
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void ReadAsPresetFile(const std::string& text) {
  const auto factory = Folder() / "factory";
  {
    std::ofstream file(factory / "Fuzz.json", std::ios::binary | std::ios::trunc);
    file << text;
  }
  Manager manager(factory.string(), (Folder() / "none").string());
  std::shared_ptr<const ParametricEqualizerConfig> config;
  try {
    config = manager.LoadEqualizerConfigForPreset({Manager::SystemPreset, "Fuzz"});
  } catch (const std::exception&) {
    return;
  } catch (...) {
    __builtin_trap();
  }
  try {
    const auto back = ParametricEqualizerConfig::Create(config->AsList());
    if (!back->GetHashValue()->IsEqualTo(config->GetHashValue())) __builtin_trap();
  } catch (const std::exception&) {
  }
}

void ReadAsExchangeFile(const std::string& text) {
  const auto user = Folder() / "user";
  std::filesystem::remove_all(user);
  Manager manager((Folder() / "none").string(), user.string());
  manager.LoadPresets();
  auto data = std::make_shared<Manager::PresetImportData>();
  try {
    manager.ParseImportStreamForNewOrNonMatchingPresets(ZqBufferIoStream::Open(text), data);
  } catch (const std::exception&) {
  } catch (...) {
    __builtin_trap();
  }
  for (const auto& [name, config] : data->newPresets) {
    if (!manager.GetPresetsMatchingConfig(config, false).empty()) __builtin_trap();
    try {
      manager.StoreEqualizerConfigAsUserPreset(name, config);
    } catch (const std::exception&) {
      continue;  // a name that is not a plain file name, or a value the JSON writer refuses
    }
    const auto read = manager.LoadEqualizerConfigForPreset({Manager::UserPreset, name});
    if (!read->GetHashValue()->IsEqualTo(config->GetHashValue())) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadAsPresetFile(text);
  ReadAsExchangeFile(text);
  return 0;
}
