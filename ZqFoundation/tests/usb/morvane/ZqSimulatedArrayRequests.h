#pragma once

// The simulated array controller's answers to the vendor requests of status, endpoints, logs, flash, EEPROM, state switches and internal operations.
// The controller (ZqSimulatedArrayController.h) holds the state below as its member `requests`.

// The simulated array's state of this area.
struct SimulatedArrayRequestsState {};

// Installs this area's handlers on a controller (a ZqSimulatedArrayController, or a class
// derived from it).
template <typename Controller>
void InstallRequests(Controller& controller) {
  (void)controller;
}
