#pragma once

#include "support/ZqTestCache.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cstdlib>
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

// True when the shell finds the command and it runs successfully with the given arguments.
inline bool ZqReferenceToolWorks(const std::string& commandLine) {
  return std::system((commandLine + " >/dev/null 2>&1").c_str()) == 0;
}

// The whitespace-separated words of a text.
inline std::vector<std::string> ZqWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

inline constexpr const char* kZqScipyMissing = "python3 with SciPy (Debian package python3-scipy) is not installed";

// The output of scipy_reference.py (beside the test fixtures) in the given mode, run by
// Debian's python3, which has python3-scipy (a python3 found first on PATH may not). Nothing
// when it could not run; scipyMissing then tells whether SciPy is missing.
inline std::optional<std::string> ZqScipyReference(const std::string& mode, const std::string& input,
                                                   bool& scipyMissing) {
  const auto output = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/geometry/scipy_reference.py " + mode, input);
  scipyMissing = !output && !ZqReferenceToolWorks("/usr/bin/python3 -c 'import scipy'");
  return output;
}

// True when Debian's python3 imports the modules ("numpy", "cv2, numpy"); asked once in a build
// (ZqTestCache), as the import alone costs a Python process a sixth of a second or more.
inline bool ZqDebianPythonImports(const std::string& modules) {
  return ZqTestCache::Once("python3-imports-" + ZqTestCache::Hash(modules),
                           [&modules] { return ZqReferenceToolWorks("/usr/bin/python3 -c 'import " + modules + "'"); });
}
