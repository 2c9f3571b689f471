#pragma once

#include "support/ZqTestTools.h"

#include <string>

namespace export_test {

// What the tool writes to its standard output, without the trailing line feed.
inline std::string Output(const std::string& command) {
  std::string output = zqtest::RunForOutput(command).output;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

}  // namespace export_test
