#pragma once

#include <filesystem>
#include <optional>

// What the command line says about the simulated array: "--no-simulator" turns it off;
// "--simulate <folder or recording>" (or "--simulate=<...>") plays that one instead of the demo
// simulation.
struct SimulatorOptions {
  bool enabled = true;
  std::optional<std::filesystem::path> recording;

  // Other arguments are left to the product's own parsing. Throws std::invalid_argument
  // "--simulate needs a simulation folder or recording" when the value is missing.
  static SimulatorOptions Parse(int argc, const char* const* argv);
};
