#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ZqProgramResult {
  int32_t exitCode = 0;
  std::string standardOutput;
  std::string standardError;
};

// Starts program (looked up on the search path when it holds no '/'; no shell) with arguments,
// arguments[0] being the name it sees as its own, its standard input on /dev/null, and waits for
// it, reading its two outputs to their end. environment holds "NAME=value" entries; without it
// the child gets this process's environment. A child ended by a signal answers the signal's
// number. Throws std::runtime_error "Failed to start <program>: <reason>" when it cannot be
// started, "wait error" when it cannot be waited for. Any thread.
ZqProgramResult ZqRunProgram(const std::string& program, std::vector<std::string> arguments,
                             std::optional<std::vector<std::string>> environment = std::nullopt);
