#pragma once

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/text/ZqStringUtils.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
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
  const std::string command =
      "mdb_dump " + (database.empty() ? std::string() : "-s " + zqtest::Quoted(database) + " ") + zqtest::Quoted(environment);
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
