#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
class ZqTestTempFolder {
 public:
  ZqTestTempFolder() {
    static std::atomic<int> counter{0};
    mPath = std::filesystem::temp_directory_path() /
            ("zqtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(mPath);
    std::filesystem::create_directories(mPath);
  }
  ~ZqTestTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  ZqTestTempFolder(const ZqTestTempFolder&) = delete;
  ZqTestTempFolder& operator=(const ZqTestTempFolder&) = delete;

  const std::filesystem::path& Path() const { return mPath; }
  std::filesystem::path operator/(const std::string& name) const { return mPath / name; }

  static void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // In blocks: a character at a time costs seconds for a large file in an unoptimised test.
    std::string text;
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, size_t(in.gcount()));
    return text;
  }

 private:
  std::filesystem::path mPath;
};
