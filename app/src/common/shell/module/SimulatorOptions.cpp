/*
 * Turns the command line into simulator settings: one switch clears the enabled flag, another
 * stores a folder or recording, and unrecognised arguments are skipped without an error.
 */
#include <shell/module/SimulatorOptions.h>

#include <stdexcept>
#include <string>

SimulatorOptions SimulatorOptions::Parse(int argc, const char* const* argv) {
  static const std::string kSimulate = "--simulate";
  SimulatorOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--no-simulator") {
      options.enabled = false;
    } else if (argument == kSimulate || argument.rfind(kSimulate + "=", 0) == 0) {
      std::string value;
      if (argument == kSimulate) {
        if (i + 1 < argc) {
          // The increment consumes the value, so the loop does not read it again as a switch.
          value = argv[++i];
        }
      } else {
        // The prefix and its equals sign are 11 characters: "--simulate=a" leaves "a".
        value = argument.substr(kSimulate.size() + 1);
      }
      if (value.empty()) {
        throw std::invalid_argument("--simulate needs a simulation folder or recording");
      }
      options.recording = value;
    }
  }
  return options;
}
