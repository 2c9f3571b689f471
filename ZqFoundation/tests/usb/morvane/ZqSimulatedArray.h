#pragma once

#include "usb/morvane/ZqSimulatedArrayController.h"
#include "usb/morvane/ZqSimulatedArrayGen1_6To1_8.h"
#include "usb/morvane/ZqSimulatedArrayRequests.h"
#include "usb/morvane/ZqSimulatedArrayRuntimeData.h"
#include "usb/morvane/ZqSimulatedArrayTasks.h"

#include <memory>

// A simulated array controller that answers every request of the driver's generations 1.1.0,
// 1.1.1, 1.1.6 and 1.1.8, opened, as the USB discovery hands out an array.
inline std::shared_ptr<ZqSimulatedArrayController> MakeSimulatedArray(
    ZqSimulatedUsbDevice::Identity identity = ZqSimulatedArrayController::ArrayIdentity()) {
  auto controller = std::make_shared<ZqSimulatedArrayController>(identity);
  InstallRequests(*controller);
  InstallRuntimeData(*controller);
  InstallTasks(*controller);
  InstallGen1_6To1_8(*controller);
  controller->Open();
  return controller;
}
