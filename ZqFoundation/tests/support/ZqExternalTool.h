#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

// Runs Debian tools from tests.
namespace ZqExternalTool {

// True when `program` is found on PATH (or is an existing absolute path).
inline bool Available(const std::string& program) {
  const std::string command = "command -v '" + program + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs the shell command, collects its standard output (and standard error when asked) and
// returns its exit status (-1 when it could not run or was killed).
inline int Run(const std::string& command, std::string* output = nullptr, bool withErrors = false) {
  const std::string full = command + (withErrors ? " 2>&1" : " 2>/dev/null");
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> chunk;
  size_t count = 0;
  while ((count = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
    if (output != nullptr) output->append(chunk.data(), count);
  }
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ZqExternalTool
