#pragma once

// The demo simulation put into a folder that a running window may watch.
#include <filesystem>
#include <string>

namespace demo_window_test {

// Puts a copy of the program's demo simulation into the folder under the name; copied beside the
// folder and moved in whole, so that a window watching the folder reads no half-copied simulation.
inline std::filesystem::path PlaceDemoSimulation(const std::filesystem::path& folder,
                                                 const std::string& name = "Demo.zqsimulation") {
  const std::filesystem::path placed = folder / name;
  const std::filesystem::path copying = folder.parent_path() / (name + ".copying");
  std::filesystem::remove_all(copying);
  std::filesystem::copy(std::filesystem::path(ZQ_APP_DATA_DIR) / "Demo.zqsimulation", copying,
                        std::filesystem::copy_options::recursive);
  std::filesystem::rename(copying, placed);
  return placed;
}

}  // namespace demo_window_test
