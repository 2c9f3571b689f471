#pragma once

#include <zqf/platform/ZqPlatform.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

// The running platform with a resources folder, host name and operating system of the test's
// choosing; everything else is the real platform's.
class ChirpTestPlatform : public ZqPlatform {
 public:
  explicit ChirpTestPlatform(std::filesystem::path resources) : mResources(std::move(resources)) {}
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override {
    if (kind == SystemDirectory::Resources) return mResources;
    return mReal.GetDirectory(kind);
  }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mReal.GetProductExecutablePath(std::move(name));
  }
  std::string GetHostname() const override { return hostname ? *hostname : mReal.GetHostname(); }
  std::pair<OperatingSystem, ZqVersion> GetHostOperatingSystem() const override {
    auto real = mReal.GetHostOperatingSystem();
    if (system) real.first = *system;
    return real;
  }

  std::optional<std::string> hostname;
  std::optional<OperatingSystem> system;

 private:
  ZqPlatform& mReal = *ZqPlatform::GetInstance();
  std::filesystem::path mResources;
};

// Makes the chirp of the given length into `resources` with the committed script; without a
// length, the chirp the script installs.
inline bool MakeTestChirp(const std::filesystem::path& resources, std::optional<int> seconds) {
  return zqtest::Run(std::string(ZQ_SOURCE_DIR) + "/scripts/install-diagnostics-chirp.sh '" + resources.string() + "'" +
                     (seconds ? " " + std::to_string(*seconds) : std::string()))
             .exitCode == 0;
}
