#pragma once

// The beamforming configurations that the live session of the demo array makes, kept from one
// window test to the next: the first passed test of a build that made them keeps its settings
// folder of them (ZqTestCache), and later tests start with a copy, as the program does from its
// second start on, so that their sessions read the configurations instead of making them again.
#include "support/ZqTestCache.h"

#include <core/beamforming/cache/BeamformingCacheSingleton.h>

#include <zqf/platform/ZqPlatform.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace demo_beamforming_configurations {

// The folder of the settings where the program keeps the configurations it made.
inline std::filesystem::path SettingsFolder() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) /
         BeamformingCacheSingleton::kRootFolderName;
}

// The configurations are made by the code under test: a rebuild makes them again.
inline std::string EntryName() { return "demo-beamforming-" + ZqTestCache::Hash(ZqTestCache::BuildStamp()); }

// Copies the kept configurations into the settings, when a test kept them; before the engine
// starts.
inline void Restore() {
  const std::optional<std::filesystem::path> cache = ZqTestCache::Folder();
  if (!cache) return;
  std::error_code error;
  const std::filesystem::path entry = *cache / EntryName();
  if (std::filesystem::is_directory(entry, error)) ZqTestCache::CopyInto(entry, SettingsFolder());
}

// Keeps the configurations of the settings unless a test kept them already; once the engine has
// gone, after a passed test.
inline void Keep() {
  const std::filesystem::path made = SettingsFolder();
  std::error_code error;
  if (!std::filesystem::is_directory(made, error) || std::filesystem::is_empty(made, error) || error) return;
  ZqTestCache::Entry(EntryName(), [&](const std::filesystem::path& into) { return ZqTestCache::CopyInto(made, into); });
}

}  // namespace demo_beamforming_configurations
