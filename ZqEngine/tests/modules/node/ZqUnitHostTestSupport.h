#pragma once

#include "support/ZqProgramFftPlans.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The API host program as the unit's tests run it (ZQ_API_HOST_PATH), and the folder it was built
// in.
inline std::string ZqUnitHostProgram() { return ZQ_API_HOST_PATH; }
inline std::filesystem::path ZqUnitHostBuildFolder() {
  return std::filesystem::path(ZQ_API_HOST_PATH).parent_path().parent_path();
}

// The path of a session script of the tests' API data ("tests/data/api").
inline std::string ZqUnitHostSession(const char* script) {
  return std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/api/" + script;
}

// Installs the demo array and the unit's pictures where the host finds them, as ./run does;
// failures are the caller's test failures.
inline void ZqInstallUnitHostResources() {
  EXPECT_EQ(zqtest::Run(std::string(ZQ_SOURCE_DIR) + "/scripts/install-demo-array.sh " +
                        zqtest::Quoted(ZqUnitHostBuildFolder().string()) + " >/dev/null")
                .exitCode,
            0);
  EXPECT_EQ(zqtest::Run(std::string(ZQ_SOURCE_DIR) + "/scripts/install-unit-sprites.sh >/dev/null").exitCode, 0);
}

// The host's FFT plans start from and go back to the build's shared ones, as a host started
// again keeps those it measured before. Under ZqScopedXdgFolders.
class ZqSharedUnitHostFftPlans {
 public:
  ZqSharedUnitHostFftPlans()
      : mSettings(std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Brellix" /
                  std::filesystem::path(ZQ_API_HOST_PATH).filename()) {
    ZqProgramFftPlans::Seed(mSettings);
  }
  ~ZqSharedUnitHostFftPlans() { ZqProgramFftPlans::Keep(mSettings); }
  ZqSharedUnitHostFftPlans(const ZqSharedUnitHostFftPlans&) = delete;
  ZqSharedUnitHostFftPlans& operator=(const ZqSharedUnitHostFftPlans&) = delete;

 private:
  std::filesystem::path mSettings;
};
