#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct CrashLog;

// The archive the crash report panel saves or attaches: the crash report and, when known, the
// log file, each as an entry under its own base name, in a working folder of its own below the
// temporary folder (<temp>/<new UUID>/<name>/<name>.zip). Nothing is deleted afterwards.
// Any thread; every failure throws std::runtime_error (std::filesystem::filesystem_error for a
// failed copy) with a text for the user.
std::filesystem::path createReportZip(const std::string& name, const CrashLog& log);

// The archive's bytes, as the save dialog writes them.
struct TemporaryZipDocument {
  std::optional<std::filesystem::path> zipPath;  // none when the document was read from a file
  std::vector<char> zipData;

  // Reads the whole file; throws std::runtime_error when it cannot.
  explicit TemporaryZipDocument(const std::filesystem::path& path);
  // Writes the bytes to the file, replacing it; throws std::runtime_error when it cannot.
  void write(const std::filesystem::path& target) const;
};

// A new random UUID in upper-case text (36 characters).
std::string NewUuidText();
