#pragma once

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/text/ZqStringUtils.h>

#include <gtest/gtest.h>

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

}  // namespace storagetest
