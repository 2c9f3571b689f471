#pragma once

// The simulated array controller's answers to the runtime-data exchange on the bulk endpoints 0x05 and 0x85.
// The controller (ZqSimulatedArrayController.h) holds the state below as its member `runtime`.

// The simulated array's state of this area.
struct SimulatedArrayRuntimeState {};

// Installs this area's handlers on a controller (a ZqSimulatedArrayController, or a class
// derived from it).
template <typename Controller>
void InstallRuntimeData(Controller& controller) {
  (void)controller;
}
