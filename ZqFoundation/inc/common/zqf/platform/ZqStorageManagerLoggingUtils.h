#pragma once

#include <filesystem>

// Where the unit's logs go when its logging partition is missing.
class ZqStorageManagerLoggingUtils {
 public:
  // True when the unit logs into a fallback folder because its logging partition is not mounted.
  // A desktop has no logging partition of its own: false.
  static bool IsUsingFallbackLoggingDirectory(const std::filesystem::path& directory);
};
