/*
 * Names each folder after the process id and a counter shared by the whole process, such as
 * zqtest-4711-0 and then zqtest-4711-1, so that tests running side by side get separate ones.
 */
#include "support/ZqTestTempFolder.h"

#include "support/ZqTestCache.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

ZqTestTempFolder::ZqTestTempFolder() {
  static std::atomic<int> counter{0};
  mPath = std::filesystem::temp_directory_path() /
          ("zqtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // An ended process with the same id may have left this folder behind.
  std::filesystem::remove_all(mPath);
  std::filesystem::create_directories(mPath);
}

ZqTestTempFolder::~ZqTestTempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(mPath, ignored);
}

void ZqTestTempFolder::WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ZqTestTempFolder::ReadFile(const std::filesystem::path& path) { return ZqTestCache::FileText(path); }
