#pragma once

#include <filesystem>
#include <string>

// The identity of a unit as its benchmark information file states it.
struct UsbBenchmarkInfo {
  std::string article;
  std::string serial;
};

// The JSON file "TrunnelBenchmark.json": {"pellow": {"article": "...", "serial": "..."}}.
class UsbBenchmarkInfoFile {
 public:
  static std::string FileName() { return "TrunnelBenchmark.json"; }
  // Throws std::runtime_error "Missing expected key '<key>'" for the first missing key
  // ("pellow", "article", "serial"), and the file stream's, the parser's or the typed value
  // reads' errors for unreadable files, invalid JSON or values of the wrong kind.
  static UsbBenchmarkInfo Load(const std::filesystem::path& path);
};
