#pragma once

// node-opcua-client for the OPC UA tests, installed once into the build folder from the committed
// lock file (tests/data/opcua).

#include "support/ZqTestTools.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace opcuatest {

// Installs the client into "<build>/opcua-client" unless the lock file there is the committed
// one; its folder into `folder`. The reason when it cannot be installed.
inline std::optional<std::string> InstallNodeOpcuaClient(std::filesystem::path& folder) {
  if (!zqtest::HasTool("node") || !zqtest::HasTool("npm")) return "node and npm are not installed";
  folder = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "opcua-client";
  const std::filesystem::path source = std::filesystem::path(ZQ_TEST_DATA_DIR) / "opcua";
  std::filesystem::create_directories(folder);
  const auto installed = folder / "node_modules" / "node-opcua-client" / "package.json";
  const auto lock = folder / "package-lock.json";
  auto same = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream x(a), y(b);
    return std::string(std::istreambuf_iterator<char>(x), {}) == std::string(std::istreambuf_iterator<char>(y), {});
  };
  if (std::filesystem::exists(installed) && std::filesystem::exists(lock) && same(lock, source / "package-lock.json")) {
    return std::nullopt;
  }
  for (const char* file : {"package.json", "package-lock.json"}) {
    std::filesystem::copy_file(source / file, folder / file, std::filesystem::copy_options::overwrite_existing);
  }
  const auto result = zqtest::Run("cd " + zqtest::Quoted(folder.string()) +
                                  " && npm ci --prefer-offline --no-audit --no-fund --loglevel=error");
  if (result.exitCode != 0) return "npm could not install node-opcua-client: " + result.output;
  return std::nullopt;
}

}  // namespace opcuatest
