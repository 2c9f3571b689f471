#pragma once

#include "support/ZqReferenceTool.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The numpy reference of the pre-processing tests (tests/data/features/features_reference.py),
// run by Debian's python3, which has python3-numpy.
namespace features_reference {

// One line of numbers per request line, or nothing when the script failed.
inline std::optional<std::vector<std::vector<double>>> Ask(const std::vector<std::string>& requests) {
  std::string input;
  for (const std::string& request : requests) input += request + "\n";
  const auto output = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/features/features_reference.py", input);
  if (!output) return std::nullopt;
  std::vector<std::vector<double>> answers;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<double> values;
    for (double v; words >> v;) values.push_back(v);
    answers.push_back(values);
  }
  if (answers.size() != requests.size()) return std::nullopt;
  return answers;
}

template <typename Container>
std::string Numbers(const Container& values) {
  std::string text;
  char buffer[32];
  for (const auto v : values) {
    std::snprintf(buffer, sizeof buffer, " %.9g", static_cast<double>(v));
    text += buffer;
  }
  return text;
}

}  // namespace features_reference
