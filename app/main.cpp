#include "CameraMainModule.h"
#include "CameraProductConfiguration.h"
#include "SimulatorOptions.h"

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <exception>

int main(int argc, char** argv) {
  try {
    ZqPrintUsePlatformLogFolder();
    ZqPrintSetLogLevel(3);
    const SimulatorOptions simulator = SimulatorOptions::Parse(argc, argv);
    CameraProductConfiguration configuration;
    return configuration.Main(argc, const_cast<const char**>(argv), std::make_unique<CameraMainModule>(simulator));
  } catch (const std::exception& error) {
    ZqPrintError("Start-up failed: %s", error.what());
    return 1;
  }
}
