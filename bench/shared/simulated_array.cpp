/*
 * Gives benchmarks the simulated array controller that the tests' MakeSimulatedArray builds.
 */
#include "shared/simulated_array.h"

#include "array/usb/driver/ZqSimulatedArray.h"

std::shared_ptr<ZqSimulatedArrayController> MakeBenchSimulatedArray() { return MakeSimulatedArray(); }
