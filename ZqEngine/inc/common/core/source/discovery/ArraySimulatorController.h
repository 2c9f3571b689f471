#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Names a running simulated array to its callers.
struct ArraySimulator {
  std::string identifier;          // six lower-case hexadecimal digits
  std::filesystem::path filepath;  // the recording being played

  bool operator==(const ArraySimulator&) const = default;
};

// The control face of the simulated arrays, handed to the simulator menu: start a simulator on a
// recording, list the running ones, stop one. Any thread may call.
class ArraySimulatorController {
 public:
  // Told the fraction of the opening done, in [0, 1]; answers true to give the opening up.
  using OpeningProgress = std::function<bool(double)>;

  virtual ~ArraySimulatorController() = default;

  // Starts a simulator playing the recording (a simulation folder or any recording the readers
  // accept) and announces its connections. Throws std::runtime_error "Array simulator is not
  // enabled" while simulated arrays are not discovered, and what opening the recording throws;
  // an opening that `progress` gives up ends with the reader's cancellation error.
  virtual ArraySimulator StartSimulator(const std::filesystem::path& filepath,
                                        const OpeningProgress& progress = {}) = 0;
  // Announces the simulator's connections as gone and stops it. Throws std::invalid_argument
  // "No simulator found with id '<identifier>'." when none runs under the identifier.
  virtual void StopSimulator(const ArraySimulator& simulator) = 0;
  // The running simulators, in no particular order.
  virtual std::vector<ArraySimulator> ListSimulators() const = 0;
};
