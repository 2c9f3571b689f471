#pragma once

#include "support/ZqTestTempFolder.h"

#include <filesystem>

// A copy of the program's demo simulation in a temporary folder of the test's own, removed with
// the copy. Opening a simulation writes beside it (its start time, its error file), so tests open
// the copy and the source tree stays as it is.
class DemoSimulationCopy {
 public:
  DemoSimulationCopy() {
    std::filesystem::copy(std::filesystem::path(ZQ_SOURCE_DIR) / "app" / "resources" / "Demo.zqsimulation", mPath,
                          std::filesystem::copy_options::recursive);
  }
  const std::filesystem::path& Path() const { return mPath; }

 private:
  ZqTestTempFolder mFolder;
  std::filesystem::path mPath = mFolder / "Demo.zqsimulation";
};
