/*
 * Sets up logging, reads the simulator options, registers the USB array driver and then hands the
 * main module to the product configuration, whose result becomes the exit status.
 */
#include "CameraMainModule.h"
#include "CameraProductConfiguration.h"
#include "SimulatorOptions.h"

#include <zqf/input/array/ZqMicrophoneArrayDriver.h>
#include <zqf/input/array/usb/ZqUsbMicrophoneArrayDriver.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <exception>
#include <memory>

int main(int argc, char** argv) {
  try {
    ZqPrintUsePlatformLogFolder();
    ZqPrintSetLogLevel(3);
    const SimulatorOptions simulator = SimulatorOptions::Parse(argc, argv);
    // The array discovery finds USB arrays through this family for the life of the program.
    const ZqScopedMicrophoneArrayDrivers arrayDrivers({std::make_shared<ZqUsbMicrophoneArrayDriver>()});
    // Declared after the array drivers, so it is destroyed before them, also when Main throws.
    CameraProductConfiguration configuration;
    return configuration.Main(argc, const_cast<const char**>(argv), std::make_unique<CameraMainModule>(simulator));
  } catch (const std::exception& error) {
    ZqPrintError("Start-up failed: %s", error.what());
    return 1;
  }
}
