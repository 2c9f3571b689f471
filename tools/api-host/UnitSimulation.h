#pragma once

#include <zqf/quillback/FendralUnitController.h>

#include <filesystem>
#include <memory>

class ZqTimeController;

// The handheld unit simulated on this machine: one simulated main controller card on a simulated
// USB bus that every USB discovery follows while the simulation lives. Every frame the card
// receives is written to <folder>/screen.png (replaced atomically; with `keepFrames` also kept as
// <folder>/frames/NNNNNN.png); the buzzer patterns and brightness it is told, and every battery
// read it answers, are logged. The named pipe <folder>/control takes one command a line:
//   press N, release N        card button N (1 to 5)
//   hold N MS                 press, and release after MS milliseconds
//   battery PERCENT TEMPERATURE CHARGING
//                             the card's battery page (charge, degrees Celsius, 1 on external
//                             power) and the power event that makes the unit read it
//   profile N                 the battery profile of the card's version record (read by the
//                             unit when the card comes on the bus: unplug and plug)
//   power N                   the card's power event N (1 to 9; other values are refused with a
//                             warning): 1 to 4 change nothing, 5 to 9 make the unit read the battery
//   unplug, plug              the card leaves and returns to the bus
// The unit's clock is a time controller that runs the process's wall clock (ZqWallClock: every
// timestamp, recording name and screen) off this machine's clock by an offset and logs every
// change; the machine's clock is never set.
class UnitSimulation {
 public:
  UnitSimulation(std::filesystem::path folder, bool keepFrames);
  // Closes the pipe, stops reading it, takes the card off the bus and writes no more frames.
  ~UnitSimulation();
  UnitSimulation(const UnitSimulation&) = delete;
  UnitSimulation& operator=(const UnitSimulation&) = delete;

  std::shared_ptr<ZqTimeController> GetTimeController() const;
  // Answers the kernel-log command with an empty log: the host's kernel log is not the unit's.
  static FendralUnitController::CommandRunner CommandRunner();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
