#include "support/ZqTestTools.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace zqtest {

// Runs the shell command with `redirection` appended and collects what it writes.
CommandResult RunRedirected(const std::string& command, const std::string& redirection) {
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

CommandResult Run(const std::string& command) { return RunRedirected(command, " 2>&1"); }

// Standard output alone, standard error dropped: for tools that write binary data.
CommandResult RunForOutput(const std::string& command) { return RunRedirected(command, " 2>/dev/null"); }

bool HasTool(const std::string& name) { return Run("command -v " + name).exitCode == 0; }

// Single-quoted for the shell.
std::string Quoted(const std::string& text) {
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
