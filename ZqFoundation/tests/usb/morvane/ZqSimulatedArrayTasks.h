#pragma once

// The simulated array controller's answers to the controller's task requests.
// The controller (ZqSimulatedArrayController.h) holds the state below as its member `tasks`.

// The simulated array's state of this area.
struct SimulatedArrayTasksState {};

// Installs this area's handlers on a controller (a ZqSimulatedArrayController, or a class
// derived from it).
template <typename Controller>
void InstallTasks(Controller& controller) {
  (void)controller;
}
