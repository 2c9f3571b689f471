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
CommandResult RunRedirected(const std::string& command, const std::string& redirection);

CommandResult Run(const std::string& command);

// Standard output alone, standard error dropped: for tools that write binary data.
CommandResult RunForOutput(const std::string& command);

bool HasTool(const std::string& name);

// Single-quoted for the shell.
std::string Quoted(const std::string& text);

}  // namespace zqtest

// Skips the current test when the tool is missing.
#define ZQ_REQUIRE_TOOL(name)                                                               \
  do {                                                                                      \
    if (!zqtest::HasTool(name)) GTEST_SKIP() << "tool '" << (name) << "' is not installed"; \
  } while (0)
