/*
 * Supplies the fixture of the log tests: a clock fixed at a known instant, a temporary folder and
 * helpers to read and split files.
 */
#pragma once

#include "support/ZqScopedWallClock.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// 2024-05-17 08:09:10.123456 UTC.
constexpr int64_t kTestSeconds = 1715933350;
constexpr int64_t kTestMicroseconds = 123456;

// A fixed wall clock that tests move by hand, and a fresh temporary folder (folder_).
class LogTestBase : public ::testing::Test {
 protected:
  void AdvanceClock(int64_t seconds) { clock_.Advance(seconds); }

  static std::string ReadFile(const std::filesystem::path& path) { return ZqTestTempFolder::ReadFile(path); }

  // Line breaks are dropped: "a\nb\n" gives a and b with no empty last entry, and empty text gives
  // no lines.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  ZqScopedWallClock clock_{kTestSeconds, kTestMicroseconds};
  ZqTestTempFolder tempFolder_;
  // Must stay declared after tempFolder_, because members are initialised in order of declaration.
  const std::filesystem::path folder_ = tempFolder_.Path();
};
