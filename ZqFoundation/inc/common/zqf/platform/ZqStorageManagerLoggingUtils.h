#pragma once

#include <filesystem>

// Where a unit's logs go when its logging partition is missing.
class ZqStorageManagerLoggingUtils {
 public:
  static constexpr const char* kFallbackMarker = ".fallback_logging";

  // The log directory when it exists or can be made (with its parents); otherwise the fallback
  // directory (made with its parents; its failure passes to the caller), after an empty marker
  // file `markerDirectory` / ".fallback_logging" was written (a marker that cannot be written is
  // ignored).
  static std::filesystem::path GetLoggingDirectory(const std::filesystem::path& logDirectory,
                                                   const std::filesystem::path& fallbackDirectory,
                                                   const std::filesystem::path& markerDirectory);
  // True when `markerDirectory` / ".fallback_logging" exists.
  static bool IsUsingFallbackLoggingDirectory(const std::filesystem::path& markerDirectory);
};
