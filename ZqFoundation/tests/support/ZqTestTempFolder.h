#pragma once

#include "support/ZqTestCache.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
class ZqTestTempFolder {
 public:
  ZqTestTempFolder();
  ~ZqTestTempFolder();
  ZqTestTempFolder(const ZqTestTempFolder&) = delete;
  ZqTestTempFolder& operator=(const ZqTestTempFolder&) = delete;

  const std::filesystem::path& Path() const { return mPath; }
  std::filesystem::path operator/(const std::string& name) const { return mPath / name; }

  static void WriteFile(const std::filesystem::path& path, const std::string& content);
  static std::string ReadFile(const std::filesystem::path& path);

 private:
  std::filesystem::path mPath;
};
