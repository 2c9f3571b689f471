#pragma once

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Runs a reference tool from Debian with text on its standard input and returns what it
// printed, or nothing when it could not run or failed.
inline std::optional<std::string> ZqRunReferenceTool(const std::string& command, const std::string& input) {
  ZqTestTempFolder folder;
  const auto path = folder / "input.txt";
  ZqTestTempFolder::WriteFile(path, input);
  const zqtest::CommandResult result = zqtest::RunForOutput(command + " < " + zqtest::Quoted(path.string()));
  if (result.exitCode != 0) {
    return std::nullopt;
  }
  return result.output;
}

// The whitespace-separated words of a text.
inline std::vector<std::string> ZqWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The output of scipy_reference.py (beside the test fixtures) in the given mode, run by
// Debian's python3, which has python3-scipy (a python3 found first on PATH may not); nothing when
// it failed. A test requires the module first: ZQ_REQUIRE_PYTHON_MODULE("scipy").
inline std::optional<std::string> ZqScipyReference(const std::string& mode, const std::string& input) {
  return ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/geometry/scipy_reference.py " + mode, input);
}
