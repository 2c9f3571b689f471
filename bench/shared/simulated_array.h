#pragma once

// The tests' simulated array controller with every protocol area installed, opened, as
// MakeSimulatedArray makes it. Its request handlers are compiled once, in the source beside this
// header, for every benchmark that drives the controller.
#include "array/usb/driver/ZqSimulatedArrayController.h"

#include <memory>

std::shared_ptr<ZqSimulatedArrayController> MakeBenchSimulatedArray();
