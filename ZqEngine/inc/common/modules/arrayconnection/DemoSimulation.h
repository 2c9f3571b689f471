#pragma once

#include <filesystem>

// The demo simulation the program plays when nothing else is connected: a simulation folder
// shipped with the program and copied into the user's simulations folder, where the user may
// change it.
class DemoSimulation {
 public:
  static constexpr const char* kFolderName = "Demo.zqsimulation";
  static constexpr const char* kSimulationsFolderName = "Simulations";

  // The user's simulations: "Simulations" in the platform's settings folder.
  static std::filesystem::path GetSimulationsFolder();

  // Copies the shipped folder to kFolderName in the simulations folder unless something is
  // there already (a user's edits are kept), and returns the copy's path. The copy is made beside
  // and renamed into place, so an interrupted copy never passes for a complete one. Throws
  // std::filesystem::filesystem_error when the shipped folder is missing or the copy fails.
  static std::filesystem::path Install(const std::filesystem::path& shippedFolder);
};
