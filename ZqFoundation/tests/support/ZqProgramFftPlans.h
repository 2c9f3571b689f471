#pragma once

#include "support/ZqTestCache.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// The FFT plans that a program run by a test keeps in its settings folder ("FftwWisdom_v1"),
// shared through the build's test cache: measuring them anew costs every start seconds of
// processor time. Seed puts the cache's plans where the program reads them; Keep puts the
// program's plans back into the cache unless a larger set is there, whole (a file of its own
// renamed into place).
namespace ZqProgramFftPlans {

inline constexpr const char* kFileName = "FftwWisdom_v1";

inline std::optional<std::filesystem::path> CacheFile() {
  const std::optional<std::filesystem::path> folder = ZqTestCache::Folder();
  if (!folder) return std::nullopt;
  return *folder / kFileName;
}

inline void Seed(const std::filesystem::path& settingsFolder) {
  const std::optional<std::filesystem::path> cache = CacheFile();
  std::error_code error;
  if (!cache || !std::filesystem::exists(*cache, error)) return;
  std::filesystem::create_directories(settingsFolder, error);
  std::filesystem::copy_file(*cache, settingsFolder / kFileName, std::filesystem::copy_options::overwrite_existing,
                             error);
}

inline void Keep(const std::filesystem::path& settingsFolder) {
  const std::optional<std::filesystem::path> cache = CacheFile();
  const std::filesystem::path kept = settingsFolder / kFileName;
  std::error_code error;
  if (!cache || !std::filesystem::exists(kept, error)) return;
  // A larger set put back meanwhile by another process stays.
  if (std::filesystem::exists(*cache, error) &&
      std::filesystem::file_size(kept, error) <= std::filesystem::file_size(*cache, error)) {
    return;
  }
  std::filesystem::create_directories(cache->parent_path(), error);
  std::filesystem::path fresh = *cache;
  fresh += ".new-" + std::to_string(::getpid());
  std::filesystem::copy_file(kept, fresh, std::filesystem::copy_options::overwrite_existing, error);
  if (!error) std::filesystem::rename(fresh, *cache, error);
  if (error) std::filesystem::remove(fresh, error);
}

}  // namespace ZqProgramFftPlans
