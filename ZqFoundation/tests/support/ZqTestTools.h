#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

// Runs third-party tools from the tests' shell.
namespace zqtest {

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs the shell command with `redirection` appended and collects what it writes.
inline CommandResult RunRedirected(const std::string& command, const std::string& redirection) {
  CommandResult result;
  FILE* pipe = ::popen((command + redirection).c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  std::array<char, 4096> buffer;
  size_t count = 0;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), count);
  }
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline CommandResult Run(const std::string& command) { return RunRedirected(command, " 2>&1"); }

// Standard output alone, standard error dropped: for tools that write binary data.
inline CommandResult RunForOutput(const std::string& command) { return RunRedirected(command, " 2>/dev/null"); }

inline bool HasTool(const std::string& name) { return Run("command -v " + name).exitCode == 0; }

// Single-quoted for the shell.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace zqtest

// Skips the current test when the tool is missing.
#define ZQ_REQUIRE_TOOL(name)                                                               \
  do {                                                                                      \
    if (!zqtest::HasTool(name)) GTEST_SKIP() << "tool '" << (name) << "' is not installed"; \
  } while (0)
