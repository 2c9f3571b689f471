#pragma once

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/text/ZqStringUtils.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace storagetest {

// One key and value of an mdb_dump listing, as lower-case hexadecimal text.
struct DumpedEntry {
  std::string key;
  std::string value;
  bool operator==(const DumpedEntry&) const = default;
};

// Runs mdb_dump on an environment folder (one named database, or the unnamed one for an empty
// name); the entries in key order. Fails the test when the tool fails.
inline std::vector<DumpedEntry> Dump(const std::string& environment, const std::string& database) {
  const std::string command = "mdb_dump " +
                              (database.empty() ? std::string() : "-s " + zqtest::Quoted(database) + " ") +
                              zqtest::Quoted(environment);
  const zqtest::CommandResult result = zqtest::Run(command);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  std::vector<DumpedEntry> entries;
  std::istringstream lines(result.output);
  std::string line;
  bool inData = false;
  std::string key;
  bool haveKey = false;
  while (std::getline(lines, line)) {
    if (line == "HEADER=END") {
      inData = true;
    } else if (line == "DATA=END") {
      break;
    } else if (inData && !line.empty() && line[0] == ' ') {
      if (haveKey) {
        entries.push_back({key, line.substr(1)});
      } else {
        key = line.substr(1);
      }
      haveKey = !haveKey;
    }
  }
  return entries;
}

// The text of `mdb_stat <arguments> <environment>`; fails the test when the tool fails.
inline std::string Stat(const std::string& arguments, const std::string& environment) {
  const zqtest::CommandResult result = zqtest::Run("mdb_stat " + arguments + " " + zqtest::Quoted(environment));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

// The bytes of a value or a text as mdb_dump lists them.
template <typename T>
std::string HexOf(const T& value) {
  return ZqStringUtils::GetHexStringFromBinaryData(&value, sizeof value);
}

inline std::string HexOfText(const std::string& text) {
  return ZqStringUtils::GetHexStringFromBinaryData(text.data(), text.size());
}

inline std::string HexOfBlock(const ZqDataBlock& block) {
  return ZqStringUtils::GetHexStringFromBinaryData(block.Data(), block.Size());
}

// Overwrites `count` bytes at random places of one random page of an LMDB data file, past its two
// meta pages, as a failing disk or a torn write might; the same seed damages the same bytes.
// `span` bytes from the page's start are the ones that may be hit: the page header and node
// offsets lie in the first few dozen bytes.
inline void DamageBytesInOnePage(const std::filesystem::path& file, uint32_t seed, int count = 16, uint64_t span = 0) {
  const uint64_t pageSize = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t pages = std::filesystem::file_size(file) / pageSize;
  ASSERT_GT(pages, 2u) << file;
  std::mt19937 random(seed);
  const uint64_t page = std::uniform_int_distribution<uint64_t>(2, pages - 1)(random);
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << file;
  for (int i = 0; i < count; ++i) {
    const uint64_t last = span == 0 ? pageSize - 1 : std::min(span, pageSize) - 1;
    const uint64_t offset = page * pageSize + std::uniform_int_distribution<uint64_t>(0, last)(random);
    const auto byte = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
    EXPECT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
  }
  ::close(fd);
}

// Points the second child of the root page of the named database in an LMDB data file at the root
// page itself, as a damaged page table would. LMDB's cursors then meet a branch page where a leaf
// must be, when they step over the first child's last entry: liblmdb (0.9.24) aborts the process
// with "Assertion 'IS_LEAF(mp)' failed in mdb_cursor_next()" (in mdb_cursor_prev() stepping
// back), after the environment's assert handler ran. Seeks to the first or the last entry still
// work. The root must be a branch page of at least three children (three leaf pages of entries);
// the environment must be closed. Returns what stood in the way, or "".
inline std::string PointABranchPageAtItself(const std::filesystem::path& dataFile, const std::string& database) {
  std::ifstream in(dataFile, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // The layout of liblmdb's pages on a 64-bit machine: a 16-byte header (page number, pad, flags,
  // lower and upper bound), then 2-byte node offsets; a node is 2 + 2 bytes of data size or child
  // page number, 2 bytes of flags (or the page number's high bits), 2 bytes of key size, the key
  // and the data. A meta page holds after its header the magic, the version, the map address,
  // the map size and two database records of 48 bytes (free pages, then the main database), the
  // last page and the transaction id; the free-page record's first 4 bytes hold the page size.
  constexpr size_t kHeader = 16;
  constexpr uint16_t kBranch = 0x01, kLeaf = 0x02, kSubDatabase = 0x02;
  constexpr uint32_t kMagic = 0xBEEFC0DE;
  const auto read = [&bytes](size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
  };
  const auto write = [&bytes](size_t at, size_t width, uint64_t value) {
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  if (bytes.size() < 2 * 4096 || read(kHeader, 4) != kMagic) return "not an LMDB data file: " + dataFile.string();
  const uint64_t pageSize = read(kHeader + 24, 4);
  if (pageSize < 512 || bytes.size() < 2 * pageSize) return "no page size in " + dataFile.string();
  const size_t meta = read(pageSize + kHeader + 128, 8) > read(kHeader + 128, 8) ? pageSize : 0;
  const auto page = [&](uint64_t number) -> std::optional<size_t> {
    if ((number + 1) * pageSize > bytes.size()) return std::nullopt;
    return static_cast<size_t>(number * pageSize);
  };
  const auto nodes = [&](size_t at) { return (read(at + 12, 2) - kHeader) / 2; };
  const auto node = [&](size_t at, size_t index) { return at + read(at + kHeader + 2 * index, 2); };
  const std::optional<size_t> main = page(read(meta + kHeader + 72 + 40, 8));
  if (!main || read(*main + 10, 2) != kLeaf) return "the main database's root is no leaf page";
  std::optional<size_t> root;
  uint64_t rootNumber = 0;
  for (size_t i = 0; i < nodes(*main); ++i) {
    const size_t at = node(*main, i);
    const size_t keySize = read(at + 6, 2);
    if ((read(at + 4, 2) & kSubDatabase) == 0 || bytes.compare(at + 8, keySize, database) != 0 ||
        keySize != database.size()) {
      continue;
    }
    rootNumber = read(at + 8 + keySize + 40, 8);
    root = page(rootNumber);
  }
  if (!root) return "no database " + database + " in " + dataFile.string();
  if (read(*root + 10, 2) != kBranch || nodes(*root) < 3) {
    return "the root of " + database + " is no branch page of three children or more";
  }
  const size_t second = node(*root, 1);
  write(second, 2, rootNumber & 0xFFFF);
  write(second + 2, 2, (rootNumber >> 16) & 0xFFFF);
  write(second + 4, 2, (rootNumber >> 32) & 0xFFFF);
  std::ofstream out(dataFile, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? "" : "cannot write " + dataFile.string();
}

// Runs `body` in a forked child, so that a crash in it fails the test instead of ending the test
// program; the child's failed expectations count as failures too. Returns whether the child
// ended normally, after reporting how it ended otherwise.
inline bool RunInChild(const std::string& what, const std::function<void()>& body) {
  // Failures the test had before the fork are not the child's.
  const auto failures = [] {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int count = 0;
    for (int i = 0; i < result->total_part_count(); ++i) count += result->GetTestPartResult(i).failed() ? 1 : 0;
    return count;
  };
  const int before = failures();
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(failures() > before ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << what << ": the child ended with signal " << WTERMSIG(status) << " ("
                  << ::strsignal(WTERMSIG(status)) << ")";
    return false;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": the child failed, status " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Mode bits of a file or folder (0600, 0700, ...).
inline unsigned ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the process's umask for the scope: 0 shows what mode a file is given at its creation.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : mPrevious(::umask(mask)) {}
  ~ScopedUmask() { ::umask(mPrevious); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t mPrevious;
};

// A child process writes to a store without pause and reports each committed write through a
// pipe; crash tests kill it with SIGKILL at some point and open the store again.
// Runs `write(n)` for n = first, first + 1, ... in a child, which reports n after each returns.
// Kills the child once `reports` writes were reported; returns the last number it reported
// before it died.
inline int64_t RunAndKill(int64_t first, int reports, const std::function<void(int64_t)>& write) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    try {
      for (int64_t n = first;; ++n) {
        write(n);
        if (::write(pipeFds[1], &n, sizeof n) != sizeof n) ::_exit(2);
      }
    } catch (...) {
      ::_exit(3);
    }
  }
  ::close(pipeFds[1]);
  int64_t last = first - 1;
  for (int i = 0; i < reports; ++i) {
    int64_t reported = 0;
    if (::read(pipeFds[0], &reported, sizeof reported) != sizeof reported) {
      ADD_FAILURE() << "the writer stopped early";
      break;
    }
    last = reported;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  // The child went on writing until the signal landed: take the reports it made meanwhile.
  for (int64_t reported = 0; ::read(pipeFds[0], &reported, sizeof reported) == sizeof reported;) last = reported;
  ::close(pipeFds[0]);
  return last;
}

}  // namespace storagetest
