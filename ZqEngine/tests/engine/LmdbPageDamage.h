#pragma once

#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

// LMDB keeps each tree in pages of the system's page size: zeroing the pages (after the two meta
// pages) that hold a text leaves a database whose entries there can no longer be read or written.
inline void DamagePagesHolding(const std::filesystem::path& file, const std::string& text) {
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const std::string content = ZqTestTempFolder::ReadFile(file);
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  int damaged = 0;
  for (size_t start = 2 * pageSize; start + pageSize <= content.size(); start += pageSize) {
    if (std::string_view(content).substr(start, pageSize).find(text) != std::string_view::npos) {
      const std::string zeros(pageSize, '\0');
      ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(start)), pageSize);
      ++damaged;
    }
  }
  ::close(fd);
  ASSERT_GT(damaged, 0);
}
