#pragma once

// node-opcua-client for the OPC UA tests, which scripts/setup.sh installs into the build folder
// from the committed lock file (tests/data/opcua): the tests fetch nothing.

#include "support/ZqTestTempFolder.h"

#include <filesystem>
#include <optional>
#include <string>

namespace opcuatest {

// "<build>/opcua-client", where the set-up installs the client.
inline std::filesystem::path ClientFolder() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "opcua-client";
}

// Why the client of the committed lock file is not there: the output of npm's failed install, or
// no install of this lock file; nothing when it is installed.
inline std::optional<std::string> MissingClient() {
  const std::filesystem::path lock = std::filesystem::path(ZQ_TEST_DATA_DIR) / "opcua" / "package-lock.json";
  const std::filesystem::path folder = ClientFolder();
  const std::string installed = ZqTestTempFolder::ReadFile(folder / "installed-package-lock.json");
  if (!installed.empty() && installed == ZqTestTempFolder::ReadFile(lock)) return std::nullopt;
  if (std::filesystem::exists(folder / "install-failed.txt")) {
    return "npm could not install node-opcua-client from " + lock.string() + ":\n" +
           ZqTestTempFolder::ReadFile(folder / "install-failed.txt");
  }
  return "node-opcua-client of " + lock.string() + " is not installed in " + folder.string() +
         " (scripts/setup.sh installs it)";
}

}  // namespace opcuatest
