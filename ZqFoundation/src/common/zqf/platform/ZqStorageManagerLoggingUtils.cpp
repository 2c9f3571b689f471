/*
 * Picks the folder for log files: the preferred one if it exists or can be created, else a
 * fallback, leaving a marker file by which callers can later tell that the fallback was chosen.
 */
#include <zqf/platform/ZqStorageManagerLoggingUtils.h>

#include <zqf/filesystem/ZqFstream.h>

#include <exception>
#include <fstream>
#include <system_error>

std::filesystem::path ZqStorageManagerLoggingUtils::GetLoggingDirectory(const std::filesystem::path& logDirectory,
                                                                        const std::filesystem::path& fallbackDirectory,
                                                                        const std::filesystem::path& markerDirectory) {
  try {
    std::error_code error;
    // An existing folder passes the first test. Otherwise create_directories returns true when it
    // made one, and its exception on failure leads to the fallback.
    if (std::filesystem::is_directory(logDirectory, error) || std::filesystem::create_directories(logDirectory)) {
      return logDirectory;
    }
  } catch (const std::exception&) {
    // The fallback below.
  }
  { ZqOfstream marker(markerDirectory / kFallbackMarker); }
  // Outside the try block: when the fallback cannot be created either, the exception reaches the
  // caller.
  std::filesystem::create_directories(fallbackDirectory);
  return fallbackDirectory;
}

bool ZqStorageManagerLoggingUtils::IsUsingFallbackLoggingDirectory(const std::filesystem::path& markerDirectory) {
  std::error_code error;
  return std::filesystem::exists(markerDirectory / kFallbackMarker, error);
}
