#pragma once

#include "array/usb/driver/ZqSimulatedArrayController.h"
#include "array/usb/driver/ZqSimulatedArrayDiagnostics.h"
#include "array/usb/driver/ZqSimulatedArrayGen1_2To1_5.h"
#include "array/usb/driver/ZqSimulatedArrayGen1_6To1_8.h"
#include "array/usb/driver/ZqSimulatedArrayGen1_9To1_14.h"
#include "array/usb/driver/ZqSimulatedArrayProduction.h"
#include "array/usb/driver/ZqSimulatedArrayRequests.h"
#include "array/usb/driver/ZqSimulatedArrayRuntimeData.h"
#include "array/usb/driver/ZqSimulatedArrayTasks.h"

#include <memory>

// A simulated array controller with every protocol area installed, opened, as the USB discovery
// hands out an array (ZqSimulatedArray.cpp).
std::shared_ptr<ZqSimulatedArrayController> MakeSimulatedArray(
    ZqSimulatedUsbDevice::Identity identity = ZqSimulatedArrayController::ArrayIdentity());
