#pragma once

#include <zqf/time/ZqWallClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// 2024-05-17 08:09:10.123456 UTC.
constexpr int64_t kTestSeconds = 1715933350;
constexpr int64_t kTestMicroseconds = 123456;

// A fixed wall clock that tests move by hand, and a fresh temporary folder.
class LogTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ZqWallClock::SetSourceForTesting([this] { return ZqWallClock::Reading{seconds_.load(), kTestMicroseconds}; });
    folder_ = std::filesystem::temp_directory_path() /
              ("zqlog-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    ZqWallClock::SetSourceForTesting(nullptr);
    std::filesystem::remove_all(folder_);
  }

  void AdvanceClock(int64_t seconds) { seconds_ += seconds; }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  std::filesystem::path folder_;
  std::atomic<int64_t> seconds_{kTestSeconds};
};
