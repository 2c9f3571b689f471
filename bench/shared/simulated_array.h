#pragma once

// The tests' simulated array controller with every protocol area installed, opened, as
// MakeSimulatedArray makes it. Its request handlers are compiled once, in the tests' helper source
// ZqSimulatedArray.cpp, which the benchmarks that drive the controller compile with their flags.
#include "array/usb/driver/ZqSimulatedArray.h"

#include <memory>

inline std::shared_ptr<ZqSimulatedArrayController> MakeBenchSimulatedArray() { return MakeSimulatedArray(); }
