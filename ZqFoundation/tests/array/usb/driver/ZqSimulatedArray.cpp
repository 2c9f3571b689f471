/*
 * Compiles the handler installers for the simulated controller once and builds a ready array with
 * all of them applied.
 */
#include "array/usb/driver/ZqSimulatedArray.h"

// These definitions match the `extern template` declarations in the controller's header; dropping
// one leaves its users without a symbol to link.
template void InstallRequests<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
template void InstallRuntimeData<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
template void InstallTasks<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
template void InstallGen1_2To1_5<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
template void InstallGen1_6To1_8<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
template void InstallGen1_9To1_14<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
template void InstallProduction<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
template void InstallDiagnostics<ZqSimulatedArrayController>(ZqSimulatedArrayController&);

std::shared_ptr<ZqSimulatedArrayController> MakeSimulatedArray(ZqSimulatedUsbDevice::Identity identity) {
  auto controller = std::make_shared<ZqSimulatedArrayController>(identity);
  // Registering a handler replaces an earlier one for the same code or endpoint, so the order of
  // these calls decides any overlap.
  InstallRequests(*controller);
  InstallRuntimeData(*controller);
  InstallTasks(*controller);
  InstallGen1_2To1_5(*controller);
  InstallGen1_9To1_14(*controller);
  InstallGen1_6To1_8(*controller);
  InstallProduction(*controller);
  InstallDiagnostics(*controller);
  controller->Open();
  return controller;
}
